// The port watcher: what is new since a snapshot, waiting for the same board
// or for any change, cancelling, and looking only while someone waits.

#include "support/patience.h"

#include "serial_link/port_watcher.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const UsbIdentity ours{0x2341, 0x8057, "A1B2C3D4"};
const UsbIdentity in_bootloader{0x2341, 0x0057, "A1B2C3D4"};
const UsbIdentity another{0x2341, 0x8057, "FFEE0011"};

// The list a test sets, and how often it was asked for; the watcher lists
// on a thread of its own.
class FakeList {
public:
    void set(std::vector<ListedPort> ports)
    {
        std::lock_guard lock(mutex_);
        ports_ = std::move(ports);
    }
    void add(const ListedPort& port)
    {
        std::lock_guard lock(mutex_);
        ports_.push_back(port);
    }
    int looks() const { return looks_.load(); }

    PortWatcher::Source source()
    {
        return [this] {
            return [this] {
                ++looks_;
                std::lock_guard lock(mutex_);
                return ports_;
            };
        };
    }

private:
    mutable std::mutex mutex_;
    std::vector<ListedPort> ports_;
    std::atomic<int> looks_ = 0;
};

// Holds a listing until the test opens it.
struct Gate {
    std::atomic<bool> open = false;
    void pass() const
    {
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// One wait for a change that never ends, and what each of its looks found new.
struct Looks {
    std::vector<std::vector<ListedPort>> found;

    explicit Looks(PortWatcher& watcher)
    {
        watcher.wait_for_change(
            [this](const std::vector<ListedPort>& ports) {
                found.push_back(ports);
                return false;
            },
            [this] { found.emplace_back(); });
    }
    // What is new from now: the second look's, as the first may have begun before.
    std::vector<ListedPort> next()
    {
        const std::size_t look = found.size() + 1;
        if (!QTest::qWaitFor([&] { return found.size() > look; }, wait_ms))
            qFatal("the watcher did not look");
        return found[look];
    }
};

QStringList names_of(const std::vector<ListedPort>& ports)
{
    QStringList names;
    for (const ListedPort& port : ports)
        names << QString::fromStdString(port.name);
    return names;
}

}  // namespace

class TestPortWatcher : public QObject {
    Q_OBJECT
private slots:
    void changed_since_snapshot()
    {
        FakeList list;
        list.set({{"/dev/ttyACM0", ours}, {"/dev/ttyACM1", another}, {"/dev/ttyUSB0", {}}});
        PortWatcher watcher(list.source());
        watcher.take_snapshot();
        QVERIFY(!watcher.snapshot_taken());
        QTRY_VERIFY_WITH_TIMEOUT(watcher.snapshot_taken(), wait_ms);
        QVERIFY(watcher.identity_at_snapshot("/dev/ttyACM1") == another);
        QVERIFY(!watcher.identity_at_snapshot("/dev/ttyACM2"));
        Looks looks(watcher);
        QVERIFY(looks.next().empty());

        // A port appears, one changes identity, one goes away.
        list.set({{"/dev/ttyACM0", in_bootloader}, {"/dev/ttyACM1", another}, {"/dev/ttyACM2", {}}});
        QCOMPARE(names_of(looks.next()), QStringList({"/dev/ttyACM0", "/dev/ttyACM2"}));
        // The latest list is kept for whoever needs the ports without listing again.
        QVERIFY(watcher.last_listed());
        QCOMPARE(names_of(*watcher.last_listed()), QStringList({"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2"}));

        // One that went away and came back counts as new, identity unchanged or not.
        list.set({{"/dev/ttyACM0", in_bootloader}, {"/dev/ttyACM2", {}}});
        looks.next();
        list.set({{"/dev/ttyACM0", in_bootloader}, {"/dev/ttyACM1", another}, {"/dev/ttyACM2", {}}});
        QCOMPARE(names_of(looks.next()), QStringList({"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2"}));

        // A new snapshot starts over; looks compare with it once it is in.
        watcher.take_snapshot();
        QVERIFY(looks.next().empty());
        QVERIFY(watcher.snapshot_taken());
    }

