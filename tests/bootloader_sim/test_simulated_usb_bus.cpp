// The simulated USB bus: identities in the list, cdc-acm's naming rule, the
// boot loader on a double tap or the 1200-bps touch (no serial number, the
// application's USB path), and the application back after its reset when
// flash holds one.

#include "simulated_usb_bus.h"
#include "support/patience.h"

#include "serial_link/serial_connection.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The host's hold on a device: a file open on it, as a program reading the port keeps.
class HostFile {
public:
    explicit HostFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~HostFile() { close(); }
    bool is_open() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

QString last_name(const std::string& path)
{
    return QString::fromStdString(path.substr(path.rfind('/') + 1));
}

QStringList names_of(const std::vector<ListedPort>& ports)
{
    QStringList names;
    for (const ListedPort& port : ports)
        names << last_name(port.name);
    return names;
}

SimulatedUsbBus::Board arduino(const std::string& serial)
{
    return SimulatedUsbBus::arduino_33_iot(serial);
}

}  // namespace

class TestSimulatedUsbBus : public QObject {
    Q_OBJECT
private slots:
    void boards_are_listed_with_their_identities()
    {
        SimulatedUsbBus bus;
        const int first = bus.plug(arduino("A1"));
        SimulatedUsbBus::Board bare = arduino("B2");
        bare.identity_listed = false;
        const int second = bus.plug(bare);
        const std::vector<ListedPort> ports = bus.ports();
        QCOMPARE(names_of(ports), QStringList({"ttyACM0", "ttyACM1"}));
        QCOMPARE(ports[0].name, bus.port(first));
        QCOMPARE(ports[1].name, bus.port(second));
        UsbIdentity first_identity = SimulatedUsbBus::arduino_33_iot("A1").identity;
        first_identity.usb_path = "1-1.2";
        QVERIFY(ports[0].identity == first_identity);
        QVERIFY(bus.identity(first) == first_identity);
        QCOMPARE(bus.identity(second).usb_path, std::string("1-1.3"));
        QVERIFY(ports[1].identity.empty());
        // The name leads to the board's own device.
        HostFile host(bus.port(first));
        QVERIFY(host.is_open());
        bus.application(first)->send("bonjour\n");
        char bytes[16] = {};
        QCOMPARE(::read(host.fd(), bytes, sizeof bytes), ssize_t(8));
        QCOMPARE(QByteArray(bytes), QByteArray("bonjour\n"));
    }

    void an_identity_reaches_the_list_late()
    {
        SimulatedUsbBus bus;
        SimulatedUsbBus::Board late = arduino("A1");
        late.identity_lag = std::chrono::milliseconds(400);
        const int board = bus.plug(late);
        QVERIFY(bus.ports().at(0).identity.empty());
        QTRY_VERIFY_WITH_TIMEOUT(!bus.ports().at(0).identity.empty(), wait_ms);
        QVERIFY(bus.ports().at(0).identity == bus.identity(board));
        // Each plug starts the lag anew.
        bus.unplug(board);
        bus.plug_back(board);
        QVERIFY(bus.ports().at(0).identity.empty());
    }

    void a_name_stays_taken_while_the_host_holds_the_unplugged_device()
    {
        SimulatedUsbBus bus;
        const int board = bus.plug(arduino("A1"));
        const std::string first_name = bus.port(board);
        auto host = SerialConnection::open(first_name, 115200);

        bus.unplug(board);
        QVERIFY(bus.ports().empty());
        QVERIFY(!bus.plugged(board));
        QVERIFY(bus.name_held(first_name));
        // The host's next access fails, as after a real unplug.
        QVERIFY_THROWS_EXCEPTION(SerialError, host->read(host->in_waiting() + 1));

        bus.plug_back(board);
        QCOMPARE(last_name(bus.port(board)), QString("ttyACM1"));
        QCOMPARE(names_of(bus.ports()), QStringList({"ttyACM1"}));

        // Once the host closes the old device, its name is the lowest free one again.
        host->close();
        QVERIFY(!bus.name_held(first_name));
        bus.unplug(board);
        bus.plug_back(board);
        QCOMPARE(bus.port(board), first_name);
    }

    void a_name_the_host_let_go_is_taken_again()
    {
        SimulatedUsbBus bus;
        const int board = bus.plug(arduino("A1"));
        const std::string first_name = bus.port(board);
        {
            auto host = SerialConnection::open(first_name, 115200);
            host->close();
        }
        bus.unplug(board);
        QVERIFY(!bus.name_held(first_name));
        bus.plug_back(board);
        QCOMPARE(bus.port(board), first_name);
    }

