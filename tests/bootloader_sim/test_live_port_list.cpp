// The port list kept up to date on hot-plug notices, on the production window
// and boards of the simulated USB bus, the window idle: a board plugged in,
// unplugged, back under another name, two boards of one product, an identity
// that comes late; the line printed at each change; the selection kept.

#include "simulated_usb_bus.h"
#include "support/stdout_capture.h"
#include "support/test_hotplug.h"
#include "support/test_window.h"

#include <QComboBox>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

constexpr int wait_ms = 10000;

SimulatedUsbBus::Board arduino(const std::string& serial)
{
    return SimulatedUsbBus::arduino_33_iot(serial);
}

QString label(const std::string& port)
{
    return QString::fromStdString(port) + " — Arduino NANO 33 IoT";
}

// The window listing the bus's ports, told of its changes as udev would tell.
struct WindowOnBus {
    SimulatedUsbBus& bus;
    TestHotplug hotplug;
    // Counted on the listing thread.
    std::atomic<int> listings = 0;
    std::unique_ptr<TestWindow> window;

    explicit WindowOnBus(SimulatedUsbBus& bus_in) : bus(bus_in)
    {
        bus.on_change([this] { hotplug.notify(); });
        FakePlatform fake;
        fake.listed = [this] {
            ++listings;
            return bus.ports();
        };
        fake.hotplug_notices = hotplug.notices();
        window = std::make_unique<TestWindow>(fake);
    }
    ~WindowOnBus() { bus.on_change(nullptr); }

    SerialSenderApp& app() { return window->app(); }
    QString selected() { return app().port_var->get(); }
    QStringList entries()
    {
        QStringList shown;
        for (int i = 0; i < app().port_menu->count(); ++i)
            shown << app().port_menu->itemText(i);
        return shown;
    }
    // The operator picks the port by its entry.
    void pick(const std::string& port)
    {
        QComboBox* menu = app().port_menu;
        menu->setCurrentIndex(menu->findData(QString::fromStdString(port)));
        emit menu->textActivated(menu->currentText());
    }
};

QByteArray line(const QStringList& ports)
{
    return ("['" + ports.join("', '") + "']\n").toUtf8();
}

}  // namespace

class TestLivePortList : public QObject {
    Q_OBJECT

private slots:
    void plugged_and_unplugged_while_idle()
    {
        SimulatedUsbBus bus;
        WindowOnBus on_bus(bus);
        QCOMPARE(on_bus.entries(), QStringList{"Aucun port trouvé"});
        const int listed_at_start = on_bus.listings;

        StreamCapture out(1);
        const int board = bus.plug(arduino("4E4F52564B41"));
        const std::string port = bus.port(board);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries(), QStringList{label(port)}, wait_ms);
        QCOMPARE(on_bus.selected(), QString::fromStdString(port));
        QTRY_COMPARE_WITH_TIMEOUT(out.text(), line({QString::fromStdString(port)}), wait_ms);

