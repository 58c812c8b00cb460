// Starting and stopping monitoring, the permission probe, the reader thread
// and quitting, with a real pseudo-terminal as the board.

#include "support/monitoring_steps.h"

#include "app/log_view/log_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define NORVIKA_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVIKA_UNDER_TSAN 1
#endif
#endif

namespace {

const QString active_status = "🔍 Surveillance active";
const QString stopped_line = "--- Surveillance arrêtée ---\n";
const QString missing_device = "/dev/ttyACM-norvika-missing";
const QString permission_text =
    "❌ **Accès refusé au port %1**\n\n"
    "Sous Linux, vous devez appartenir au groupe **dialout**.\n\n"
    "Exécutez cette commande dans un terminal :\n"
    "sudo usermod -a -G dialout $USER\n"
    "Puis redémarrez votre session.";

QString started_line(const QString& port, qint64 rate)
{
    return QString("--- Surveillance démarrée sur %1 (%2 bauds) ---\n").arg(port).arg(rate);
}

// Waits until the reader has read every byte the board sent so far.
bool host_took_everything(const BoardSimulator& board)
{
    return QTest::qWaitFor([&] { return board.unread_by_host() == 0; }, wait_ms);
}

// Child modes of this test program, run in a process of their own.

// Prints, after a marker line, what the permission probe gives for `port`
// and the boxes it shows.
const char* const probe_marker = "--- probe ---\n";
int run_probe(const QString& port)
{
    TestWindow window;
    const bool allowed = window.app().check_serial_permissions(port);
    const QList<ShownBox>& shown = window.dialogs().shown;
    std::cout << probe_marker << (allowed ? "true" : "false") << '\n';
    if (shown.isEmpty())
        std::cout << "no box\n";
    for (const ShownBox& box : shown)
        std::cout << box.title.toStdString() << '\n' << box.text.toStdString() << '\n';
    return 0;
}

// The program as the entry point runs it, on a flooding board; once the log
// shows the flood, it quits with "Quitter" or closes the window ("quit",
// "close"), or does so from inside the log's context menu, open meanwhile
// ("quit in menu", "close in menu").
int run_window(const QString& how)
{
    BoardSimulator board;
    auto* root = new QWidget;
    root->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(root, &QObject::destroyed, qApp, &QApplication::quit);
    FakePlatform fake;
    fake.ports = {QString::fromStdString(board.usb_alias())};
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = std::make_unique<SerialSenderApp>(root, fake.platform(), dialogs);
    root->show();
    board.start_flood();
    app->toggle_monitoring();
    if (!app->monitoring->load())
        return 3;
    QPointer<QWidget> window = root;
    bool menu_seen = false;
    auto* check = new QTimer(qApp);
    QObject::connect(check, &QTimer::timeout, [&] {
        if (!window || !app->text_area->text().contains("Mesure"))
            return;
        check->stop();
        const auto end = [&] {
            if (!window)
                return;
            if (how.startsWith("quit")) {
                for (QPushButton* button : window->findChildren<QPushButton*>())
                    if (button->text() == "Quitter")
                        button->click();
            } else {
                window->close();
            }
        };
        if (!how.endsWith("in menu"))
            return end();
        // Once the menu is up, as an accessibility client or a desktop logout would.
        QTimer::singleShot(0, qApp, [end, &menu_seen] {
            menu_seen = qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
            end();
        });
        LogView* log = app->text_area;
        const QPoint at(20, 20);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, log->viewport()->mapToGlobal(at));
        QApplication::sendEvent(log->viewport(), &event);
    });
    check->start(20);
    QApplication::exec();
    return how.endsWith("in menu") && !menu_seen ? 4 : 0;
}

}  // namespace