    void a_double_tap_brings_the_boot_loader_and_its_reset_the_application()
    {
        SimulatedUsbBus bus;
        const int board = bus.plug(arduino("A1"));
        HostFile monitor(bus.port(board));
        QVERIFY(monitor.is_open());

        bus.double_tap(board);
        QVERIFY(bus.in_bootloader(board));
        QVERIFY(!bus.application(board));
        QVERIFY(bus.bootloader(board));
        // The monitor still holds the application's device: the boot loader comes up under the next name.
        QCOMPARE(last_name(bus.port(board)), QString("ttyACM1"));
        std::vector<ListedPort> ports = bus.ports();
        QCOMPARE(ports.size(), std::size_t(1));
        QCOMPARE(ports[0].identity.product_id, std::optional<std::uint16_t>(SimulatedUsbBus::bootloader_product));
        QCOMPARE(ports[0].identity.vendor_id, std::optional<std::uint16_t>(SimulatedUsbBus::arduino_vendor));
        // As the real boot loader: no serial number, on the application's USB path.
        QCOMPARE(ports[0].identity.serial_number, std::string());
        QCOMPARE(ports[0].identity.usb_path, bus.identity(board).usb_path);
        QVERIFY(!bus.update());

        // The system reset that bossac sends at the end of a run.
        monitor.close();
        {
            HostFile tool(bus.port(board));
            QVERIFY(tool.is_open());
            const std::string reset = "WE000ED0C,05FA0004#";
            QCOMPARE(::write(tool.fd(), reset.data(), reset.size()), ssize_t(reset.size()));
            QTRY_VERIFY_WITH_TIMEOUT(bus.bootloader(board)->reset_count() == 1, wait_ms);
        }
        QVERIFY(bus.update());
        QVERIFY(!bus.in_bootloader(board));
        QVERIFY(bus.application(board));
        // Both old devices were let go: the lowest name again, the application's identity.
        QCOMPARE(last_name(bus.port(board)), QString("ttyACM0"));
        ports = bus.ports();
        QCOMPARE(ports.size(), std::size_t(1));
        QVERIFY(ports[0].identity == bus.identity(board));
        QCOMPARE(ports[0].identity.serial_number, std::string("A1"));
    }

    // The touch: 1200 baud, then the host lets go of the port; 250 ms later
    // the application has erased its first row and the boot loader is up.
    // A board deaf to it, a host that opens the port again in time, or one
    // that closes it at another rate, leave the application running.
    void the_touch_data()
    {
        QTest::addColumn<bool>("deaf");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("reopened");
        QTest::addColumn<bool>("touched");
        QTest::newRow("1200 baud, then the last close") << false << 1200 << false << true;
        QTest::newRow("a deaf application") << true << 1200 << false << false;
        QTest::newRow("another rate") << false << 115200 << false << false;
        QTest::newRow("the host back on the port in time") << false << 1200 << true << false;
    }
    void the_touch()
    {
        QFETCH(bool, deaf);
        QFETCH(int, rate);
        QFETCH(bool, reopened);
        QFETCH(bool, touched);
        SimulatedUsbBus bus;
        SimulatedUsbBus::Board kind = arduino("A1");
        kind.answers_touch = !deaf;
        const int board = bus.plug(kind);
        const std::string application_port = bus.port(board);
        QVERIFY(bus.has_application(board));
        {
            auto host = SerialConnection::open(application_port, rate);
            host->close();
        }
        // The board has seen the close: its reset is due in 250 ms.
        QVERIFY(!bus.update());
        std::shared_ptr<SerialConnection> back;
        if (reopened)
            back = SerialConnection::open(application_port, 1200);
        // Well past the board's delay, looked at as a test's timer would.
        QElapsedTimer clock;
        clock.start();
        const qint64 limit = 2 * (SimulatedUsbBus::touch_reset_delay + SimulatedUsbBus::bootloader_enumeration).count();
        while (!bus.in_bootloader(board) && clock.elapsed() < limit) {
            bus.update();
            QTest::qWait(20);
        }
        QCOMPARE(bus.in_bootloader(board), touched);
        if (!touched) {
            QCOMPARE(bus.port(board), application_port);
            return;
        }
        QVERIFY(clock.elapsed()
                >= (SimulatedUsbBus::touch_reset_delay + SimulatedUsbBus::bootloader_enumeration).count());
        const std::vector<ListedPort> ports = bus.ports();
        QCOMPARE(ports.size(), std::size_t(1));
        QCOMPARE(ports[0].identity.product_id, std::optional<std::uint16_t>(SimulatedUsbBus::bootloader_product));
        QCOMPARE(ports[0].identity.serial_number, std::string());
        QCOMPARE(ports[0].identity.usb_path, bus.identity(board).usb_path);
        // The application erased itself: a reset without a new image, or a
        // power cycle, comes back to the boot loader.
        QVERIFY(!bus.has_application(board));
        const std::vector<std::uint8_t> flash = bus.flash(board);
        QVERIFY(std::all_of(flash.begin() + 0x2000, flash.begin() + 0x2100, [](std::uint8_t b) { return b == 0xFF; }));
        bus.unplug(board);
        bus.plug_back(board);
        QVERIFY(bus.in_bootloader(board));
        {
            HostFile tool(bus.port(board));
            const std::string reset = "WE000ED0C,05FA0004#";
            QCOMPARE(::write(tool.fd(), reset.data(), reset.size()), ssize_t(reset.size()));
            QTRY_VERIFY_WITH_TIMEOUT(bus.bootloader(board)->reset_count() == 1, wait_ms);
        }
        QVERIFY(bus.update());
        QVERIFY(bus.in_bootloader(board));
        QCOMPARE(bus.bootloader(board)->reset_count(), 0);
    }

    void flash_survives_the_changes_of_mode()
    {
        SimulatedUsbBus bus;
        const int board = bus.plug(arduino("A1"));
        bus.double_tap(board);
        bus.bootloader(board)->write_flash(0x2000, {1, 2, 3, 4});
        bus.unplug(board);
        bus.plug_back(board);
        const std::vector<std::uint8_t> flash = bus.flash(board);
        QCOMPARE(std::vector<std::uint8_t>(flash.begin() + 0x2000, flash.begin() + 0x2004),
                 std::vector<std::uint8_t>({1, 2, 3, 4}));
        QVERIFY(!bus.in_bootloader(board));
    }
};

QTEST_MAIN(TestSimulatedUsbBus)
#include "test_simulated_usb_bus.moc"