    // A snapshot asked for while a listing runs is the list begun after the
    // request, not the one under way; only the latest request hears it is in.
    void a_snapshot_is_listed_after_it_is_asked_for()
    {
        Gate gate;
        std::atomic<int> looks = 0;
        std::vector<ListedPort> ports{{"/dev/ttyACM0", ours}};
        std::mutex ports_mutex;
        PortWatcher watcher([&]() -> PortWatcher::Enumerate {
            return [&] {
                // The first listing waits until the test lets it go.
                if (looks++ == 0)
                    gate.pass();
                std::lock_guard lock(ports_mutex);
                return ports;
            };
        });
        int early_done = 0;
        int done = 0;
        watcher.take_snapshot([&] { ++early_done; });
        QTRY_COMPARE_WITH_TIMEOUT(looks.load(), 1, wait_ms);
        {
            std::lock_guard lock(ports_mutex);
            ports.push_back({"/dev/ttyACM1", in_bootloader});
        }
        watcher.take_snapshot([&] {
            QVERIFY(watcher.snapshot_taken());
            ++done;
        });
        gate.open = true;
        QTRY_COMPARE_WITH_TIMEOUT(done, 1, wait_ms);
        QCOMPARE(early_done, 0);
        QCOMPARE(looks.load(), 2);
        QVERIFY(watcher.identity_at_snapshot("/dev/ttyACM1") == in_bootloader);
    }

    void waits_for_the_same_board_under_any_name()
    {
        FakeList list;
        list.set({{"/dev/ttyACM0", ours}});
        PortWatcher watcher(list.source());
        std::optional<ListedPort> found;
        int calls = 0;
        list.set({});
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort& port) {
            ++calls;
            found = port;
            return true;
        });
        QVERIFY(watcher.waiting());
        // Another board and the boot loader are not it.
        list.set({{"/dev/ttyACM1", another}, {"/dev/ttyACM2", in_bootloader}});
        const int looks_before = list.looks();
        QTRY_VERIFY_WITH_TIMEOUT(list.looks() >= looks_before + 3, wait_ms);
        QCOMPARE(calls, 0);

