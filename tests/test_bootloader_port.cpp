// The board in its boot loader among the ports listed: which port answers
// the 1200-bps touch, where the boot loader is after it, and the board
// monitored found in its boot loader.

#include "serial_link/bootloader_port.h"

#include <QTest>

#include <chrono>

// Makes these types known to Qt's meta-type system, through which the data columns carry them to
// the tests.
Q_DECLARE_METATYPE(std::vector<PortSighting>)
Q_DECLARE_METATYPE(UsbIdentity)
Q_DECLARE_METATYPE(std::optional<UsbIdentity>)

namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t arduino = 0x2341;
// The application and the boot loader of one board share the vendor number and differ in the
// product number, 0x8057 against 0x0057.
constexpr std::uint16_t application_pid = 0x8057;
constexpr std::uint16_t bootloader_pid = 0x0057;
constexpr std::uint16_t ftdi = 0x0403;

// The last member stays at its default, so the identities differ only in vendor, product, serial
// number and USB path.
UsbIdentity identity(std::uint16_t vendor, std::uint16_t product, std::string serial, std::string usb_path)
{
    return UsbIdentity{vendor, product, std::move(serial), std::move(usb_path), {}};
}

// The board under test is at USB path 1-1.2. The other board is at 1-1.3 and the adapter at 1-1.4,
// so an equal path can mean only this board.
const UsbIdentity application = identity(arduino, application_pid, "A1B2C3D4", "1-1.2");
// As the real one lists: no serial number, the application's USB path.
const UsbIdentity its_bootloader = identity(arduino, bootloader_pid, "", "1-1.2");
// Vendor, product and empty serial number equal those of its_bootloader: only the path tells the
// two apart.
const UsbIdentity another_bootloader = identity(arduino, bootloader_pid, "", "1-1.3");
const UsbIdentity another_application = identity(arduino, application_pid, "FFEE0011", "1-1.3");
const UsbIdentity adapter = identity(ftdi, 0x6001, "FT12", "1-1.4");

// Unless a row says otherwise, the port is new and has spent no time without an identity.
PortSighting seen(std::string name, UsbIdentity id, bool is_new = true, milliseconds bare_for = milliseconds(0))
{
    return PortSighting{ListedPort{std::move(name), std::move(id)}, is_new, bare_for};
}

// A new port known by its name alone, for the time given. That time decides between waiting and
// judging: in the rows below 0 and 300 ms are still too short, while 1000 and 1500 ms are long
// enough.
PortSighting bare(std::string name, milliseconds bare_for)
{
    return seen(std::move(name), UsbIdentity{}, true, bare_for);
}

// The port names in the rows have no parentheses, so one text column can hold a port's name or
// either of these outcomes.
const QString settling = QStringLiteral("(settling)");
const QString nothing = QStringLiteral("(nothing)");

}  // namespace

// Each of the three functions has a table of rows and a test run once for each row. The tests bear
// the names of the functions they check, so the calls need the leading :: to reach the function
// and not the test itself.
class TestBootloaderPort : public QObject {
    Q_OBJECT
private slots:
    void answers_touch_data()
    {
        QTest::addColumn<std::optional<UsbIdentity>>("listed");
        QTest::addColumn<bool>("touched");
        QTest::newRow("the board's application") << std::optional(application) << true;
        QTest::newRow("another application of the vendor") << std::optional(another_application) << true;
        // Neither an empty identity nor a missing one shows that the port is something other than
        // the board, so the touch is still expected in this row and the next.
        QTest::newRow("listed without identity") << std::optional(UsbIdentity{}) << true;
        QTest::newRow("not listed") << std::optional<UsbIdentity>() << true;
        QTest::newRow("a boot loader needs none") << std::optional(its_bootloader) << false;
        QTest::newRow("a USB-serial adapter is left alone") << std::optional(adapter) << false;
    }
    void answers_touch()
    {
        QFETCH(std::optional<UsbIdentity>, listed);
        QFETCH(bool, touched);
        QCOMPARE(::answers_touch(listed), touched);
    }

