// The settings kept between runs: what the window shows at start for what is
// kept (values that no longer apply left out, with no box), the first start
// with nothing kept, and each change written out and found at the next start.
// The settings live under XDG_CONFIG_HOME, a folder of this test's own.

#include "app/log_view/log_view.h"
#include "support/test_window.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// Runs the window against a settings store on disk, checking both what it shows for values written
// beforehand and what it writes when something changes. A FakePlatform with keep_settings on
// supplies the port list, and each TestWindow built on it stands for one start of the program;
// destroying one and building another stands for a restart. The tests reach the same store through
// kept_settings(), or through settings_file() when the bytes on disk matter. The configuration
// folder is settled in initTestCase(), before the store is first opened, and the store is emptied
// around each test and each data row.
Q_DECLARE_METATYPE(std::vector<ListedPort>)

namespace {

// Every board made here has the same vendor, product and product name, so the serial number alone
// tells two of them apart whatever their port names.
ListedPort nano(const std::string& name, const std::string& serial)
{
    ListedPort port{name, {}};
    port.identity.vendor_id = 0x2341;
    port.identity.product_id = 0x8057;
    port.identity.serial_number = serial;
    port.identity.product_name = "Arduino NANO 33 IoT";
    return port;
}

// A port with its identity left at the defaults, which leaves only the name to recognise it by.
ListedPort bare(const std::string& name)
{
    return ListedPort{name, {}};
}

// Each call opens the store anew. QSettings objects on the same file share their contents within a
// process, so a value set through one is seen through another before it reaches the disk.
QSettings kept_settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Norvika", "norvika-command-serie");
}

// Where Qt's native format puts the file on Linux: organisation folder, then application name with
// ".conf". The two names must stay in step with those in kept_settings().
QString settings_file()
{
    return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Norvika/norvika-command-serie.conf");
}

}  // namespace

class TestWindowSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> own_config_;
    // Holds the firmware file, apart from the configuration folder, and stands in for "{dir}" in
    // the rows.
    QTemporaryDir files_;

