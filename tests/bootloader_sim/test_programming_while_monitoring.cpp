// "Programmer" in one click, end to end: the production window, boards on
// the simulated USB bus (the boot loader without a serial number, on the
// application's USB path; the application answering the 1200-bps touch) and
// the real bossac. The touch sends the board into its boot loader, which is
// found and programmed at once, with no box, whether monitoring runs or not
// and whatever its identity and name; monitoring comes back by itself and
// the outcome stays on the status line. A deaf application gets the box and
// the double tap; a board already in its boot loader is programmed as it
// is; a failed run leaves it there, says so, and the next click programs it;
// a board unplugged during the run ends it at once.

#include "patient_bossac.h"
#include "simulated_usb_bus.h"
#include "support/log_end.h"
#include "support/monitoring_steps.h"
#include "support/test_window.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QRegularExpression>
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
const QString success_status = QStringLiteral("✅ Programmation terminée");
const QString failure_end = QStringLiteral("❌ **Échec de la programmation**\n");
const QString cancelled_line = QStringLiteral("--- Programmation annulée ---\n");
const QString unplugged_line = QStringLiteral("[ERREUR] La carte a été débranchée pendant la programmation\n");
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

QString run_line(const std::string& port)
{
    return "--- Programmation de firmware.bin sur " + QString::fromStdString(port) + " ---\n";
}

QString fallback_line(const std::string& port)
{
    return QString("--- Aucun nouveau port détecté : programmation sur le port sélectionné %1 ---\n")
        .arg(QString::fromStdString(port));
}

// The port a "--- Bootloader détecté sur … ---" line names, or empty.
std::string found_port(const QString& log)
{
    const QRegularExpressionMatch match = QRegularExpression("--- Bootloader détecté sur (.*) ---\n").match(log);
    return match.hasMatch() ? match.captured(1).toStdString() : std::string();
}

QByteArray image_of(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return image;
}

SimulatedUsbBus::Board arduino(std::chrono::milliseconds identity_lag = {}, bool identity_listed = true)
{
    SimulatedUsbBus::Board kind = SimulatedUsbBus::arduino_33_iot("A1B2C3D4");
    kind.identity_lag = identity_lag;
    kind.identity_listed = identity_listed;
    kind.bootloader.write_protect_bootloader = true;
    return kind;
}

// The window on the bus, a firmware file chosen, and the bus brought up to
// date as time goes (the touch, bossac's reset).
struct Bench {
    SimulatedUsbBus bus;
    int board = -1;
    QTemporaryDir own_folder;
    QTemporaryDir files;
    std::unique_ptr<TestWindow> window;
    QTimer bus_clock;
    // What the progress bar showed during the run.
    std::set<QString> formats;
    int most_pages = 0;
    int total_pages = 0;
    // Called after each change the bus makes.
    std::function<void()> on_bus_change;

    explicit Bench(SimulatedUsbBus::Board kind = arduino(), bool another_board_first = false)
    {
        // A board plugged first and gone: ours then sits above the lowest free name.
        const int other = another_board_first ? bus.plug(SimulatedUsbBus::arduino_33_iot("FFEE0011")) : -1;
        board = bus.plug(std::move(kind));
        if (other >= 0)
            bus.unplug(other);
        FakePlatform fake;
        fake.program_dir = own_folder.path();
        window = std::make_unique<TestWindow>(fake);
        app().platform.serial_ports = [this] { return bus.ports(); };
        app().flash_limits.programming = generous_limit;
        QObject::connect(&bus_clock, &QTimer::timeout, [this] {
            if (bus.update() && on_bus_change)
                on_bus_change();
        });
        bus_clock.start(20);
        QProgressBar* bar = app().progress_bar;
        QObject::connect(bar, &QProgressBar::valueChanged, [this, bar](int value) {
            formats.insert(bar->format());
            most_pages = std::max(most_pages, value);
            total_pages = bar->maximum();
        });
        window->click("↻ Rafraîchir");
        app().port_var->set(QString::fromStdString(bus.port(board)));
    }
    SerialSenderApp& app() { return window->app(); }