class TestMonitoring : public QObject {
    Q_OBJECT

private slots:
    // A refused start shows one box, the first check that fails, and changes nothing.
    void start_refused_data()
    {
        QTest::addColumn<QString>("port");  // "<board>" is the simulated board
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");  // "<board>" replaced; "…" at the end: a prefix
        QTest::newRow("no port") << "" << "115200" << "Erreur" << "Aucun port sélectionné !";
        QTest::newRow("no port before bad baud rate") << "" << "abc" << "Erreur" << "Aucun port sélectionné !";
        QTest::newRow("missing device before bad baud rate")
            << missing_device << "abc" << "Erreur"
            << "Impossible d'accéder au port " + missing_device + " : No such file or directory";
        QTest::newRow("bad baud rate") << "<board>" << "115200.0" << "Erreur" << "Baudrate invalide !";
        QTest::newRow("blank baud rate") << "<board>" << "  " << "Erreur" << "Baudrate invalide !";
        // A placeholder entry stands for no port: never probed nor opened.
        QTest::newRow("placeholder before bad baud rate")
            << "Aucun port trouvé" << "abc" << "Erreur" << "Aucun port sélectionné !";
        QTest::newRow("placeholder, no port") << "Aucun port trouvé" << "115200" << "Erreur" << "Aucun port sélectionné !";
        QTest::newRow("USB placeholder, no port")
            << "Aucun port USB trouvé" << "115200" << "Erreur" << "Aucun port sélectionné !";
        QTest::newRow("rate zero") << "<board>" << "0" << "Erreur" << "Impossible d'ouvrir le port <board> :\n…";
        QTest::newRow("negative rate") << "<board>" << "-9600" << "Erreur"
                                       << "Impossible d'ouvrir le port <board> :\n…";
        QTest::newRow("rate beyond 64 bits") << "<board>" << "99999999999999999999999" << "Erreur"
                                             << "Impossible d'ouvrir le port <board> :\n…";
    }
    void start_refused()
    {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, title);
        QFETCH(QString, text);
        BoardSimulator board;
        port.replace("<board>", board_port(board));
        text.replace("<board>", board_port(board));
        TestWindow window;
        SerialSenderApp& app = window.app();
        app.port_var->set(port);
        app.baudrate_var->set(baud);
        window.click(start_label);