private slots:
    void initTestCase()
    {
        // Never the user's own settings, even when run by hand.
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
            // Kept as a member so the folder lasts as long as the test object; it stays null when
            // the environment already names a folder.
            own_config_ = std::make_unique<QTemporaryDir>();
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(own_config_->path()));
        }
        QVERIFY(settings_file().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        // A failure here stops Qt Test from running any test function, so init() never gets to
        // clear a store in the user's usual folder.
        QVERIFY(!settings_file().startsWith(QDir::homePath() + "/.config/"));
    }
    // Qt Test calls this before each data row as well, so one row's values cannot reach the next.
    void init() { kept_settings().clear(); }
    void cleanup() { kept_settings().clear(); }

    void start_shows_what_is_kept_data()
    {
        QTest::addColumn<QVariantMap>("kept");
        QTest::addColumn<std::vector<ListedPort>>("ports");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("firmware");  // "{dir}" is a folder where "fw.bin" exists
        QTest::addColumn<bool>("times");
        QTest::addColumn<QSize>("size");

        const std::vector<ListedPort> two = {nano("/dev/ttyACM0", "SERIAL-Y"), nano("/dev/ttyACM1", "SERIAL-X")};
        const QSize first_size(700, 600);
        QTest::newRow("nothing kept: the window as built") << QVariantMap{} << two << "/dev/ttyACM0" << "115200" << ""
                                                            << false << first_size;
        // The serial number wins over the name: the kept name is ttyACM0, but SERIAL-X is now on
        // ttyACM1, and that port is selected.
        QTest::newRow("everything kept, the board under another name now")
            << QVariantMap{{"port/nom", "/dev/ttyACM0"}, {"port/id_fabricant", 0x2341}, {"port/id_produit", 0x8057},
                           {"port/numero_serie", "SERIAL-X"}, {"baudrate", "57600"}, {"fichier_bin", "{dir}/fw.bin"},
                           {"journal/heures_affichees", true}, {"fenetre/taille", QSize(900, 720)}}
            << two << "/dev/ttyACM1" << "57600" << "{dir}/fw.bin" << true << QSize(900, 720);
        // The kept name is the second in the list, so falling back to the first port would fail
        // this row.
        QTest::newRow("a board without identity, by its name")
            << QVariantMap{{"port/nom", "/dev/ttyUSB1"}} << std::vector<ListedPort>{bare("/dev/ttyUSB0"), bare("/dev/ttyUSB1")}
            << "/dev/ttyUSB1" << "115200" << "" << false << first_size;
        // Vendor and product match both listed boards, but SERIAL-Z matches neither, so no board
        // is taken for the kept one. The baud rate applies all the same.
        QTest::newRow("board absent: the first port")
            << QVariantMap{{"port/nom", "/dev/ttyACM3"}, {"port/id_fabricant", 0x2341}, {"port/id_produit", 0x8057},
                           {"port/numero_serie", "SERIAL-Z"}, {"baudrate", "9600"}}
            << two << "/dev/ttyACM0" << "9600" << "" << false << first_size;
        QTest::newRow("no port at all") << QVariantMap{{"port/nom", "/dev/ttyACM0"}} << std::vector<ListedPort>{}
                                        << "Aucun port trouvé" << "115200" << "" << false << first_size;
        // No test creates parti.bin, so the kept path is dropped and the field starts empty.
        QTest::newRow("file gone") << QVariantMap{{"fichier_bin", "{dir}/parti.bin"}, {"journal/heures_affichees", false}}
                                   << two << "/dev/ttyACM0" << "115200" << "" << false << first_size;
        QTest::newRow("baud rate that does not parse") << QVariantMap{{"baudrate", "115 200"}} << two << "/dev/ttyACM0"
                                                       << "115200" << "" << false << first_size;
        // Outer spaces, a leading zero and an underscore are accepted where the inner space above
        // is not, and the text comes back exactly as kept, spaces included.
        QTest::newRow("baud rate as typed") << QVariantMap{{"baudrate", " 0115_200 "}} << two << "/dev/ttyACM0"
                                            << " 0115_200 " << "" << false << first_size;
        QTest::newRow("an empty size") << QVariantMap{{"fenetre/taille", QSize(0, 0)}} << two << "/dev/ttyACM0"
                                       << "115200" << "" << false << first_size;
    }
    void start_shows_what_is_kept()
    {
        QFETCH(QVariantMap, kept);
        QFETCH(std::vector<ListedPort>, ports);
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, firmware);
        QFETCH(bool, times);
        QFETCH(QSize, size);
        // The file only has to exist for its path to be kept, so it is left empty.
        QFile bin(files_.filePath("fw.bin"));
        QVERIFY(bin.open(QIODevice::WriteOnly));
        bin.close();
        {
            // The scope closes the store before the window is built, which writes its values out
            // first.
            QSettings store = kept_settings();
            for (auto [key, value] : kept.asKeyValueRange()) {
                // Only strings hold the placeholder; turning a size or a boolean into text here
                // would lose its type.
                if (value.typeId() == QMetaType::QString)
                    value = value.toString().replace("{dir}", files_.path());
                store.setValue(key, value);
            }
        }
        FakePlatform fake;
        fake.keep_settings = true;
        fake.listed = [ports] { return ports; };
        TestWindow window(fake);
        SerialSenderApp& app = window.app();

        QCOMPARE(app.port_var->get(), port);
        // The variable and the menu's own selection must agree on the port.
        QCOMPARE(app.port_menu->currentData().toString(), port);
        QCOMPARE(app.baudrate_var->get(), baud);
        QCOMPARE(app.bin_file_var->get(), firmware.replace("{dir}", files_.path()));
        QCOMPARE(app.text_area->times_shown(), times);
        QCOMPARE(window.root()->size(), size);
        QVERIFY(window.dialogs().shown.isEmpty());
        // Part of the first start too: the rest as built.
        QCOMPARE(app.command_var->get(), QString(":FIL0;#"));
        QCOMPARE(app.status_var->get(), QString("Prêt"));
    }

    void each_change_written_and_found_at_the_next_start()
    {
        QFile bin(files_.filePath("fw.bin"));
        QVERIFY(bin.open(QIODevice::WriteOnly));
        bin.close();
        std::vector<ListedPort> ports = {nano("/dev/ttyACM0", "SERIAL-Y"), nano("/dev/ttyACM1", "SERIAL-X")};
        FakePlatform fake;
        fake.keep_settings = true;
        // Captured by reference, so the new list assigned further down is what the second window
        // sees.
        fake.listed = [&ports] { return ports; };
        {
            TestWindow window(fake);
            SerialSenderApp& app = window.app();
            app.port_menu->setCurrentIndex(1);
            // setCurrentIndex() does not emit textActivated, which Qt keeps for a choice made by
            // the user, so the signal is sent by hand.
            emit app.port_menu->textActivated(app.port_menu->currentText());
            app.baudrate_var->set("57600");
            // Written out from the event loop, without waiting for the window to go.
            QTRY_VERIFY_WITH_TIMEOUT(QFile(settings_file()).exists(), 5000);
            // Reads the raw file, because a QSettings object in this process could show a value
            // that has not yet been written out.
            const auto written = [] {
                QFile file(settings_file());
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            };
            // Waits for the content too, since the file may exist before this value is in it.
            QTRY_VERIFY_WITH_TIMEOUT(written().contains("baudrate=57600"), 5000);
            QVERIFY(written().contains("SERIAL-X"));
            app.bin_file_var->set(bin.fileName());
            app.text_area->set_times_shown(true);
            window.root()->resize(820, 640);
            window.root()->move(40, 50);
            window.root()->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.root()));
            // Resized again once on screen: 830 by 650 must replace the 820 by 640 set before the
            // window was shown.
            window.root()->resize(830, 650);
            QTRY_COMPARE_WITH_TIMEOUT(kept_settings().value("fenetre/taille").toSize(), QSize(830, 650), 5000);
        }
        // The next start, the board now under the other name.
        ports = {nano("/dev/ttyACM0", "SERIAL-X"), nano("/dev/ttyACM1", "SERIAL-Y")};
        TestWindow again(fake);
        SerialSenderApp& app = again.app();
        QCOMPARE(app.port_var->get(), QString("/dev/ttyACM0"));
        QCOMPARE(app.baudrate_var->get(), QString("57600"));
        QCOMPARE(app.bin_file_var->get(), bin.fileName());
        QVERIFY(app.text_area->times_shown());
        QCOMPARE(again.root()->size(), QSize(830, 650));
        // A window system may place a window elsewhere than move() asked, so the expected point
        // comes from the store rather than from 40, 50.
        QCOMPARE(again.root()->pos(), kept_settings().value("fenetre/position").toPoint());
    }

    // The live list moving the selection while the kept board is away keeps the kept board.
    void a_kept_board_away_stays_kept()
    {
        {
            // The kept board is SERIAL-X on ttyACM5, and the first list below offers neither that
            // serial number nor that name.
            QSettings store = kept_settings();
            store.setValue("port/nom", "/dev/ttyACM5");
            store.setValue("port/numero_serie", "SERIAL-X");
            store.setValue("port/id_fabricant", 0x2341);
            store.setValue("port/id_produit", 0x8057);
        }
        FakePlatform fake;
        fake.keep_settings = true;
        fake.listed = [] { return std::vector<ListedPort>{nano("/dev/ttyACM0", "SERIAL-Y")}; };
        {
            TestWindow window(fake);
            QCOMPARE(window.app().port_var->get(), QString("/dev/ttyACM0"));
            // Lets work already queued run while the window still exists, so a write caused by the
            // fallback to ttyACM0 would show in the check below.
            QCoreApplication::processEvents();
        }
        QCOMPARE(kept_settings().value("port/numero_serie").toString(), QString("SERIAL-X"));
        // It comes: the next start selects it.
        fake.listed = [] { return std::vector<ListedPort>{nano("/dev/ttyACM0", "SERIAL-Y"), nano("/dev/ttyACM1", "SERIAL-X")}; };
        // The board is found by its serial number on ttyACM1, although the kept name is still
        // ttyACM5 and ttyACM0 comes first in the list.
        TestWindow again(fake);
        QCOMPARE(again.app().port_var->get(), QString("/dev/ttyACM1"));
    }
};

// The window is made of widgets, so a full QApplication is needed.
QTEST_MAIN(TestWindowSettings)
#include "test_window_settings.moc"