        bus.unplug(board);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries(), QStringList{"Aucun port trouvé"}, wait_ms);
        QCOMPARE(on_bus.selected(), QString("Aucun port trouvé"));
        QTRY_COMPARE_WITH_TIMEOUT(out.text(), line({QString::fromStdString(port)}) + line({"Aucun port trouvé"}),
                                  wait_ms);
        // One listing for each notice, none besides.
        QCOMPARE(on_bus.listings - listed_at_start, 2);
    }

    // A notice that changes nothing lists, but neither prints nor moves the selection.
    void a_notice_without_change_prints_nothing()
    {
        SimulatedUsbBus bus;
        const int first = bus.plug(arduino("AAAA0001"));
        const int second = bus.plug(arduino("BBBB0002"));
        WindowOnBus on_bus(bus);
        on_bus.pick(bus.port(second));
        StreamCapture out(1);
        const int before = on_bus.listings;
        bus.announce();
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.listings.load(), before + 1, wait_ms);
        // The listing's result is taken from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(on_bus.app().listed_ports.size() == 2, wait_ms);
        QCoreApplication::processEvents();
        QCOMPARE(out.text(), QByteArray());
        QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(second)));
        (void)first;
    }

    void selection_kept_as_others_come_and_go()
    {
        SimulatedUsbBus bus;
        const int a = bus.plug(arduino("AAAA0001"));
        const int b = bus.plug(arduino("BBBB0002"));
        WindowOnBus on_bus(bus);
        QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(a)));
        on_bus.pick(bus.port(b));

        const int c = bus.plug(arduino("CCCC0003"));
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries().size(), 3, wait_ms);
        QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(b)));
        bus.unplug(a);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries().size(), 2, wait_ms);
        QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(b)));
        QCOMPARE(on_bus.app().port_menu->currentData().toString(), QString::fromStdString(bus.port(b)));
        (void)c;
    }

    // The chosen board goes; another takes its name; it comes back under a new one and is selected again.
    void board_back_under_another_name()
    {
        SimulatedUsbBus bus;
        const int a = bus.plug(arduino("AAAA0001"));
        const int b = bus.plug(arduino("BBBB0002"));
        WindowOnBus on_bus(bus);
        const std::string first_name = bus.port(a);
        QCOMPARE(on_bus.selected(), QString::fromStdString(first_name));

        StreamCapture out(1);
        bus.unplug(a);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries().size(), 1, wait_ms);
        // Away: what is left is selected meanwhile.
        QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(b)));
        const int c = bus.plug(arduino("CCCC0003"));
        QCOMPARE(bus.port(c), first_name);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries().size(), 2, wait_ms);
        QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(b)));

        bus.plug_back(a);
        QVERIFY(bus.port(a) != first_name);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.selected(), QString::fromStdString(bus.port(a)), wait_ms);
        QCOMPARE(on_bus.app().port_menu->currentData().toString(), QString::fromStdString(bus.port(a)));
        // A line at each change: gone, a new board, back.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(out.text()).count('\n'), 3, wait_ms);
        // In the platform's order, by name.
        QVERIFY(out.text().endsWith(line({QString::fromStdString(bus.port(c)), QString::fromStdString(bus.port(b)),
                                          QString::fromStdString(bus.port(a))})));
    }

    void two_boards_of_one_product()
    {
        SimulatedUsbBus bus;
        const int a = bus.plug(arduino("4E4F0000A1B2"));
        WindowOnBus on_bus(bus);
        QCOMPARE(on_bus.entries(), QStringList{label(bus.port(a))});

        const int b = bus.plug(arduino("4E4F0000C3D4"));
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries(),
                                  (QStringList{label(bus.port(a)) + " (…A1B2)", label(bus.port(b)) + " (…C3D4)"}),
                                  wait_ms);
        on_bus.pick(bus.port(b));
        QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(b)));

        // Alone again, a board needs no serial number to be told apart.
        bus.unplug(a);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries(), QStringList{label(bus.port(b))}, wait_ms);
        QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(b)));
    }

    // udev fills the identity a moment after the device appears: the entry
    // says so once it does, and the chosen board is found by it then.
    void identity_that_comes_late()
    {
        SimulatedUsbBus bus;
        const int other = bus.plug(arduino("BBBB0002"));
        WindowOnBus on_bus(bus);
        SimulatedUsbBus::Board late = arduino("AAAA0001");
        late.identity_lag = std::chrono::milliseconds(400);
        const int a = bus.plug(late);
        const auto has_identity = [&bus](const std::string& port) {
            for (const ListedPort& listed : bus.ports())
                if (listed.name == port)
                    return !listed.identity.empty();
            return false;
        };
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries().size(), 2, wait_ms);
        if (!has_identity(bus.port(a)))
            QCOMPARE(on_bus.entries().at(1), QString::fromStdString(bus.port(a)));
        QTRY_VERIFY_WITH_TIMEOUT(has_identity(bus.port(a)), wait_ms);
        bus.announce();
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries().at(1), label(bus.port(a)) + " (…0001)", wait_ms);

        on_bus.pick(bus.port(a));
        bus.unplug(a);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.selected(), QString::fromStdString(bus.port(other)), wait_ms);
        // Back bare: not known to be the board yet, so the selection stays.
        bus.plug_back(a);
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.entries().size(), 2, wait_ms);
        if (!has_identity(bus.port(a)))
            QCOMPARE(on_bus.selected(), QString::fromStdString(bus.port(other)));
        QTRY_VERIFY_WITH_TIMEOUT(has_identity(bus.port(a)), wait_ms);
        bus.announce();
        QTRY_COMPARE_WITH_TIMEOUT(on_bus.selected(), QString::fromStdString(bus.port(a)), wait_ms);
    }
};

QTEST_MAIN(TestLivePortList)
#include "test_live_port_list.moc"