        QCOMPARE(window.dialogs().shown.size(), 1);
        const ShownBox box = window.dialogs().shown.first();
        QCOMPARE(box.kind, QString("error"));
        QCOMPARE(box.title, title);
        if (text.endsWith("…")) {
            text.chop(1);
            QVERIFY2(box.text.startsWith(text) && box.text.size() > text.size(), qPrintable(box.text));
        } else {
            QCOMPARE(box.text, text);
        }
        QVERIFY(!app.monitoring->load());
        QVERIFY(!app.thread);
        QVERIFY(!app.serial_conn->get());
        QCOMPARE(app.monitor_btn->text(), start_label);
        QCOMPARE(window.status(), QString("Prêt"));
        QCOMPARE(window.log(), QString());
    }

    // The start line shows the parsed number, not the text as typed.
    void start_line_shows_parsed_rate_data()
    {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<qint64>("rate");
        QTest::newRow("plain") << "115200" << qint64(115200);
        QTest::newRow("blanks around") << " 115200\t" << qint64(115200);
        QTest::newRow("plus sign") << "+115200" << qint64(115200);
        QTest::newRow("underscore") << "115_200" << qint64(115200);
        QTest::newRow("leading zeros") << "00115200" << qint64(115200);
        QTest::newRow("fullwidth") << "１１５２００" << qint64(115200);
        QTest::newRow("9600") << "9600" << qint64(9600);
    }
    void start_line_shows_parsed_rate()
    {
        QFETCH(QString, baud);
        QFETCH(qint64, rate);
        BoardSimulator board;
        TestWindow window;
        window.app().baudrate_var->set(baud);
        QVERIFY(start_on(window, board));
        QCOMPARE(window.log(), started_line(board_port(board), rate));
        window.click(stop_label);
    }

    void start_stop_restart()
    {
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        const QString port = board_port(board);

        QVERIFY(start_on(window, board));
        QVERIFY(window.dialogs().shown.isEmpty());
        QCOMPARE(app.monitor_btn->text(), stop_label);
        QCOMPARE(window.status(), active_status);
        QCOMPARE(window.log(), started_line(port, 115200));
        const std::shared_ptr<SerialConnection> first_conn = app.serial_conn->get();
        const std::shared_ptr<ReaderThread> first_reader = app.thread;
        QVERIFY(first_conn && first_conn->is_open());
        QVERIFY(first_reader && first_reader->is_alive());

        board.send("Bonjour, ça marche ✓\n");
        QTRY_COMPARE_WITH_TIMEOUT(window.log(), started_line(port, 115200) + "Bonjour, ça marche ✓\n", wait_ms);

        window.click(stop_label);
        QVERIFY(!app.monitoring->load());
        QVERIFY(!first_conn->is_open());
        QCOMPARE(app.serial_conn->get(), first_conn);  // kept, closed
        QCOMPARE(app.monitor_btn->text(), start_label);
        QCOMPARE(window.status(), QString("Prêt"));
        QVERIFY(window.log().endsWith(stopped_line));
        QTRY_VERIFY_WITH_TIMEOUT(!first_reader->is_alive(), wait_ms);

        // A second start works like the first, with a new connection and reader.
        QVERIFY(start_on(window, board));
        QVERIFY(app.serial_conn->get() != first_conn);
        QVERIFY(app.thread != first_reader);
        QVERIFY(window.log().endsWith(stopped_line + started_line(port, 115200)));
        board.send("encore\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith(started_line(port, 115200) + "encore\n"), wait_ms);
        window.click(stop_label);
        QVERIFY(window.dialogs().shown.isEmpty());
    }

    // A character whose bytes arrive in two reads is shown whole.
    void split_character_shown_whole()
    {
        BoardSimulator board;
        TestWindow window;
        QVERIFY(start_on(window, board));
        board.send("caf\xC3");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("caf"), wait_ms);
        QVERIFY(host_took_everything(board));
        board.send("\xA9 au lait\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("café au lait\n"), wait_ms);
        QVERIFY(!window.log().contains(QChar(0xFFFD)));
        window.click(stop_label);
    }

    // A character cut off by the stop shows as one U+FFFD, before the stop
    // line, which starts on a line of its own.
    void cut_character_at_stop()
    {
        BoardSimulator board;
        TestWindow window;
        QVERIFY(start_on(window, board));
        board.send("fin \xE2\x82");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("fin "), wait_ms);
        QVERIFY(host_took_everything(board));
        window.click(stop_label);
        QVERIFY(window.log().endsWith("fin " + QString(QChar(0xFFFD)) + "\n" + stopped_line));
    }

    // What the reader read before a stop or a pause, and has not been drained
    // yet, comes before the stop or pause line, whole and in order; a line
    // of the board left unfinished is ended, so that the program's line
    // starts on a line of its own.
    void board_text_before_the_end_line_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("stop, whole lines") << false << "un\ndeux\n" << "un\ndeux\n";
        QTest::newRow("stop, unfinished line") << false << "un\ndeux ✓" << "un\ndeux ✓\n";
        QTest::newRow("pause, whole line") << true << "trois\n" << "trois\n";
        QTest::newRow("pause, unfinished line") << true << "quatre" << "quatre\n";
    }
    void board_text_before_the_end_line()
    {
        QFETCH(bool, pause);
        QFETCH(QString, sent);
        QFETCH(QString, shown);
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, board));
        const QString before = window.log();
        board.send(sent.toStdString());
        // Read and posted by the reader (the pseudo-terminal hands a short
        // write on at once, after a moment), with no turn of the event loop:
        // nothing drained.
        const auto posted = [&] { return !app.queue->empty() && board.unread_by_host() == 0; };
        QDeadlineTimer deadline(wait_ms);
        while (!posted() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(posted());
        QCOMPARE(window.log(), before);
        if (pause)
            QVERIFY(app.pause_monitoring());
        else
            window.click(stop_label);
        const QString end_line = pause ? "--- Surveillance en pause ---\n" : stopped_line;
        QCOMPARE(window.log(), before + shown + end_line);
        app.process_queue();
        QCOMPARE(window.log(), before + shown + end_line);
    }

    // An unplugged board: one error line; the port is closed at once and the
    // board awaited (it is not listed here, so it never comes back) until a stop.
    void read_failure()
    {
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, board));
        QVERIFY(unplug_and_wait(window, board));
        QCOMPARE(window.log().count(read_error_start), 1);
        const QString error_line = window.log().section(read_error_start, 1);
        QVERIFY2(error_line.size() > 1 && error_line.endsWith("\n") && error_line.count('\n') == 1,
                 qPrintable(error_line));
        QVERIFY(app.monitoring->load());
        QCOMPARE(app.monitor_btn->text(), stop_label);
        QCOMPARE(window.status(), QString("🔄 En attente du retour de la carte..."));
        QVERIFY(!app.serial_conn->get()->is_open());
        QVERIFY(app.awaiting_board());

        window.click(stop_label);
        QVERIFY(!app.awaiting_board());
        QVERIFY(window.log().endsWith(stopped_line));
        QCOMPARE(app.monitor_btn->text(), start_label);
        QCOMPARE(window.status(), QString("Prêt"));
        QVERIFY(!app.serial_conn->get()->is_open());
        QVERIFY(window.dialogs().shown.isEmpty());
    }

    // A reader that outlived its stop's wait (its flag still true) while the
    // slot already holds the next session's connection: it fails on its own
    // closed port, and the other port's bytes stay for that port's reader.
    void late_reader_keeps_to_its_own_connection()
    {
        BoardSimulator first_board;
        BoardSimulator second_board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, first_board));
        const std::shared_ptr<SerialConnection> first_conn = app.serial_conn->get();
        const std::shared_ptr<ReaderThread> reader = app.thread;
        const std::string other_text = "octets de l'autre port\n";
        const std::shared_ptr<SerialConnection> second_conn =
            SerialConnection::open(second_board.port_path(), 115200);
        second_board.send(other_text);
        QTRY_COMPARE_WITH_TIMEOUT(second_conn->in_waiting(), other_text.size(), wait_ms);

        // A stop and a new start as the slot sees them, the reader's flag left
        // true; the new start's reader has a failure flag of its own.
        app.reader_failed = std::make_shared<std::atomic<bool>>(false);
        app.serial_conn->set(second_conn);
        first_conn->close();
        QTRY_VERIFY_WITH_TIMEOUT(!reader->is_alive(), wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(app.queue->empty() && window.log().contains(read_error_start), wait_ms);
        QVERIFY(app.monitoring->load());
        QCOMPARE(window.log(), started_line(board_port(first_board), 115200) + read_error_start
                                   + "Port is not open\n");
        QCOMPARE(second_conn->in_waiting(), other_text.size());
        QCOMPARE(second_conn->read(other_text.size()), other_text);
        window.click(stop_label);
        QVERIFY(!second_conn->is_open());
    }

    // A start whose open fails leaves the previous connection and reader in place.
    void failed_open_keeps_previous_state()
    {
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, board));
        window.click(stop_label);
        const std::shared_ptr<SerialConnection> conn = app.serial_conn->get();
        const std::shared_ptr<ReaderThread> reader = app.thread;
        const QString log = window.log();

        app.baudrate_var->set("0");
        window.click(start_label);
        QCOMPARE(window.dialogs().shown.size(), 1);
        QVERIFY(window.dialogs().shown.first().text.startsWith(
            "Impossible d'ouvrir le port " + board_port(board) + " :\n"));
        QVERIFY(!app.monitoring->load());
        QCOMPARE(app.serial_conn->get(), conn);
        QVERIFY(!conn->is_open());
        QCOMPARE(app.thread, reader);
        QCOMPARE(app.monitor_btn->text(), start_label);
        QCOMPARE(window.status(), QString("Prêt"));
        QCOMPARE(window.log(), log);
    }

    void permission_probe_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("port");  // "<board>" is the simulated board
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("text");  // of the one box, if any
        QTest::newRow("readable device") << false << "<board>" << true << QString();
        QTest::newRow("not under /dev/") << false << "Aucun port USB trouvé" << true << QString();
        QTest::newRow("windows makes no probe") << true << missing_device << true << QString();
        QTest::newRow("missing device") << false << missing_device << false
                                        << "Impossible d'accéder au port " + missing_device
                                               + " : No such file or directory";
    }
    void permission_probe()
    {
        QFETCH(bool, windows);
        QFETCH(QString, port);
        QFETCH(bool, allowed);
        QFETCH(QString, text);
        BoardSimulator board;
        port.replace("<board>", board_port(board));
        FakePlatform fake;
        fake.windows = windows;
        TestWindow window(fake);
        QCOMPARE(window.app().check_serial_permissions(port), allowed);
        if (text.isEmpty()) {
            QVERIFY(window.dialogs().shown.isEmpty());
        } else {
            QCOMPARE(window.dialogs().shown.size(), 1);
            QCOMPARE(window.dialogs().shown.first().title, QString("Erreur"));
            QCOMPARE(window.dialogs().shown.first().text, text);
        }
    }

    // A device the user may not read. Root reads anything, so as root the
    // probe runs in a child without the capabilities that override file modes.
    void permission_probe_refused()
    {
        BoardSimulator board;
        const QString port = board_port(board);
        QVERIFY(::chmod(board.port_path().c_str(), 0) == 0);
        QStringList command = {QCoreApplication::applicationFilePath(), "--probe", port};
        if (::geteuid() == 0)
            command = QStringList{"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                  "--bounding-set=-dac_override,-dac_read_search"}
                      + command;
        QProcess child;
        child.start(command.takeFirst(), command);
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        QCOMPARE(child.exitCode(), 0);
        const QString expected = "false\nErreur de permissions\n" + permission_text.arg(port) + "\n";
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(output.section(probe_marker, 1), expected);
    }

    // "Quitter" while the board streams: the port closes, the reader ends,
    // the window goes; the log, status and button are left as they were.
    void quit_while_streaming()
    {
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        window.root()->show();
        QVERIFY(start_on(window, board));
        board.start_flood();
        QTRY_VERIFY_WITH_TIMEOUT(window.log().contains("Mesure"), wait_ms);
        const std::shared_ptr<ReaderThread> reader = app.thread;
        const std::shared_ptr<SerialConnection> conn = app.serial_conn->get();
        window.click("Quitter");
        QVERIFY(!app.monitoring->load());
        QVERIFY(!conn->is_open());
        QVERIFY(!window.root()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!reader->is_alive(), wait_ms);
        QCOMPARE(app.monitor_btn->text(), stop_label);
        QCOMPARE(window.status(), active_status);
        QVERIFY(!window.log().contains(stopped_line));
#ifndef NORVIKA_UNDER_TSAN
        // The reader ends within the wait, before the close: no read fails.
        // (Under ThreadSanitizer the reader may miss the 0.5 s wait.)
        QTRY_VERIFY_WITH_TIMEOUT(app.queue->empty(), wait_ms);
        QVERIFY(!window.log().contains(read_error_start));
#endif
    }

    // The whole program on a streaming board ends with status 0 when quit or
    // closed from its title bar, even with the reader inside a read.
    void program_ends_cleanly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Quitter") << "quit";
        QTest::newRow("window closed") << "close";
        QTest::newRow("Quitter, log menu open") << "quit in menu";
        QTest::newRow("window closed, log menu open") << "close in menu";
    }
    void program_ends_cleanly()
    {
        QFETCH(QString, how);
        // The end races the reader, so a few runs give a fault more chances to show.
        for (int run = 0; run < 5; ++run) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--run-window", how});
            QVERIFY2(child.waitForFinished(120000), qPrintable(child.errorString()));
            const QByteArray errors = child.readAllStandardError();
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QVERIFY2(child.exitCode() == 0, errors.constData());
            QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"), errors.constData());
        }
    }

    // Starts and stops while the board floods the line, many of the stops
    // landing while the reader is in the middle of a pass.
    void start_stop_cycles_while_flooding()
    {
        constexpr int cycles = 200;
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        board.start_flood();
        for (int cycle = 0; cycle < cycles; ++cycle) {
            QVERIFY(start_on(window, board));
            const std::shared_ptr<SerialConnection> conn = app.serial_conn->get();
            if (cycle % 3 != 0) {
                // Stop once the reader is under way.
                const std::shared_ptr<MessageQueue> queue = app.queue;
                QTRY_VERIFY_WITH_TIMEOUT(!queue->empty(), wait_ms);
            }
            window.click(stop_label);
            QVERIFY(!app.monitoring->load());
            QVERIFY(!conn->is_open());
            QCOMPARE(app.monitor_btn->text(), start_label);
        }
        const std::shared_ptr<ReaderThread> last = app.thread;
        QTRY_VERIFY_WITH_TIMEOUT(!last->is_alive() && app.queue->empty(), wait_ms);
        const QString log = window.log();
        QCOMPARE(log.count("--- Surveillance démarrée sur "), cycles);
        QCOMPARE(log.count(stopped_line), cycles);
        QVERIFY(window.dialogs().shown.isEmpty());
        QVERIFY(board.flood_bytes() > 0);
#ifndef NORVIKA_UNDER_TSAN
        // Every reader ended within its stop's wait, so none read a closed port.
        // (Under ThreadSanitizer a reader may miss the 0.5 s wait.)
        QVERIFY(!log.contains(read_error_start));
#endif
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0)
        return run_probe(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--run-window") == 0)
        return run_window(QString::fromLocal8Bit(argv[2]));
    TestMonitoring test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_monitoring.moc"
