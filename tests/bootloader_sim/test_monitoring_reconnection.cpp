// Monitoring that follows the board through unplugs and resets, on the
// production window and boards of the simulated USB bus: the port closed at
// once after a read failure, the board awaited, reopened under whatever name
// it comes back with, and nothing it says after that lost; a stop during the
// wait, a different board, a board without identity; pausing and resuming.

#include "simulated_usb_bus.h"
#include "support/log_end.h"
#include "support/monitoring_steps.h"
#include "support/stdout_capture.h"
#include "support/test_window.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>

namespace {

const QString active_status = QStringLiteral("🔍 Surveillance active");
const QString awaiting_status = QStringLiteral("🔄 En attente du retour de la carte...");
const QString stopped_line = QStringLiteral("--- Surveillance arrêtée ---\n");
const QString paused_line = QStringLiteral("--- Surveillance en pause ---\n");

QString resumed_line(const std::string& port, int baud_rate)
{
    return QString("--- Surveillance reprise sur %1 (%2 bauds) ---\n").arg(QString::fromStdString(port)).arg(baud_rate);
}

QString last_name(const std::string& path)
{
    return QString::fromStdString(path.substr(path.rfind('/') + 1));
}

SimulatedUsbBus::Board arduino(const std::string& serial)
{
    return SimulatedUsbBus::arduino_33_iot(serial);
}

// The window listing the bus's ports, and how often it asked for them.
struct WindowOnBus {
    SimulatedUsbBus& bus;
    TestWindow window;
    // Counted on the port watcher's listing thread.
    std::atomic<int> looks = 0;

    explicit WindowOnBus(SimulatedUsbBus& bus_in) : bus(bus_in)
    {
        window.app().platform.serial_ports = [this] {
            ++looks;
            return bus.ports();
        };
    }
    SerialSenderApp& app() { return window.app(); }

    // Refreshes, picks the board's port and starts at `baud_rate`; true when active.
    bool start_on(int board, const QString& baud_rate = "115200")
    {
        window.click("↻ Rafraîchir");
        app().port_var->set(QString::fromStdString(bus.port(board)));
        app().baudrate_var->set(baud_rate);
        window.click(start_label);
        return app().monitoring->load() && app().serial_conn->get()->is_open();
    }

    // The reader's error line in the log and the board awaited, its port closed.
    bool awaiting()
    {
        return QTest::qWaitFor(
            [&] { return window.log().contains(read_error_start) && window.status() == awaiting_status; }, wait_ms);
    }

    // Lets the watcher look a few more times.
    bool looked_again(int times = 3)
    {
        const int before = looks;
        return QTest::qWaitFor([&] { return looks >= before + times; }, wait_ms);
    }
};

}  // namespace

class TestMonitoringReconnection : public QObject {
    Q_OBJECT
private slots:
    // The board comes back under another name when it is plugged back while
    // the host still holds its old device (a quick reset), under its own name
    // when the host had let go; either way reading resumes on it.
    void board_back_resumes_reading_data()
    {
        QTest::addColumn<bool>("quick");
        QTest::addColumn<QString>("name_back");
        QTest::newRow("plugged back at once: another name") << true << "ttyACM1";
        QTest::newRow("plugged back later: its own name") << false << "ttyACM0";
    }
    void board_back_resumes_reading()
    {
        QFETCH(bool, quick);
        QFETCH(QString, name_back);
        SimulatedUsbBus bus;
        const int board = bus.plug(arduino("A1B2C3D4"));
        WindowOnBus on_bus(bus);
        SerialSenderApp& app = on_bus.app();
        TestWindow& window = on_bus.window;
        QVERIFY(on_bus.start_on(board, "57600"));
        const std::string first_name = bus.port(board);
        bus.application(board)->send("avant\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("avant\n"), wait_ms);

        bus.unplug(board);
        if (quick) {
            // Before the window could notice: it still holds the old device.
            bus.plug_back(board);
        } else {
            QVERIFY(on_bus.awaiting());
            // The port was closed at once: the driver has freed the name.
            QVERIFY(!bus.name_held(first_name));
            QCOMPARE(app.monitor_btn->text(), stop_label);
            QVERIFY(app.monitoring->load());
            QVERIFY(app.awaiting_board());
            bus.plug_back(board);
        }
        QCOMPARE(last_name(bus.port(board)), name_back);

        StreamCapture out(1);
        QTRY_VERIFY_WITH_TIMEOUT(window.log().contains(resumed_line(bus.port(board), 57600)), wait_ms);
        QCOMPARE(window.log().count(read_error_start), 1);
        QCOMPARE(window.status(), active_status);
        QCOMPARE(app.monitor_btn->text(), stop_label);
        QVERIFY(!app.awaiting_board());
        // The menu was refreshed, printed as a refresh does, and shows the board.
        const QString name = QString::fromStdString(bus.port(board));
        QCOMPARE(out.text(), ("['" + name + "']\n").toUtf8());
        QCOMPARE(app.port_var->get(), name);
        QCOMPARE(app.port_menu->currentData().toString(), name);

        // Everything the board says from now on reaches the log, in order, after the line.
        QString said;
        for (int line = 0; line < 20; ++line) {
            const std::string text = "après " + std::to_string(line) + "\n";
            bus.application(board)->send(text);
            said += QString::fromStdString(text);
        }
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith(said), wait_ms);
        QVERIFY2(window.log().section(resumed_line(bus.port(board), 57600), 1) == said, log_end(window.log()).constData());
        // And commands go to it.
        window.click("Envoyer", 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith(QString::fromStdString(BoardSimulator::answer_to(0))), wait_ms);

        window.click(stop_label);
        QVERIFY(window.log().endsWith(stopped_line));
        // The stop closed the reopened port too.
        const std::string last = bus.port(board);
        bus.unplug(board);
        QVERIFY(!bus.name_held(last));
        QVERIFY(window.dialogs().shown.isEmpty());
    }

