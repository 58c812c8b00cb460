// An operator's whole session on a simulated board: monitor the application,
// press RESET twice, refresh, program through the boot loader with the real
// bossac, and find the application back on its port after the tool's reset.

#include "simulated_board.h"
#include "patient_bossac.h"
#include "support/log_end.h"
#include "support/monitoring_steps.h"
#include "support/test_window.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Five minutes for the application's own programming limit. The test stops waiting for the run
// after two minutes, so this limit cannot be what ends it.
const std::chrono::milliseconds generous_limit{300'000};

// Asks the board for its port at call time and lists it with an empty identity. A refresh
// therefore sees whatever name the board has after a change of mode.
std::vector<ListedPort> ports_of(const SimulatedBoard& board)
{
    return {{board.port(), {}}};
}

}  // namespace

class TestSimulatedBoard : public QObject {
    Q_OBJECT
private slots:
    void monitor_enter_bootloader_program_and_come_back()
    {
        if (QStandardPaths::findExecutable("bossac").isEmpty())
            QSKIP("bossac is not on the search path (Debian package bossa-cli)");
        QTemporaryDir own_folder;
        QTemporaryDir files;
        QVERIFY(own_folder.isValid() && files.isValid());

        // Declared before the window, hence destroyed after it: the port-listing callback given to
        // the application below keeps a reference to this board.
        SimulatedBoard board(BootloaderOptions{true});
        FakePlatform fake;
        fake.program_dir = own_folder.path();
        TestWindow window(fake);
        SerialSenderApp& app = window.app();
        app.flash_limits.programming = generous_limit;
        app.platform.serial_ports = [&board] { return ports_of(board); };
        window.click("↻ Rafraîchir");
        const QString application_port = app.port_var->get();
        QVERIFY(application_port.endsWith("/ttyACM0"));

        window.click(start_label);
        QCOMPARE(app.monitor_btn->text(), stop_label);
        board.application()->send("prête\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().contains("prête\n"), wait_ms);

        // Two presses of RESET: the application's port goes, the running reader says so once.
        board.double_reset();
        QTRY_VERIFY_WITH_TIMEOUT(window.log().contains(read_error_start), wait_ms);
        // Checked once the first read error is in the log. The button still offers to stop, so
        // losing the port has not ended the monitoring session.
        QCOMPARE(window.log().count(read_error_start), 1);
        QCOMPARE(app.monitor_btn->text(), stop_label);

        window.click("↻ Rafraîchir");
        const QString bootloader_port = app.port_var->get();
        QVERIFY(bootloader_port.endsWith("/ttyACM1"));

        // The loop fills the uninitialized bytes: 3, 10, 17 and so on, with i = 37 giving 262 &
        // 0xFF = 6. As 7 is odd, the pattern repeats only every 256 bytes, so a block written a
        // few bytes off would show in the comparison with flash.
        QByteArray image(10'000, Qt::Uninitialized);
        for (int i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
        QFile firmware(files.filePath("application.bin"));
        QVERIFY(firmware.open(QIODevice::WriteOnly) && firmware.write(image) == image.size());
        // Closing flushes the buffered bytes, so the tool reads the complete image from disk.
        firmware.close();
        app.bin_file_var->set(firmware.fileName());
        // The answer must be in place before the click that may ask for it; the last check of the
        // test expects exactly one dialog.
        window.dialogs().answers = {true};
        PatientBossac patient;
        window.click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(!app.programming_under_way(), 120'000);
        patient.take_report();
        qInfo("%s", qPrintable(patient.report()));
        QVERIFY(patient.saw_board());
        QVERIFY2(window.log().endsWith("✅ **Programmation réussie !**\n"), log_end(window.log()).constData());
        QVERIFY(window.log().contains("--port=" + bootloader_port + "\n"));
        QCOMPARE(window.status(), QString("✅ Programmation terminée"));

        // The tool's reset leaves the boot loader; the application is back after a refresh.
        QVERIFY(board.update());
        QVERIFY(!board.in_bootloader());
        const std::vector<std::uint8_t> flash = board.flash();
        // The image occupies flash from 0x2000 (8192) up to 18192. The next comparison, from
        // address 0, shows that programming left the boot loader intact.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(flash.data()) + 0x2000, image.size()), image);
        const std::vector<std::uint8_t> loader = BootloaderProtocol::bootloader_image();
        QVERIFY(std::equal(loader.begin(), loader.end(), flash.begin()));

        // The session begun before the double reset is still on, so it must be stopped before the
        // button offers a start on the new port.
        window.click(stop_label);
        window.click("↻ Rafraîchir");
        QCOMPARE(app.port_var->get(), QString::fromStdString(board.port()));
        window.click(start_label);
        QCOMPARE(app.monitor_btn->text(), stop_label);
        board.application()->send("nouveau micrologiciel\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("nouveau micrologiciel\n"), wait_ms);
        window.click(stop_label);
        // The size is tested first, so shown[0] is never read from an empty list.
        QVERIFY(window.dialogs().shown.size() == 1 && window.dialogs().shown[0].title == "Mode Bootloader");
    }
};

QTEST_MAIN(TestSimulatedBoard)
#include "test_simulated_board.moc"
