// Monitoring through unplugs: the production window on a board of the
// simulated USB bus (tests/bootloader_sim), unplugged and plugged back.
//
//   norvika-bench-reconnect back [times]     board plugged back -> its port reopened, and
//                                            -> its first text in the log; with and
//                                            without a USB identity (the latter waits
//                                            the second a bare port is given)
//   norvika-bench-reconnect cycles [count]   a board printing all along, unplugged and
//                                            plugged back `count` times in one run of
//                                            monitoring: every cycle read again; file
//                                            descriptors, threads (but Qt's pool's), child
//                                            processes and resident memory before and after
//
// Output: one `name value unit` line per figure.

#include "app/dialogs.h"
#include "app/log_view/log_view.h"
#include "app/serial_sender_app.h"
#include "app/text_value.h"
#include "bench/bench_support.h"
#include "bench/failing_dialogs.h"
#include "bench/process_census.h"
#include "simulated_usb_bus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const QString awaiting_status = QStringLiteral("🔄 En attente du retour de la carte...");

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "norvika-bench-reconnect: %s\n", qPrintable(what));
    std::exit(1);
}

// The window monitoring a board of the bus.
struct WindowOnBus {
    SimulatedUsbBus& bus;
    int board;
    QWidget* root = new QWidget;
    std::unique_ptr<SerialSenderApp> app;

    WindowOnBus(SimulatedUsbBus& bus_in, int board_in) : bus(bus_in), board(board_in)
    {
        Platform platform = Platform::production();
        platform.serial_ports = [this] { return bus.ports(); };
        app = std::make_unique<SerialSenderApp>(root, platform, std::make_shared<FailingDialogs>(fail));
        root->show();
        app->update_ports();
        app->port_var->set(QString::fromStdString(bus.port(board)));
        app->toggle_monitoring();
        if (!app->monitoring->load())
            fail("monitoring did not start");
    }
    ~WindowOnBus()
    {
        app->quit_app();
        app.reset();
        delete root;
    }
    QString log() const { return app->text_area->text(); }

    // Unplugs the board and waits until the window awaits it.
    void unplug()
    {
        bus.unplug(board);
        if (!run_until([&] { return app->status_var->get() == awaiting_status; }, 10'000))
            fail("the window did not notice the unplug");
    }
};

void back(const char* name, bool identity_listed, int times)
{
    SimulatedUsbBus bus;
    SimulatedUsbBus::Board board = SimulatedUsbBus::arduino_33_iot("A1B2C3D4");
    board.identity_listed = identity_listed;
    const int number = bus.plug(board);
    WindowOnBus window(bus, number);
    std::vector<double> reopened;
    std::vector<double> reading;
    for (int time = 0; time < times; ++time) {
        window.unplug();
        // Plugged back at a moment unrelated to the watcher's looks.
        QEventLoop pause;
        QTimer::singleShot(37 * (time % 7), &pause, &QEventLoop::quit);
        pause.exec();
        const qsizetype resumes = window.log().count("Surveillance reprise");
        QElapsedTimer clock;
        clock.start();
        bus.plug_back(number);
        // Said at once: it waits on the line until the port is read.
        const std::string marker = "retour " + std::to_string(time) + "\n";
        bus.application(number)->send(marker);
        if (!run_until([&] { return window.log().count("Surveillance reprise") > resumes; }, 10'000))
            fail(QString("%1: cycle %2, the board was not reopened").arg(name).arg(time));
        reopened.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!run_until([&] { return window.log().endsWith(QString::fromStdString(marker)); }, 10'000))
            fail(QString("%1: cycle %2, the board's text did not reach the log").arg(name).arg(time));
        reading.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const std::string prefix = std::string("reconnect_") + name;
    print(prefix + "_reopened_p50", percentile(reopened, 0.5), "ms");
    print(prefix + "_reopened_max", percentile(reopened, 1.0), "ms");
    print(prefix + "_reading_again_p50", percentile(reading, 0.5), "ms");
    print(prefix + "_reading_again_max", percentile(reading, 1.0), "ms");
}

void cycles(int count)
{
    SimulatedUsbBus bus;
    const int number = bus.plug(SimulatedUsbBus::arduino_33_iot("A1B2C3D4"));
    // Warm-up: the first cycle brings Qt's and the allocator's one-time costs.
    auto window = std::make_unique<WindowOnBus>(bus, number);
    WindowOnBus& on_bus = *window;

    // The board prints a line every 20 ms while the host reads it.
    int line = 0;
    QTimer printer;
    QObject::connect(&printer, &QTimer::timeout, [&] {
        BoardSimulator* running = bus.application(number);
        if (running && !running->vanished() && running->unread_by_host() < 512)
            running->send("mesure " + std::to_string(line++) + " : température 21,5 °C\n");
    });
    printer.start(20);

    auto one_cycle = [&](int cycle) {
        on_bus.unplug();
        bus.plug_back(number);
        const QString marker = QString("cycle %1\n").arg(cycle);
        bus.application(number)->send(marker.toStdString());
        if (!run_until([&] { return on_bus.log().contains(marker); }, 10'000))
            fail(QString("cycle %1: the board was not read again").arg(cycle));
    };
    one_cycle(-1);
    // The log compresses its pages on a thread of its own, started with the
    // first full page: started before the count, as in any long session.
    on_bus.app->append_to_text(lines_text(128 * 1024));
    run_until([] { return false; }, 500);
    const int fds_before = count_entries("/proc/self/fd");
    const int threads_before = count_own_threads();
    const int children_before = count_children();
    const double rss_before = resident_mb();
    const qsizetype log_before = on_bus.app->text_area->length();

    QElapsedTimer clock;
    clock.start();
    int read_again = 0;
    double rss_half = 0;
    for (int cycle = 0; cycle < count; ++cycle) {
        one_cycle(cycle);
        ++read_again;
        if (cycle + 1 == count / 2)
            rss_half = resident_mb();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // Readers of the ended connections end within a pass; the board's threads with their simulators.
    run_until([] { return false; }, 500);
    const int fds_after = count_entries("/proc/self/fd");
    const int threads_after = count_own_threads();
    const int children_after = count_children();
    const double rss_after = resident_mb();
    const qsizetype log_after = on_bus.app->text_area->length();
    printer.stop();

    print("reconnect_cycles", count, "cycles");
    print("reconnect_cycles_read_again", read_again, "cycles");
    print("reconnect_cycles_seconds_per_cycle", seconds / count, "s");
    print("reconnect_cycles_fds_left_over", fds_after - fds_before, "fds");
    print("reconnect_cycles_threads_left_over", threads_after - threads_before, "threads");
    print("reconnect_cycles_children_left_over", children_after - children_before, "processes");
    print("reconnect_cycles_rss_growth", rss_after - rss_before, "MB");
    // Flat: the second half adds no more than the first did.
    print("reconnect_cycles_rss_growth_first_half", rss_half - rss_before, "MB");
    print("reconnect_cycles_rss_growth_second_half", rss_after - rss_half, "MB");
    print("reconnect_cycles_log_growth", double(log_after - log_before) / (1024.0 * 1024.0), "MB");
    window.reset();
}

int usage()
{
    std::fprintf(stderr, "usage: norvika-bench-reconnect back [times] | cycles [count]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 2)
        return usage();
    const QByteArray command = argv[1];
    QApplication application(argc, argv);
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    try {
        if (command == "back") {
            back("identified", true, count > 0 ? count : 20);
            back("bare", false, count > 0 ? count : 20);
        } else if (command == "cycles") {
            cycles(count > 0 ? count : 200);
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        fail(error.what());
    }
    return 0;
}