    void touched_bootloader_data()
    {
        QTest::addColumn<UsbIdentity>("board");
        QTest::addColumn<std::vector<PortSighting>>("ports");
        QTest::addColumn<QString>("expected");  // a port's name, settling or nothing

        // The same board without its USB path, which leaves the vendor to go by.
        const UsbIdentity no_path = identity(arduino, application_pid, "A1B2C3D4", "");
        QTest::newRow("on the same USB path, under a new name")
            << application << std::vector{seen("ttyACM1", its_bootloader)} << "ttyACM1";
        QTest::newRow("on the same USB path, under the old name")
            << application << std::vector{seen("ttyACM0", its_bootloader)} << "ttyACM0";
        // ttyACM1 has the right vendor and ttyACM3 has no identity yet, but neither causes doubt
        // or a wait once ttyACM2 shows path 1-1.2.
        QTest::newRow("the same USB path wins over another board's boot loader")
            << application
            << std::vector{seen("ttyACM1", another_bootloader), seen("ttyACM2", its_bootloader),
                           bare("ttyACM3", milliseconds(0))}
            << "ttyACM2";
        // The board was known by name only. The port's product number is 0x8057, the
        // application's, so it is refused although it is the only new port.
        QTest::newRow("the application, its identity listed late, is not its boot loader")
            << UsbIdentity{} << std::vector{seen("ttyACM0", application)} << nothing;
        QTest::newRow("the application beside its boot loader")
            << application << std::vector{seen("ttyACM0", application), seen("ttyACM1", its_bootloader)} << "ttyACM1";
        QTest::newRow("a port listed all along is not new")
            << application << std::vector{seen("ttyACM1", its_bootloader, false)} << nothing;
        // COM4 is new as well but has another vendor, so COM3 remains the single candidate.
        QTest::newRow("USB path unknown: the only new port of the vendor")
            << no_path << std::vector{seen("COM3", identity(arduino, bootloader_pid, "", "")), seen("COM4", adapter)}
            << "COM3";
        // A different path does not rule the port out after a touch, as long as it is the vendor's
        // only new port. bootloader_of refuses this same port for the same board.
        QTest::newRow("another board's boot loader, the only one of the vendor")
            << application << std::vector{seen("ttyACM1", another_bootloader)} << "ttyACM1";
        QTest::newRow("two new ports of the vendor: neither")
            << no_path
            << std::vector{seen("ttyACM1", another_bootloader), seen("ttyACM2", identity(arduino, bootloader_pid, "", ""))}
            << nothing;
        QTest::newRow("a bare port may yet be ours: wait")
            << application << std::vector{bare("ttyACM1", milliseconds(0))} << settling;
        // Alone, ttyACM1 would be taken, as in the row above for another board's boot loader.
        // After 300 ms without an identity ttyACM2 may still turn out to be the better match.
        QTest::newRow("a bare port beside the vendor's port: wait")
            << application << std::vector{seen("ttyACM1", another_bootloader), bare("ttyACM2", milliseconds(300))}
            << settling;
        // At 1000 ms the wait is over and the port is judged as it stands: a single one is taken,
        // while two, as in the next row, give no answer.
        QTest::newRow("the only new port, settled without identity")
            << application << std::vector{bare("ttyACM1", milliseconds(1000))} << "ttyACM1";
        QTest::newRow("two settled bare ports: neither")
            << application << std::vector{bare("ttyACM1", milliseconds(1500)), bare("ttyACM2", milliseconds(1500))}
            << nothing;
        // A lone new port is taken when it has settled without identity, but not when its identity
        // names another vendor.
        QTest::newRow("another kind of port is not it")
            << application << std::vector{seen("ttyUSB0", adapter)} << nothing;
        QTest::newRow("no first-new-port fallback")
            << application << std::vector{seen("ttyUSB0", adapter), seen("ttyUSB1", adapter)} << nothing;
        QTest::newRow("nothing new") << application << std::vector{seen("ttyACM0", application, false)} << nothing;
    }
    void touched_bootloader()
    {
        QFETCH(UsbIdentity, board);
        QFETCH(std::vector<PortSighting>, ports);
        QFETCH(QString, expected);
        // Each row runs in the order written and in reverse, so an answer that hangs on the order
        // of the list fails.
        for (const bool reversed : {false, true}) {
            std::vector<PortSighting> order = ports;
            if (reversed)
                std::reverse(order.begin(), order.end());
            const BootloaderLook look = ::touched_bootloader(board, order);
            const QString said = look.result == BootloaderLook::Result::found ? QString::fromStdString(look.port)
                                 : look.result == BootloaderLook::Result::settling ? settling
                                                                                 : nothing;
            QCOMPARE(said, expected);
        }
    }

    void bootloader_of_data()
    {
        QTest::addColumn<UsbIdentity>("board");
        QTest::addColumn<std::vector<PortSighting>>("ports");
        QTest::addColumn<QString>("expected");

        QTest::newRow("its boot loader on its USB path")
            << application << std::vector{seen("ttyACM1", another_bootloader), seen("ttyACM2", its_bootloader)}
            << "ttyACM2";
        QTest::newRow("another board's boot loader is not it")
            << application << std::vector{seen("ttyACM1", another_bootloader)} << nothing;
        QTest::newRow("its application is not its boot loader")
            << application << std::vector{seen("ttyACM0", application)} << nothing;
        QTest::newRow("USB path unknown: the only boot loader of its vendor")
            << identity(arduino, application_pid, "A1", "") << std::vector{seen("COM5", identity(arduino, bootloader_pid, "", ""))}
            << "COM5";
        QTest::newRow("USB path unknown, two boot loaders: neither")
            << identity(arduino, application_pid, "A1", "")
            << std::vector{seen("COM5", identity(arduino, bootloader_pid, "", "")),
                           seen("COM6", identity(arduino, bootloader_pid, "", ""))}
            << nothing;
        // The empty identity gives neither path nor vendor, so nothing ties the boot loader to
        // this board even though it is the only one listed.
        QTest::newRow("a board known by name only")
            << UsbIdentity{} << std::vector{seen("ttyACM1", its_bootloader)} << nothing;
    }
    void bootloader_of()
    {
        QFETCH(UsbIdentity, board);
        QFETCH(std::vector<PortSighting>, ports);
        QFETCH(QString, expected);
        // bootloader_of gets plain ports, so whether a port is new and how long it was bare play
        // no part in these rows.
        std::vector<ListedPort> listed;
        for (const PortSighting& sighting : ports)
            listed.push_back(sighting.port);
        const std::optional<ListedPort> found = ::bootloader_of(board, listed);
        QCOMPARE(found ? QString::fromStdString(found->name) : nothing, expected);
    }
};

QTEST_MAIN(TestBootloaderPort)
#include "test_bootloader_port.moc"
