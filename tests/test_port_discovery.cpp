/*
 * Checks the way from the ports the system reports to what the operator sees and the program uses.
 * The plain functions filter_port_names() and port_labels() are tested on tables of rows; the
 * other tests drive a whole window whose platform is a fake. There, a refresh asks the platform
 * for its ports, filters them, prints the names kept on standard output, fills the menu and
 * selects the first entry. The menu shows labels while port_var holds the bare name, and a change
 * on either side has to reach the other.
 */
#include "serial_link/port_filter.h"
#include "support/stdout_capture.h"
#include "support/test_window.h"

#include <QComboBox>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::vector<ListedPort>)

namespace {

// The default product name for usb(); rows about a port without one pass an empty string instead.
const std::string nano = "Arduino NANO 33 IoT";

// Leaving out the product id leaves out the vendor id as well, since a port either has both ids or
// is bare.
ListedPort usb(const std::string& name, std::optional<std::uint16_t> product, const std::string& serial,
               const std::string& product_name = nano)
{
    ListedPort port{name, {}};
    if (product) {
        port.identity.vendor_id = 0x2341;
        port.identity.product_id = product;
    }
    port.identity.serial_number = serial;
    port.identity.product_name = product_name;
    return port;
}

}  // namespace

class TestPortDiscovery : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs this with filter() by its name and runs that once per row. The platform is a
    // plain flag, so both sets of rules are tested on any system.
    void filter_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QStringList>("offered");

        // ttyS0 is dropped and the other two keep their order: on Linux a name is kept when it
        // contains ttyACM or ttyUSB.
        QTest::newRow("linux: usb ports kept in order")
            << false << QStringList{"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB1"}
            << QStringList{"/dev/ttyACM0", "/dev/ttyUSB1"};
        // Neither sorted nor made unique: the first entry is the one a refresh selects, so the
        // order matters.
        QTest::newRow("linux: platform order, duplicates kept")
            << false << QStringList{"/dev/ttyUSB3", "/dev/ttyACM0", "/dev/ttyUSB3"}
            << QStringList{"/dev/ttyUSB3", "/dev/ttyACM0", "/dev/ttyUSB3"};
        QTest::newRow("linux: anywhere in the name") << false << QStringList{"/dev/serial/by-id/x-ttyACM"}
                                                     << QStringList{"/dev/serial/by-id/x-ttyACM"};
        QTest::newRow("linux: case-sensitive") << false << QStringList{"/dev/ttyacm0", "/dev/TTYUSB0"}
                                               << QStringList{no_usb_port_found};
        // Two placeholders exist: this one when ports were reported but none was kept,
        // no_port_found when nothing was reported at all.
        QTest::newRow("linux: only non-usb ports") << false << QStringList{"/dev/ttyS0", "/dev/ttyS1"}
                                                   << QStringList{no_usb_port_found};
        QTest::newRow("linux: no port") << false << QStringList{} << QStringList{no_port_found};
        // The match ignores case but the name keeps its own spelling; LPT1 is dropped.
        QTest::newRow("windows: com ports in their own case")
            << true << QStringList{"COM3", "com4", "LPT1", "Com10"} << QStringList{"COM3", "com4", "Com10"};
        QTest::newRow("windows: usb names mean nothing") << true << QStringList{"/dev/ttyACM0"}
                                                         << QStringList{no_usb_port_found};
        QTest::newRow("windows: no port") << true << QStringList{} << QStringList{no_port_found};
    }
    void filter()
    {
        QFETCH(bool, windows);
        QFETCH(QStringList, reported);
        QFETCH(QStringList, offered);
        QCOMPARE(filter_port_names(reported, windows), offered);
    }

    void standard_output_line_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QByteArray>("line");
        // The line holds the filtered list, so ttyS0 is not in it, written in brackets with single
        // quotes as Python prints a list.
        QTest::newRow("two ports") << QStringList{"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB1"}
                                   << QByteArray("['/dev/ttyACM0', '/dev/ttyUSB1']\n");
        QTest::newRow("placeholder") << QStringList{} << QByteArray("['Aucun port trouvé']\n");
    }
    void standard_output_line()
    {
        QFETCH(QStringList, ports);
        QFETCH(QByteArray, line);
        // At start the list is asked for twice (menu, then refresh) but printed once.
        int asked = 0;
        // Captures descriptor 1, and has to exist before the window, whose construction already
        // prints the first line.
        StreamCapture out(1);
        FakePlatform fake;
        fake.ports = ports;
        TestWindow window(fake);
        QCOMPARE(out.text(), line);
        // Put in place after the start, so the count covers the refresh alone. `ports` is captured
        // by copy, `asked` by reference to be read below.
        window.app().platform.serial_ports = [&asked, ports] {
            ++asked;
            return ports_without_identity(ports);
        };
        window.click("↻ Rafraîchir");
        QCOMPARE(asked, 1);
        // The capture adds up: the line from the start, then the same one from the refresh.
        QCOMPARE(out.text(), line + line);
    }

    void refresh_selects_first_entry()
    {
        FakePlatform fake;
        fake.ports = {"/dev/ttyACM0", "/dev/ttyUSB1"};
        TestWindow window(fake);
        SerialSenderApp& app = window.app();
        QCOMPARE(app.port_var->get(), QString("/dev/ttyACM0"));
        QCOMPARE(app.port_menu->currentText(), QString("/dev/ttyACM0"));

        // The operator picks the second port; a refresh goes back to the first even though it is still there.
        app.port_menu->setCurrentIndex(1);
        // QComboBox does not emit textActivated when its index is set by code, so the operator's
        // pick is completed by hand; this signal is what updates port_var.
        emit app.port_menu->textActivated(app.port_menu->currentText());
        QCOMPARE(app.port_var->get(), QString("/dev/ttyUSB1"));
        window.click("↻ Rafraîchir");
        QCOMPARE(app.port_var->get(), QString("/dev/ttyACM0"));
        QCOMPARE(app.port_menu->count(), 2);

        // Ports that vanished leave the menu; the placeholder becomes the selection.
        app.platform.serial_ports = [] { return ports_without_identity({"/dev/ttyS0"}); };
        window.click("↻ Rafraîchir");
        // ttyS0 is reported but filtered out, so the one entry left is the placeholder, and
        // port_var takes it as its value too.
        QCOMPARE(app.port_menu->count(), 1);
        QCOMPARE(app.port_menu->currentText(), no_usb_port_found);
        QCOMPARE(app.port_var->get(), no_usb_port_found);
    }

    // A label is the name, then the product, then only as much more as it takes to tell two ports
    // apart.
    void labels_data()
    {
        QTest::addColumn<std::vector<ListedPort>>("ports");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("one board: its product")
            << std::vector<ListedPort>{usb("/dev/ttyACM0", 0x8057, "4E4F52564B41")}
            << QStringList{"/dev/ttyACM0 — Arduino NANO 33 IoT"};
        QTest::newRow("no identity: the name alone")
            << std::vector<ListedPort>{usb("/dev/ttyUSB0", std::nullopt, "", "")} << QStringList{"/dev/ttyUSB0"};
        QTest::newRow("boot loader")
            << std::vector<ListedPort>{usb("/dev/ttyACM1", 0x0057, "4E4F52564B41")}
            << QStringList{"/dev/ttyACM1 — Arduino NANO 33 IoT (bootloader)"};
        // With no product name, the vendor and product ids stand in for it, in hexadecimal.
        QTest::newRow("ids without a product name")
            << std::vector<ListedPort>{usb("/dev/ttyACM0", 0x8057, "", "")} << QStringList{"/dev/ttyACM0 — 2341:8057"};
        // Same product twice, so the last four characters of each serial number are added:
        // ABCD00001111 gives …1111.
        QTest::newRow("two boards of one product: the serial numbers' ends")
            << std::vector<ListedPort>{usb("/dev/ttyACM0", 0x8057, "ABCD00001111"), usb("/dev/ttyACM1", 0x8057, "ABCD00002222")}
            << QStringList{"/dev/ttyACM0 — Arduino NANO 33 IoT (…1111)", "/dev/ttyACM1 — Arduino NANO 33 IoT (…2222)"};
        // The last four are B3C4 for all three and the last five 2B3C4; only with six do they
        // differ: A2B3C4, B2B3C4, C2B3C4. All labels use the same length.
        QTest::newRow("four characters alike: as many more as it takes")
            << std::vector<ListedPort>{usb("/dev/ttyACM0", 0x8057, "11A2B3C4"), usb("/dev/ttyACM1", 0x8057, "22B2B3C4"),
                                       usb("/dev/ttyACM2", 0x8057, "33C2B3C4")}
            << QStringList{"/dev/ttyACM0 — Arduino NANO 33 IoT (…A2B3C4)", "/dev/ttyACM1 — Arduino NANO 33 IoT (…B2B3C4)",
                           "/dev/ttyACM2 — Arduino NANO 33 IoT (…C2B3C4)"};
        // The "(bootloader)" mark already tells the two apart, so their serial numbers would add
        // nothing.
        QTest::newRow("a board beside its own boot loader's product: no serial number shown")
            << std::vector<ListedPort>{usb("/dev/ttyACM0", 0x8057, "ABCD00001111"), usb("/dev/ttyACM1", 0x0057, "ABCD00002222")}
            << QStringList{"/dev/ttyACM0 — Arduino NANO 33 IoT", "/dev/ttyACM1 — Arduino NANO 33 IoT (bootloader)"};
        // Both carry the mark, so the serial number's end is needed again and shares its brackets.
        QTest::newRow("two boot loaders")
            << std::vector<ListedPort>{usb("/dev/ttyACM0", 0x0057, "ABCD00001111"), usb("/dev/ttyACM1", 0x0057, "ABCD00002222")}
            << QStringList{"/dev/ttyACM0 — Arduino NANO 33 IoT (bootloader, …1111)",
                           "/dev/ttyACM1 — Arduino NANO 33 IoT (bootloader, …2222)"};
    }
    void labels()
    {
        QFETCH(std::vector<ListedPort>, ports);
        QFETCH(QStringList, labels);
        QCOMPARE(port_labels(ports), labels);
    }

    // The menu says what each port is; the value the program uses, and the line it prints, stay the name.
    void menu_shows_labels_value_stays_the_name()
    {
        StreamCapture out(1);
        FakePlatform fake;
        TestWindow window(fake);
        SerialSenderApp& app = window.app();
        app.platform.serial_ports = [] {
            // ttyS0 comes first on purpose: once it is filtered out, menu entry 0 is the second
            // port reported, so labels and names must be matched after the filter.
            return std::vector<ListedPort>{usb("/dev/ttyS0", std::nullopt, "", ""), usb("/dev/ttyACM0", 0x8057, "A1"),
                                           usb("/dev/ttyACM1", 0x0057, "B2")};
        };
        window.click("↻ Rafraîchir");
        QCOMPARE(app.port_menu->count(), 2);
        QCOMPARE(app.port_menu->itemText(0), QString("/dev/ttyACM0 — Arduino NANO 33 IoT"));
        QCOMPARE(app.port_menu->itemText(1), QString("/dev/ttyACM1 — Arduino NANO 33 IoT (bootloader)"));
        QCOMPARE(app.port_var->get(), QString("/dev/ttyACM0"));
        // Only the end is compared, because the window already printed a line at its start.
        QVERIFY(out.text().endsWith("['/dev/ttyACM0', '/dev/ttyACM1']\n"));

        // The operator picks the boot loader by what the menu says.
        app.port_menu->setCurrentIndex(1);
        // The signal carries the whole label, with product and mark, and port_var must still
        // receive the bare name.
        emit app.port_menu->textActivated(app.port_menu->currentText());
        QCOMPARE(app.port_var->get(), QString("/dev/ttyACM1"));
        // And the program selecting a name shows its entry.
        app.port_var->set("/dev/ttyACM0");
        // Setting the variable moves the menu as well, although no entry's text equals the bare
        // name.
        QCOMPARE(app.port_menu->currentIndex(), 0);
    }

    void no_port_at_start_shows_placeholder()
    {
        // Built without a platform of its own, this window has no port to offer. The placeholder
        // is then both the one entry and the value of port_var, so code that reads port_var can
        // find a text that is no port name.
        TestWindow window;
        QCOMPARE(window.app().port_menu->count(), 1);
        QCOMPARE(window.app().port_menu->currentText(), no_port_found);
        QCOMPARE(window.app().port_var->get(), no_port_found);
    }
};

// Gives the tests a QApplication, which the window tests need for their widgets. The .moc file
// comes after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestPortDiscovery)
#include "test_port_discovery.moc"
