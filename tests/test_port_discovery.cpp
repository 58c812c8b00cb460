#include "serial_link/port_filter.h"
#include "support/stdout_capture.h"
#include "support/test_window.h"

#include <QComboBox>
#include <QTest>

class TestPortDiscovery : public QObject {
    Q_OBJECT
private slots:
    void filter_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QStringList>("offered");

        QTest::newRow("linux: usb ports kept in order")
            << false << QStringList{"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB1"}
            << QStringList{"/dev/ttyACM0", "/dev/ttyUSB1"};
        QTest::newRow("linux: platform order, duplicates kept")
            << false << QStringList{"/dev/ttyUSB3", "/dev/ttyACM0", "/dev/ttyUSB3"}
            << QStringList{"/dev/ttyUSB3", "/dev/ttyACM0", "/dev/ttyUSB3"};
        QTest::newRow("linux: anywhere in the name") << false << QStringList{"/dev/serial/by-id/x-ttyACM"}
                                                     << QStringList{"/dev/serial/by-id/x-ttyACM"};
        QTest::newRow("linux: case-sensitive") << false << QStringList{"/dev/ttyacm0", "/dev/TTYUSB0"}
                                               << QStringList{no_usb_port_found};
        QTest::newRow("linux: only non-usb ports") << false << QStringList{"/dev/ttyS0", "/dev/ttyS1"}
                                                   << QStringList{no_usb_port_found};
        QTest::newRow("linux: no port") << false << QStringList{} << QStringList{no_port_found};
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
        StreamCapture out(1);
        FakePlatform fake;
        fake.ports = ports;
        TestWindow window(fake);
        QCOMPARE(out.text(), line);
        window.app().platform.serial_ports = [&asked, ports] {
            ++asked;
            return ports_without_identity(ports);
        };
        window.click("↻ Rafraîchir");
        QCOMPARE(asked, 1);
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
        emit app.port_menu->textActivated(app.port_menu->currentText());
        QCOMPARE(app.port_var->get(), QString("/dev/ttyUSB1"));
        window.click("↻ Rafraîchir");
        QCOMPARE(app.port_var->get(), QString("/dev/ttyACM0"));
        QCOMPARE(app.port_menu->count(), 2);

        // Ports that vanished leave the menu; the placeholder becomes the selection.
        app.platform.serial_ports = [] { return ports_without_identity({"/dev/ttyS0"}); };
        window.click("↻ Rafraîchir");
        QCOMPARE(app.port_menu->count(), 1);
        QCOMPARE(app.port_menu->currentText(), no_usb_port_found);
        QCOMPARE(app.port_var->get(), no_usb_port_found);
    }

    void no_port_at_start_shows_placeholder()
    {
        TestWindow window;
        QCOMPARE(window.app().port_menu->count(), 1);
        QCOMPARE(window.app().port_menu->currentText(), no_port_found);
        QCOMPARE(window.app().port_var->get(), no_port_found);
    }
};

QTEST_MAIN(TestPortDiscovery)
#include "test_port_discovery.moc"
