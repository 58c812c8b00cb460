// The port watcher: what is new since a snapshot, waiting for the same board
// or for any change, cancelling, and looking only while someone waits.

#include "support/patience.h"

#include "serial_link/port_watcher.h"

#include <QElapsedTimer>
#include <QTest>

#include <optional>

namespace {

const UsbIdentity ours{0x2341, 0x8057, "A1B2C3D4"};
const UsbIdentity in_bootloader{0x2341, 0x0057, "A1B2C3D4"};
const UsbIdentity another{0x2341, 0x8057, "FFEE0011"};

// The list a test sets, and how often it was asked for.
struct FakeList {
    std::vector<ListedPort> ports;
    int looks = 0;

    PortWatcher::Enumerate enumerate()
    {
        return [this] {
            ++looks;
            return ports;
        };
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
        list.ports = {{"/dev/ttyACM0", ours}, {"/dev/ttyACM1", another}, {"/dev/ttyUSB0", {}}};
        PortWatcher watcher(list.enumerate());
        watcher.take_snapshot();
        QVERIFY(watcher.changed_since_snapshot().empty());

        // A port appears, one changes identity, one goes away.
        list.ports = {{"/dev/ttyACM0", in_bootloader}, {"/dev/ttyACM1", another}, {"/dev/ttyACM2", {}}};
        QCOMPARE(names_of(watcher.changed_since_snapshot()), QStringList({"/dev/ttyACM0", "/dev/ttyACM2"}));

        // One that went away and came back counts as new, identity unchanged or not.
        list.ports = {{"/dev/ttyACM0", in_bootloader}, {"/dev/ttyACM2", {}}};
        watcher.changed_since_snapshot();
        list.ports = {{"/dev/ttyACM0", in_bootloader}, {"/dev/ttyACM1", another}, {"/dev/ttyACM2", {}}};
        QCOMPARE(names_of(watcher.changed_since_snapshot()),
                 QStringList({"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2"}));

        // A new snapshot starts over.
        watcher.take_snapshot();
        QVERIFY(watcher.changed_since_snapshot().empty());
    }

    void waits_for_the_same_board_under_any_name()
    {
        FakeList list;
        list.ports = {{"/dev/ttyACM0", ours}};
        PortWatcher watcher(list.enumerate());
        std::optional<ListedPort> found;
        int calls = 0;
        list.ports.clear();
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort& port) {
            ++calls;
            found = port;
            return true;
        });
        QVERIFY(watcher.waiting());
        // Another board and the boot loader are not it.
        list.ports = {{"/dev/ttyACM1", another}, {"/dev/ttyACM2", in_bootloader}};
        const int looks_before = list.looks;
        QTRY_VERIFY_WITH_TIMEOUT(list.looks >= looks_before + 3, wait_ms);
        QCOMPARE(calls, 0);

        list.ports.push_back({"/dev/ttyACM3", ours});
        QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), wait_ms);
        QCOMPARE(found->name, std::string("/dev/ttyACM3"));
        QVERIFY(found->identity == ours);
        QVERIFY(!watcher.waiting());
        // Nothing is looked at between waits.
        const int looks_after = list.looks;
        QTest::qWait(3 * PortWatcher::look_interval.count());
        QCOMPARE(list.looks, looks_after);
        QCOMPARE(calls, 1);
    }

    void goes_on_waiting_while_the_board_is_refused()
    {
        FakeList list;
        list.ports = {{"/dev/ttyACM0", ours}};
        PortWatcher watcher(list.enumerate());
        int calls = 0;
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort&) { return ++calls == 3; });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 3, wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.waiting(), wait_ms);
        QCOMPARE(calls, 3);
    }

    void a_port_without_identity_is_judged_after_it_stayed_so()
    {
        FakeList list;
        PortWatcher watcher(list.enumerate());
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
        list.ports = {{"/dev/ttyACM0", {}}};
        QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), wait_ms);
        QVERIFY2(found_after >= identity_settle.count(), QByteArray::number(found_after).constData());
        QCOMPARE(found->name, std::string("/dev/ttyACM0"));
    }

    void a_late_identity_decides_at_once()
    {
        FakeList list;
        PortWatcher watcher(list.enumerate());
        std::optional<ListedPort> found;
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort& port) {
            found = port;
            return true;
        });
        list.ports = {{"/dev/ttyACM1", {}}};
        const int looks_before = list.looks;
        QTRY_VERIFY_WITH_TIMEOUT(list.looks >= looks_before + 2, wait_ms);
        QVERIFY(!found);
        list.ports = {{"/dev/ttyACM1", ours}};
        QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), wait_ms);
        QCOMPARE(found->name, std::string("/dev/ttyACM1"));
    }

    void cancel_ends_the_wait_at_once()
    {
        FakeList list;
        PortWatcher watcher(list.enumerate());
        int calls = 0;
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort&) {
            ++calls;
            return true;
        });
        watcher.cancel();
        QVERIFY(!watcher.waiting());
        list.ports = {{"/dev/ttyACM0", ours}};
        const int looks = list.looks;
        QTest::qWait(3 * PortWatcher::look_interval.count());
        QCOMPARE(calls, 0);
        QCOMPARE(list.looks, looks);
    }

    void waits_for_a_change_since_the_snapshot()
    {
        FakeList list;
        list.ports = {{"/dev/ttyACM0", ours}};
        PortWatcher watcher(list.enumerate());
        watcher.take_snapshot();
        // The board's reset: its application goes, its boot loader comes under the next name.
        list.ports = {{"/dev/ttyACM1", in_bootloader}};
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
        list.ports = {{"/dev/ttyACM1", in_bootloader}};
        PortWatcher watcher(list.enumerate());
        watcher.take_snapshot();
        list.ports = {};
        bool board_back = false;
        watcher.wait_for_change([&](const std::vector<ListedPort>&) {
            // The boot loader left and came back: now wait for the application.
            watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort&) { return board_back = true; });
            return true;
        });
        list.ports = {{"/dev/ttyACM1", in_bootloader}};
        QTRY_VERIFY_WITH_TIMEOUT(watcher.waiting() && list.looks >= 4, wait_ms);
        list.ports = {{"/dev/ttyACM0", ours}};
        QTRY_VERIFY_WITH_TIMEOUT(board_back, wait_ms);
        QVERIFY(!watcher.waiting());
    }

    void a_failing_enumeration_is_tried_again()
    {
        bool fail = true;
        int looks = 0;
        PortWatcher watcher([&] {
            ++looks;
            if (fail)
                throw std::runtime_error("enumeration broke");
            return std::vector<ListedPort>{{"/dev/ttyACM0", ours}};
        });
        bool found = false;
        fail = false;
        watcher.take_snapshot();
        fail = true;
        watcher.wait_for_board({"/dev/ttyACM0", ours}, [&](const ListedPort&) { return found = true; });
        QTRY_VERIFY_WITH_TIMEOUT(looks >= 3, wait_ms);
        QVERIFY(!found && watcher.waiting());
        fail = false;
        QTRY_VERIFY_WITH_TIMEOUT(found, wait_ms);
    }
};

QTEST_MAIN(TestPortWatcher)
#include "test_port_watcher.moc"