    // Arrêter during the wait ends it at once: idle, and the board coming
    // back later is left alone.
    void stop_during_the_wait()
    {
        SimulatedUsbBus bus;
        const int board = bus.plug(arduino("A1B2C3D4"));
        WindowOnBus on_bus(bus);
        SerialSenderApp& app = on_bus.app();
        TestWindow& window = on_bus.window;
        QVERIFY(on_bus.start_on(board));
        bus.unplug(board);
        QVERIFY(on_bus.awaiting());
        QCOMPARE(app.monitor_btn->text(), stop_label);

        window.click(stop_label);
        QVERIFY(!app.awaiting_board());
        QVERIFY(!app.monitoring->load());
        QCOMPARE(app.monitor_btn->text(), start_label);
        QCOMPARE(window.status(), QString("Prêt"));
        QVERIFY(window.log().endsWith(stopped_line));

        const int looks = on_bus.looks;
        bus.plug_back(board);
        QTest::qWait(3 * PortWatcher::look_interval.count());
        // A listing begun before the stop may still end; none begins after it.
        QVERIFY(on_bus.looks <= looks + 1);
        QVERIFY(window.log().endsWith(stopped_line));
        QVERIFY(window.dialogs().shown.isEmpty());
    }

    // Another board of the same kind appearing is not taken; the board is
    // when it comes back, beside it.
    void a_different_board_is_not_taken()
    {
        SimulatedUsbBus bus;
        const int board = bus.plug(arduino("A1B2C3D4"));
        WindowOnBus on_bus(bus);
        TestWindow& window = on_bus.window;
        QVERIFY(on_bus.start_on(board));
        bus.unplug(board);
        QVERIFY(on_bus.awaiting());

        const int stranger = bus.plug(arduino("FFEE0011"));
        // The freed name goes to the stranger.
        QCOMPARE(last_name(bus.port(stranger)), QString("ttyACM0"));
        bus.application(stranger)->send("je ne suis pas la carte\n");
        QVERIFY(on_bus.looked_again());
        QCOMPARE(window.status(), awaiting_status);
        QVERIFY(!window.log().contains("Surveillance reprise"));

        bus.plug_back(board);
        QTRY_VERIFY_WITH_TIMEOUT(window.log().contains(resumed_line(bus.port(board), 115200)), wait_ms);
        QCOMPARE(last_name(bus.port(board)), QString("ttyACM1"));
        bus.application(board)->send("c'est moi\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("c'est moi\n"), wait_ms);
        QVERIFY(!window.log().contains("je ne suis pas la carte"));
        window.click(stop_label);
    }

    // A board the platform lists without identity is known by its name: taken
    // back under it, once it has stayed without identity for a while; under
    // another name it could be anything, and is not taken.
    void a_board_without_identity_comes_back_under_its_name()
    {
        SimulatedUsbBus bus;
        SimulatedUsbBus::Board bare = arduino("A1B2C3D4");
        bare.identity_listed = false;
        const int board = bus.plug(bare);
        WindowOnBus on_bus(bus);
        TestWindow& window = on_bus.window;
        QVERIFY(on_bus.start_on(board));
        const std::string name = bus.port(board);

        // Back at once: the host still held the old device, so another name.
        bus.unplug(board);
        bus.plug_back(board);
        QVERIFY(on_bus.awaiting());
        QCOMPARE(last_name(bus.port(board)), QString("ttyACM1"));
        QVERIFY(on_bus.looked_again(8));
        QVERIFY(!window.log().contains("Surveillance reprise"));

        // Back under its own name.
        bus.unplug(board);
        QVERIFY(!bus.name_held(name));
        bus.plug_back(board);
        QCOMPARE(bus.port(board), name);
        QTRY_VERIFY_WITH_TIMEOUT(window.log().contains(resumed_line(name, 115200)), wait_ms);
        bus.application(board)->send("revenue\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("revenue\n"), wait_ms);
        window.click(stop_label);
    }

    // udev fills a new device's identity a moment after it appears: the board
    // is taken once its identity is listed, not before, and not for a stranger.
    void a_board_whose_identity_comes_late()
    {
        SimulatedUsbBus bus;
        SimulatedUsbBus::Board late = arduino("A1B2C3D4");
        late.identity_lag = std::chrono::milliseconds(600);
        const int board = bus.plug(late);
        WindowOnBus on_bus(bus);
        TestWindow& window = on_bus.window;
        QTRY_VERIFY_WITH_TIMEOUT(!bus.ports().at(0).identity.empty(), wait_ms);
        QVERIFY(on_bus.start_on(board));
        bus.unplug(board);
        QVERIFY(on_bus.awaiting());

        QElapsedTimer since_plug;
        since_plug.start();
        bus.plug_back(board);
        // Back under its own name, but bare for a while: the name alone does not make it the board.
        QCOMPARE(bus.port(board), bus.ports().at(0).name);
        QTRY_VERIFY_WITH_TIMEOUT(window.log().contains(resumed_line(bus.port(board), 115200)), wait_ms);
        QVERIFY2(since_plug.elapsed() >= late.identity_lag.count(), QByteArray::number(since_plug.elapsed()).constData());
        bus.application(board)->send("identifiée\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("identifiée\n"), wait_ms);
        window.click(stop_label);
    }

    // Pausing frees the port for another job and keeps the board; resuming
    // finds it again after its reset, whatever its name then.
    void pause_and_resume_on_the_same_board()
    {
        SimulatedUsbBus bus;
        const int board = bus.plug(arduino("A1B2C3D4"));
        WindowOnBus on_bus(bus);
        SerialSenderApp& app = on_bus.app();
        TestWindow& window = on_bus.window;
        QVERIFY(!app.pause_monitoring());
        QVERIFY(!app.resume_monitoring());
        QVERIFY(on_bus.start_on(board));
        const std::string name = bus.port(board);
        const std::shared_ptr<ReaderThread> reader = app.thread;

        QVERIFY(app.pause_monitoring());
        QVERIFY(window.log().endsWith(paused_line));
        QVERIFY(!reader->is_alive());
        QVERIFY(!app.serial_conn->get()->is_open());
        QVERIFY(!bus.name_held(name));
        QVERIFY(!app.awaiting_board());

        // The job: the board goes through its boot loader and back.
        bus.double_tap(board);
        QCOMPARE(bus.port(board), name);
        bus.unplug(board);
        bus.plug(arduino("FFEE0011"));
        bus.plug_back(board);
        QCOMPARE(last_name(bus.port(board)), QString("ttyACM1"));

        QVERIFY(app.resume_monitoring());
        QCOMPARE(window.status(), awaiting_status);
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith(resumed_line(bus.port(board), 115200)), wait_ms);
        QCOMPARE(window.status(), active_status);
        bus.application(board)->send("de retour\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("de retour\n"), wait_ms);
        QVERIFY(!app.resume_monitoring());
        window.click(stop_label);
        QVERIFY(window.log().endsWith(stopped_line));
    }

    // The board monitored turns up in its boot loader (a touch, a failed
    // run, a double tap): no application comes back from there by itself,
    // and the status line says where the board is, instead of waiting for
    // it; its application back, monitoring goes on as ever.
    void board_in_its_boot_loader_is_said()
    {
        SimulatedUsbBus bus;
        const int other = bus.plug(arduino("FFEE0011"));
        const int board = bus.plug(arduino("A1B2C3D4"));
        WindowOnBus on_bus(bus);
        TestWindow& window = on_bus.window;
        QVERIFY(on_bus.start_on(board));
        // Another board's boot loader, listed too, is not ours.
        bus.double_tap(other);

        bus.double_tap(board);
        QTRY_COMPARE_WITH_TIMEOUT(window.status(),
                                  "⚠️ Carte en mode bootloader sur " + QString::fromStdString(bus.port(board)), wait_ms);
        QVERIFY(on_bus.app().awaiting_board());
        QCOMPARE(window.app().monitor_btn->text(), stop_label);

        // Unplugged from there: waiting again.
        bus.unplug(board);
        QTRY_COMPARE_WITH_TIMEOUT(window.status(), awaiting_status, wait_ms);
        bus.plug_back(board);
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith(resumed_line(bus.port(board), 115200)), wait_ms);
        QCOMPARE(window.status(), active_status);
    }
};

QTEST_MAIN(TestMonitoringReconnection)
#include "test_monitoring_reconnection.moc"