    bool monitor()
    {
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

    // "Programmer", boxes answered `answers` (after `while_open` ran); waits for the run's end.
    bool program(std::deque<bool> answers = {}, std::function<void()> while_open = {})
    {
        window->dialogs().answers = std::move(answers);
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

    QByteArray flash_at_application(int size) const
    {
        const std::vector<std::uint8_t> flash = bus.flash(board);
        return QByteArray(reinterpret_cast<const char*>(flash.data()) + 0x2000, size);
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

    // One click: the touch, the boot loader found where it comes up (with
    // its identity at once, late, or never, under the application's freed
    // name or a new one), programmed with no box; monitoring comes back on
    // the application and the outcome stays in sight, or, without
    // monitoring, the selection follows the application.
    void one_click_data()
    {
        QTest::addColumn<bool>("monitoring");
        QTest::addColumn<int>("identity_lag_ms");
        QTest::addColumn<bool>("identity_listed");
        QTest::addColumn<bool>("new_name");
        for (const bool monitoring : {true, false}) {
            const char* how = monitoring ? "monitoring" : "not monitoring";
            QTest::addRow("%s, identity listed at once", how) << monitoring << 0 << true << false;
            QTest::addRow("%s, identity listed late", how) << monitoring << 400 << true << false;
            QTest::addRow("%s, no identity ever", how) << monitoring << 0 << false << false;
            QTest::addRow("%s, the boot loader under a new name", how) << monitoring << 0 << true << true;
        }
    }
    void one_click()
    {
        QFETCH(bool, monitoring);
        QFETCH(int, identity_lag_ms);
        QFETCH(bool, identity_listed);
        QFETCH(bool, new_name);
        Bench bench(arduino(std::chrono::milliseconds(identity_lag_ms), identity_listed), new_name);
        if (monitoring)
            QVERIFY(bench.monitor());
        const std::string application_port = bench.bus.port(bench.board);
        const QByteArray image = image_of(16 * 1024);
        QVERIFY(!bench.choose(image).isEmpty());
        const qsizetype before = bench.window->log().size();

        PatientBossac patient;
        QVERIFY(bench.program());
        patient.take_report();
        QCOMPARE(bench.window->dialogs().shown.size(), 0);
        const QString log = bench.window->log().mid(before);
        const std::string bootloader_port = found_port(log);
        // Under the name the application left free, or a lower one that was free before.
        QCOMPARE(QString::fromStdString(bootloader_port),
                 QString::fromStdString(new_name ? application_port.substr(0, application_port.size() - 1) + "0"
                                                 : application_port));
        const QString head = (monitoring ? paused_line : QString()) + found_line(bootloader_port)
                             + run_line(bootloader_port);
        QVERIFY2(log.startsWith(head), log_end(log).constData());
        QVERIFY2(log.contains("\n" + success_end), log_end(log).constData());
        QCOMPARE(bench.flash_at_application(image.size()), image);

        if (monitoring) {
            QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().endsWith(resumed_line(bench.bus.port(bench.board))), wait_ms);
            QCOMPARE(bench.app().monitor_btn->text(), stop_label);
            QVERIFY(bench.board_heard("nouveau micrologiciel\n"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(bench.app().port_var->get(), QString::fromStdString(bench.bus.port(bench.board)),
                                      wait_ms);
        }
        // Monitoring's return does not cover the outcome.
        QCOMPARE(bench.window->status(), success_status);
    }

    // An application deaf to the touch: no boot loader comes, the box asks
    // for the double tap, and the boot loader that comes then is programmed.
    void deaf_application_gets_the_box()
    {
        SimulatedUsbBus::Board kind = arduino();
        kind.answers_touch = false;
        Bench bench(kind);
        bench.app().flash_limits.touch_answer = std::chrono::milliseconds(1000);
        QVERIFY(bench.monitor());
        const QByteArray image = image_of(16 * 1024);
        QVERIFY(!bench.choose(image).isEmpty());
        const qsizetype before = bench.window->log().size();
        PatientBossac patient;
        std::string bootloader_port;
        QVERIFY(bench.program({true}, [&] {
            bench.bus.double_tap(bench.board);
            bootloader_port = bench.bus.port(bench.board);
        }));
        patient.take_report();
        QCOMPARE(bench.window->dialogs().shown.size(), 1);
        QCOMPARE(bench.window->dialogs().shown[0].title, QString("Mode Bootloader"));
        const QString log = bench.window->log().mid(before);
        QVERIFY2(log.startsWith(paused_line + found_line(bootloader_port) + run_line(bootloader_port)),
                 log_end(log).constData());
        QVERIFY2(log.contains("\n" + success_end), log_end(log).constData());
        QCOMPARE(bench.flash_at_application(image.size()), image);
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().endsWith(resumed_line(bench.bus.port(bench.board))), wait_ms);
    }

    // Cancel in the box (a deaf application): the cancel line, nothing is
    // programmed, and monitoring resumes on the board.
    void cancel_in_the_box_resumes()
    {
        SimulatedUsbBus::Board kind = arduino();
        kind.answers_touch = false;
        Bench bench(kind);
        bench.app().flash_limits.touch_answer = std::chrono::milliseconds(500);
        QVERIFY(bench.monitor());
        QVERIFY(!bench.choose(image_of(1000)).isEmpty());
        const qsizetype before = bench.window->log().size();
        QVERIFY(bench.program({false}));
        const std::string port = bench.bus.port(bench.board);
        QTRY_COMPARE_WITH_TIMEOUT(bench.window->log().mid(before), paused_line + cancelled_line + resumed_line(port),
                                  wait_ms);
        QCOMPARE(bench.window->status(), QString("❌ Programmation annulée"));
        QVERIFY(bench.board_heard("toujours là\n"));
    }

    // A deaf application and no double tap: after the box's look the port
    // selected is programmed; it is the application, which bossac does not
    // recognise, and monitoring resumes on it.
    void no_bootloader_at_all()
    {
        SimulatedUsbBus::Board kind = arduino();
        kind.answers_touch = false;
        Bench bench(kind);
        bench.app().flash_limits.touch_answer = std::chrono::milliseconds(500);
        bench.app().flash_limits.bootloader_port = std::chrono::milliseconds(500);
        QVERIFY(bench.monitor());
        QVERIFY(!bench.choose(image_of(1000)).isEmpty());
        const std::string port = bench.bus.port(bench.board);
        const qsizetype before = bench.window->log().size();
        QVERIFY(bench.program({true}));
        const QString log = bench.window->log().mid(before);
        QVERIFY2(log.startsWith(paused_line + fallback_line(port) + run_line(port)), log_end(log).constData());
        QVERIFY2(log.contains("\n" + failure_end), log_end(log).constData());
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().endsWith(resumed_line(port)), wait_ms);
        QVERIFY(bench.board_heard("pas de bootloader\n"));
    }

    // "Annuler" while the boot loader is looked for after the touch (here
    // still settling without identity): nothing runs, the touched board
    // sits in its boot loader, and the cancel stays on the status line.
    void cancel_during_the_search()
    {
        Bench bench(arduino(std::chrono::milliseconds(3000)));
        QTRY_VERIFY_WITH_TIMEOUT(!bench.bus.ports().at(0).identity.empty(), wait_ms);
        QVERIFY(bench.monitor());
        QVERIFY(!bench.choose(image_of(1000)).isEmpty());
        const qsizetype before = bench.window->log().size();
        bench.window->click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(bench.bus.in_bootloader(bench.board), wait_ms);
        QCOMPARE(bench.window->status(), QString("🔍 Recherche du port du bootloader..."));
        QVERIFY(bench.app().programming_under_way());
        bench.window->click("Annuler");
        QVERIFY(!bench.app().programming_under_way());
        QCOMPARE(bench.window->log().mid(before), paused_line + cancelled_line);
        QCOMPARE(bench.window->status(), QString("❌ Programmation annulée"));
        QCOMPARE(bench.window->dialogs().shown.size(), 0);
        QVERIFY(bench.app().awaiting_board());
        QVERIFY(bench.bus.in_bootloader(bench.board));
    }

    // A board already in its boot loader, selected: programmed as it is, no
    // touch, no box; afterwards the selection follows the application.
    void bootloader_already_there()
    {
        Bench bench;
        bench.bus.double_tap(bench.board);
        const std::string bootloader_port = bench.bus.port(bench.board);
        bench.window->click("↻ Rafraîchir");
        bench.app().port_var->set(QString::fromStdString(bootloader_port));
        const QByteArray image = image_of(10'000);
        QVERIFY(!bench.choose(image).isEmpty());
        PatientBossac patient;
        QVERIFY(bench.program());
        QCOMPARE(bench.window->dialogs().shown.size(), 0);
        const QString log = bench.window->log();
        QVERIFY2(log.startsWith(found_line(bootloader_port) + run_line(bootloader_port)), log_end(log).constData());
        QVERIFY2(log.endsWith("\n" + success_end), log_end(log).constData());
        QCOMPARE(bench.flash_at_application(image.size()), image);
        QTRY_COMPARE_WITH_TIMEOUT(bench.app().port_var->get(), QString::fromStdString(bench.bus.port(bench.board)),
                                  wait_ms);
        QVERIFY(!bench.bus.in_bootloader(bench.board));
    }

    // A failed run leaves the touched board in its boot loader: the status
    // line says so and keeps it while monitoring waits; the next click
    // programs the boot loader directly.
    void failed_run_then_the_next_click()
    {
        Bench bench;
        QVERIFY(bench.monitor());
        // One byte more than the application area: bossac refuses it before erasing.
        QVERIFY(!bench.choose(image_of(0x40000 - 0x2000 + 1)).isEmpty());
        PatientBossac patient;
        QVERIFY(bench.program());
        const std::string bootloader_port = found_port(bench.window->log());
        QVERIFY(!bootloader_port.empty());
        QVERIFY2(bench.window->log().contains(failure_end + "Raison : "), log_end(bench.window->log()).constData());
        const QString left_there = "❌ Erreur de programmation — carte en mode bootloader sur "
                                   + QString::fromStdString(bootloader_port);
        QCOMPARE(bench.window->status(), left_there);
        QVERIFY(bench.bus.in_bootloader(bench.board));
        // Monitoring waits for an application that is not coming; the outcome stays.
        QTest::qWait(600);
        QVERIFY(bench.app().awaiting_board());
        QCOMPARE(bench.window->status(), left_there);

        const QByteArray image = image_of(16 * 1024);
        QVERIFY(!bench.choose(image).isEmpty());
        const qsizetype before = bench.window->log().size();
        QVERIFY(bench.program());
        QCOMPARE(bench.window->dialogs().shown.size(), 0);
        const QString log = bench.window->log().mid(before);
        QVERIFY2(log.startsWith(paused_line + found_line(bootloader_port) + run_line(bootloader_port)),
                 log_end(log).constData());
        QVERIFY2(log.contains("\n" + success_end), log_end(log).constData());
        QCOMPARE(bench.flash_at_application(image.size()), image);
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().endsWith(resumed_line(bench.bus.port(bench.board))), wait_ms);
        QCOMPARE(bench.window->status(), success_status);
    }

    // The board unplugged during the run ends it at once, bossac's family
    // with it (bossac itself would wait for the answer for ever); unplugged
    // just after bossac's reset, the run keeps its success.
    void unplugged_during_the_run_data()
    {
        QTest::addColumn<bool>("after_reset");
        QTest::newRow("while bossac waits for an answer") << false;
        QTest::newRow("just after the reset") << true;
    }
    void unplugged_during_the_run()
    {
        QFETCH(bool, after_reset);
        Bench bench;
        QVERIFY(!bench.choose(image_of(16 * 1024)).isEmpty());
        QElapsedTimer since_unplug;
        const auto unplug = [&] {
            bench.bus.unplug(bench.board);
            since_unplug.start();
        };
        QTimer gone_watch;
        if (after_reset) {
            // The application bossac's reset brought back goes at once.
            bench.on_bus_change = [&] {
                if (!since_unplug.isValid() && bench.bus.application(bench.board)
                    && !found_port(bench.window->log()).empty())
                    unplug();
            };
        } else {
            // The boot loader goes as bossac asks for its first checksum, and is unplugged.
            bench.on_bus_change = [&] {
                if (BootloaderSimulator* bootloader = bench.bus.bootloader(bench.board))
                    bootloader->vanish_on_command('Z');
            };
            QObject::connect(&gone_watch, &QTimer::timeout, [&] {
                BootloaderSimulator* bootloader = bench.bus.bootloader(bench.board);
                if (!since_unplug.isValid() && bootloader && bootloader->vanished())
                    unplug();
            });
            gone_watch.start(20);
        }
        PatientBossac patient;
        QVERIFY(bench.program());
        QVERIFY(since_unplug.isValid());
        const QString log = bench.window->log();
        if (after_reset) {
            QVERIFY2(log.endsWith("\n" + success_end), log_end(log).constData());
            QCOMPARE(bench.window->status(), success_status);
            return;
        }
        // Well before bossac's own 30 s.
        QVERIFY2(since_unplug.elapsed() < 10'000, qPrintable(QString::number(since_unplug.elapsed())));
        QVERIFY2(log.endsWith(unplugged_line), log_end(log).constData());
        QVERIFY(!log.contains("Timeout"));
        QCOMPARE(bench.window->status(), QString("❌ Erreur de programmation"));
    }
};

QTEST_MAIN(TestProgrammingWhileMonitoring)
#include "test_programming_while_monitoring.moc"
