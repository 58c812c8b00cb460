// "Programmer" while monitoring, end to end: the production window, a board
// on the simulated USB bus and the real bossac. Monitoring pauses before the
// boot loader box, the boot loader is found under the name it comes up with,
// the run shows its progress, and monitoring comes back by itself on the
// board's application; Cancel in the box resumes it at once; a boot loader
// that never comes leaves the port selected to the tool.

#include "patient_bossac.h"
#include "simulated_usb_bus.h"
#include "support/log_end.h"
#include "support/monitoring_steps.h"
#include "support/test_window.h"

#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <set>

namespace {

const QString active_status = QStringLiteral("🔍 Surveillance active");
const QString paused_line = QStringLiteral("--- Surveillance en pause ---\n");
const QString success_end = QStringLiteral("✅ **Programmation réussie !**\n");
const QString failure_end = QStringLiteral("❌ **Échec de la programmation**\n");
const std::chrono::milliseconds generous_limit{300'000};
constexpr int run_wait_ms = 300'000;

QString resumed_line(const std::string& port)
{
    return QString("--- Surveillance reprise sur %1 (115200 bauds) ---\n").arg(QString::fromStdString(port));
}

QString found_line(const std::string& port)
{
    return QString("--- Bootloader détecté sur %1 ---\n").arg(QString::fromStdString(port));
}

QString fallback_line(const std::string& port)
{
    return QString("--- Aucun nouveau port détecté : programmation sur le port sélectionné %1 ---\n")
        .arg(QString::fromStdString(port));
}

QByteArray image_of(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return image;
}

// The window on the bus, monitoring the board, a firmware file chosen, and
// the bus brought up to date as time goes (bossac's reset brings the
// application back).
struct Bench {
    SimulatedUsbBus bus;
    int board;
    QTemporaryDir own_folder;
    QTemporaryDir files;
    std::unique_ptr<TestWindow> window;
    QTimer bus_clock;
    // What the progress bar showed during the run.
    std::set<QString> formats;
    int most_pages = 0;
    int total_pages = 0;

    explicit Bench(SimulatedUsbBus::Board kind = SimulatedUsbBus::arduino_33_iot("A1B2C3D4"))
        : board(bus.plug(std::move(kind)))
    {
        FakePlatform fake;
        fake.program_dir = own_folder.path();
        window = std::make_unique<TestWindow>(fake);
        app().platform.serial_ports = [this] { return bus.ports(); };
        app().flash_limits.programming = generous_limit;
        QObject::connect(&bus_clock, &QTimer::timeout, [this] { bus.update(); });
        bus_clock.start(20);
        QProgressBar* bar = app().progress_bar;
        QObject::connect(bar, &QProgressBar::valueChanged, [this, bar](int value) {
            formats.insert(bar->format());
            most_pages = std::max(most_pages, value);
            total_pages = bar->maximum();
        });
    }
    SerialSenderApp& app() { return window->app(); }

    bool monitor()
    {
        window->click("↻ Rafraîchir");
        app().port_var->set(QString::fromStdString(bus.port(board)));
        window->click(start_label);
        bus.application(board)->send("prête\n");
        return QTest::qWaitFor([this] { return window->log().endsWith("prête\n"); }, wait_ms);
    }

    QString choose(const QByteArray& image)
    {
        const QString path = files.filePath("firmware.bin");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
            return {};
        app().bin_file_var->set(path);
        return path;
    }

    // "Programmer", the box answered `ok` after `while_open` ran; waits for the workflow's end.
    bool program(bool ok, std::function<void()> while_open = {})
    {
        window->dialogs().answers = {ok};
        window->dialogs().while_open = std::move(while_open);
        window->click("Programmer");
        const bool ended = QTest::qWaitFor([this] { return !app().programming_under_way(); }, run_wait_ms);
        window->dialogs().while_open = nullptr;
        return ended;
    }

    // The board says something: it reaches the log after everything before.
    bool board_heard(const std::string& line)
    {
        BoardSimulator* running = bus.application(board);
        if (!running)
            return false;
        running->send(line);
        return QTest::qWaitFor([&] { return window->log().endsWith(QString::fromStdString(line)); }, wait_ms);
    }
};

}  // namespace

class TestProgrammingWhileMonitoring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("bossac").isEmpty())
            QSKIP("bossac not found on PATH (Debian package bossa-cli)");
    }

    // The double tap while the box is open: the boot loader comes up under
    // the name the paused monitoring freed, with an identity of its own, and
    // is the port programmed; the application comes back after bossac's
    // reset and monitoring follows it there.
    void programs_and_resumes_data()
    {
        QTest::addColumn<int>("identity_lag_ms");
        QTest::newRow("identity listed at once") << 0;
        QTest::newRow("identity listed late") << 400;
    }
    void programs_and_resumes()
    {
        QFETCH(int, identity_lag_ms);
        SimulatedUsbBus::Board kind = SimulatedUsbBus::arduino_33_iot("A1B2C3D4");
        kind.identity_lag = std::chrono::milliseconds(identity_lag_ms);
        kind.bootloader.write_protect_bootloader = true;
        Bench bench(kind);
        QVERIFY(bench.monitor());
        const std::string application_port = bench.bus.port(bench.board);
        const QByteArray image = image_of(253'952);  // the largest application
        const QString firmware = bench.choose(image);
        QVERIFY(!firmware.isEmpty());
        const qsizetype before = bench.window->log().size();

        PatientBossac patient;
        std::string bootloader_port;
        bool paused_first = false;
        QVERIFY(bench.program(true, [&] {
            // Monitoring let go of the port before the box opened.
            paused_first = bench.window->log().endsWith(paused_line) && !bench.bus.name_held(application_port);
            bench.bus.double_tap(bench.board);
            bootloader_port = bench.bus.port(bench.board);
        }));
        patient.take_report();
        qInfo("%s", qPrintable(patient.report()));
        QVERIFY(paused_first);
        QVERIFY(bench.bus.in_bootloader(bench.board) || bench.bus.application(bench.board));

        const QString log = bench.window->log().mid(before);
        const QString head = paused_line + found_line(bootloader_port) + "--- Programmation de firmware.bin sur "
                             + QString::fromStdString(bootloader_port) + " ---\n";
        QVERIFY2(log.startsWith(head), log_end(log).constData());
        QVERIFY2(log.contains("--port=" + QString::fromStdString(bootloader_port) + "\n"), log_end(log).constData());
        QVERIFY2(log.contains("\n" + success_end), log_end(log).constData());
        qInfo("progress bar: %s, up to %d of %d pages",
              qPrintable(QStringList(bench.formats.begin(), bench.formats.end()).join(" | ")), bench.most_pages,
              bench.total_pages);
        // Progress reached the bar as bossac counted its pages (the writing,
        // quick here, may fall between two updates of the bar).
        QVERIFY(bench.formats.contains("Vérification : %v/%m pages"));
        QVERIFY(bench.total_pages > 0);
        QCOMPARE(bench.most_pages, bench.total_pages);
        QVERIFY(!bench.app().progress_bar->isVisibleTo(bench.window->root()));

        // Monitoring comes back on the application, whatever its name now.
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().endsWith(resumed_line(bench.bus.port(bench.board))), wait_ms);
        QVERIFY2(bench.window->log().section(success_end, -1) == resumed_line(bench.bus.port(bench.board)),
                 log_end(bench.window->log()).constData());
        QCOMPARE(bench.window->status(), active_status);
        QCOMPARE(bench.app().port_var->get(), QString::fromStdString(bench.bus.port(bench.board)));
        QCOMPARE(bench.app().monitor_btn->text(), stop_label);
        QVERIFY(bench.app().monitor_btn->isEnabled());
        QVERIFY(bench.board_heard("nouveau micrologiciel\n"));
        const std::vector<std::uint8_t> flash = bench.bus.flash(bench.board);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(flash.data()) + 0x2000, image.size()), image);
        QCOMPARE(bench.window->dialogs().shown.size(), 1);
    }

    // Cancel in the box: nothing is programmed and monitoring resumes on the board.
    void cancel_in_the_box_resumes()
    {
        Bench bench;
        QVERIFY(bench.monitor());
        QVERIFY(!bench.choose(image_of(1000)).isEmpty());
        const qsizetype before = bench.window->log().size();
        QVERIFY(bench.program(false));
        const std::string port = bench.bus.port(bench.board);
        QTRY_COMPARE_WITH_TIMEOUT(bench.window->log().mid(before), paused_line + resumed_line(port), wait_ms);
        QCOMPARE(bench.window->status(), active_status);
        QVERIFY(bench.board_heard("toujours là\n"));
    }

    // No boot loader comes: after a short look the port selected is
    // programmed (the board may be in its boot loader already); here it is
    // the application, which bossac does not recognise, and monitoring
    // resumes on it.
    void bootloader_never_appears()
    {
        Bench bench;
        bench.app().flash_limits.bootloader_port = std::chrono::milliseconds(1000);
        QVERIFY(bench.monitor());
        QVERIFY(!bench.choose(image_of(1000)).isEmpty());
        const std::string port = bench.bus.port(bench.board);
        const qsizetype before = bench.window->log().size();
        bool searching = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            searching = searching || (bench.window->status() == "🔍 Recherche du port du bootloader..."
                                      && !bench.window->button("Annuler")->isHidden());
        });
        watch.start(10);
        QVERIFY(bench.program(true));
        QVERIFY(searching);
        const QString log = bench.window->log().mid(before);
        QVERIFY2(log.startsWith(paused_line + fallback_line(port) + "--- Programmation de firmware.bin sur "
                                + QString::fromStdString(port) + " ---\n"),
                 log_end(log).constData());
        QVERIFY2(log.contains("--port=" + QString::fromStdString(port) + "\n"), log_end(log).constData());
        QVERIFY2(log.contains("\n" + failure_end), log_end(log).constData());
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().endsWith(resumed_line(port)), wait_ms);
        QVERIFY(bench.board_heard("pas de bootloader\n"));
    }

    // "Annuler" while the boot loader's port is looked for: nothing is run
    // and monitoring resumes.
    void cancel_during_the_search()
    {
        Bench bench;
        bench.app().flash_limits.bootloader_port = std::chrono::milliseconds(60'000);
        QVERIFY(bench.monitor());
        QVERIFY(!bench.choose(image_of(1000)).isEmpty());
        const qsizetype before = bench.window->log().size();
        bench.window->dialogs().answers = {true};
        bench.window->click("Programmer");
        QTRY_COMPARE_WITH_TIMEOUT(bench.window->status(), QString("🔍 Recherche du port du bootloader..."), wait_ms);
        QVERIFY(bench.app().programming_under_way());
        bench.window->click("Annuler");
        QVERIFY(!bench.app().programming_under_way());
        const std::string port = bench.bus.port(bench.board);
        QTRY_COMPARE_WITH_TIMEOUT(bench.window->log().mid(before),
                                  paused_line + "--- Programmation annulée ---\n" + resumed_line(port), wait_ms);
        QVERIFY(bench.board_heard("encore là\n"));
    }

    // Without monitoring, a board already in its boot loader on the port
    // selected: nothing new appears, that port is programmed, and afterwards
    // the selection is never the boot loader's port that went away.
    void bootloader_already_there_without_monitoring()
    {
        SimulatedUsbBus::Board kind = SimulatedUsbBus::arduino_33_iot("A1B2C3D4");
        kind.bootloader.write_protect_bootloader = true;
        Bench bench(kind);
        bench.app().flash_limits.bootloader_port = std::chrono::milliseconds(500);
        bench.app().flash_limits.board_return = std::chrono::milliseconds(1000);
        bench.bus.double_tap(bench.board);
        const std::string bootloader_port = bench.bus.port(bench.board);
        bench.window->click("↻ Rafraîchir");
        bench.app().port_var->set(QString::fromStdString(bootloader_port));
        QVERIFY(!bench.choose(image_of(10'000)).isEmpty());
        PatientBossac patient;
        QVERIFY(bench.program(true));
        const QString log = bench.window->log();
        QVERIFY2(log.startsWith(fallback_line(bootloader_port)), log_end(log).constData());
        QVERIFY2(log.endsWith("\n" + success_end), log_end(log).constData());
        QVERIFY(!bench.bus.in_bootloader(bench.board));
        QCOMPARE(bench.app().port_var->get(), QString::fromStdString(bench.bus.port(bench.board)));
    }
};

QTEST_MAIN(TestProgrammingWhileMonitoring)
#include "test_programming_while_monitoring.moc"