        list.add({"/dev/ttyACM3", ours});
        QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), wait_ms);
        QCOMPARE(found->name, std::string("/dev/ttyACM3"));
        QVERIFY(found->identity == ours);
        QVERIFY(!watcher.waiting());
        // Nothing is looked at between waits.
        const int looks_after = list.looks();
        QTest::qWait(3 * PortWatcher::look_interval.count());
        QCOMPARE(list.looks(), looks_after);
        QCOMPARE(calls, 1);
    }

    void goes_on_waiting_while_the_board_is_refused()
    {
        FakeList list;
        list.set({{"/dev/ttyACM0", ours}});
        PortWatcher watcher(list.source());
        int calls = 0;
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort&) { return ++calls == 3; });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 3, wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.waiting(), wait_ms);
        QCOMPARE(calls, 3);
    }

    void a_port_without_identity_is_judged_after_it_stayed_so()
    {
        FakeList list;
        PortWatcher watcher(list.source());
        std::optional<ListedPort> found;
        QElapsedTimer since_plug;
        qint64 found_after = 0;
        watcher.wait_for_board({"/dev/ttyACM0", {}}, [&](const ListedPort& port) {
            found = port;
            found_after = since_plug.elapsed();
            return true;
        });
        QTest::qWait(2 * PortWatcher::look_interval.count());
        since_plug.start();
        list.set({{"/dev/ttyACM0", {}}});
        QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), wait_ms);
        QVERIFY2(found_after >= identity_settle.count(), QByteArray::number(found_after).constData());
        QCOMPARE(found->name, std::string("/dev/ttyACM0"));
    }

    void a_late_identity_decides_at_once()
    {
        FakeList list;
        PortWatcher watcher(list.source());
        std::optional<ListedPort> found;
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort& port) {
            found = port;
            return true;
        });
        list.set({{"/dev/ttyACM1", {}}});
        const int looks_before = list.looks();
        QTRY_VERIFY_WITH_TIMEOUT(list.looks() >= looks_before + 2, wait_ms);
        QVERIFY(!found);
        list.set({{"/dev/ttyACM1", ours}});
        QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), wait_ms);
        QCOMPARE(found->name, std::string("/dev/ttyACM1"));
    }

    void cancel_ends_the_wait_at_once()
    {
        FakeList list;
        PortWatcher watcher(list.source());
        int calls = 0;
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort&) {
            ++calls;
            return true;
        });
        watcher.cancel();
        QVERIFY(!watcher.waiting());
        list.set({{"/dev/ttyACM0", ours}});
        const int looks = list.looks();
        QTest::qWait(3 * PortWatcher::look_interval.count());
        QCOMPARE(calls, 0);
        // The snapshot's listing, begun before the cancel, may still end; none begins after it.
        QVERIFY(list.looks() <= looks + 1);
    }

    void waits_for_a_change_since_the_snapshot()
    {
        FakeList list;
        list.set({{"/dev/ttyACM0", ours}});
        PortWatcher watcher(list.source());
        watcher.take_snapshot();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.snapshot_taken(), wait_ms);
        // The board's reset: its application goes, its boot loader comes under the next name.
        list.set({{"/dev/ttyACM1", in_bootloader}});
        std::vector<ListedPort> changed;
        watcher.wait_for_change([&](const std::vector<ListedPort>& ports) {
            changed = ports;
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(!changed.empty(), wait_ms);
        QCOMPARE(names_of(changed), QStringList({"/dev/ttyACM1"}));
        QVERIFY(changed[0].identity == in_bootloader);
        QVERIFY(!watcher.waiting());
    }

    void a_callback_may_start_the_next_wait()
    {
        FakeList list;
        list.set({{"/dev/ttyACM1", in_bootloader}});
        PortWatcher watcher(list.source());
        watcher.take_snapshot();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.snapshot_taken(), wait_ms);
        list.set({});
        bool board_back = false;
        watcher.wait_for_change([&](const std::vector<ListedPort>&) {
            // The boot loader left and came back: now wait for the application.
            watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort&) { return board_back = true; });
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(list.looks() >= 3, wait_ms);
        list.set({{"/dev/ttyACM1", in_bootloader}});
        QTRY_VERIFY_WITH_TIMEOUT(watcher.waiting() && list.looks() >= 6, wait_ms);
        list.set({{"/dev/ttyACM0", ours}});
        QTRY_VERIFY_WITH_TIMEOUT(board_back, wait_ms);
        QVERIFY(!watcher.waiting());
    }

    void a_failing_enumeration_is_tried_again()
    {
        std::atomic<bool> fail = false;
        std::atomic<int> looks = 0;
        PortWatcher watcher([&]() -> PortWatcher::Enumerate {
            return [&] {
                ++looks;
                if (fail)
                    throw std::runtime_error("enumeration broke");
                return std::vector<ListedPort>{{"/dev/ttyACM0", ours}};
            };
        });
        bool found = false;
        watcher.take_snapshot();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.snapshot_taken(), wait_ms);
        fail = true;
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort&) { return found = true; });
        QTRY_VERIFY_WITH_TIMEOUT(looks >= 4, wait_ms);
        QVERIFY(!found && watcher.waiting());
        fail = false;
        QTRY_VERIFY_WITH_TIMEOUT(found, wait_ms);
    }

    // Going with a listing under way waits for it; its result is dropped.
    void destroyed_while_listing()
    {
        Gate gate;
        std::atomic<bool> listing = false;
        auto watcher = std::make_unique<PortWatcher>([&]() -> PortWatcher::Enumerate {
            return [&] {
                listing = true;
                gate.pass();
                return std::vector<ListedPort>{{"/dev/ttyACM0", ours}};
            };
        });
        watcher->wait_for_board({"/dev/ttyACM0", ours}, [](const ListedPort&) { return true; });
        QTRY_VERIFY_WITH_TIMEOUT(listing.load(), wait_ms);
        std::thread let_go([&] {
            // Long enough for the reset below to be waiting for the listing.
            QThread::msleep(50);
            gate.open = true;
        });
        watcher.reset();
        let_go.join();
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestPortWatcher)
#include "test_port_watcher.moc"
