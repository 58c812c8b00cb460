// Programming with the production window and the real bossac, against the
// tests' simulated boot loader and USB bus: how long the GUI thread is kept
// from its event loop, and how long one click takes next to bossac alone.
//
//   norvika-bench-programming run [kb]       "Programmer" on a board already in its boot
//                                            loader, image of kb KB (248, the largest
//                                            application, by default)
//   norvika-bench-programming one-click [kb] "Programmer" on the board's application, not
//                                            monitoring: the touch, the boot loader found,
//                                            the run; split against bossac run alone on
//                                            the same image
//   norvika-bench-programming taken [times]  the boot loader listed -> taken, with its
//                                            identity and without one (4 KB runs)
//   norvika-bench-programming cycles [count] one-click runs of a 16 KB image while
//                                            monitoring: every one programmed, monitoring
//                                            back each time; descriptors, threads (but
//                                            Qt's pool's), child processes and resident
//                                            memory before, halfway and after
//
// Output: one `name value unit` line per figure. bossac runs with the tests'
// bossac_answer_wait preloaded, so that a loaded machine does not fail the
// run on bossac's 100 ms read limits.

#include "app/dialogs.h"
#include "app/log_view/log_view.h"
#include "app/serial_sender_app.h"
#include "app/text_value.h"
#include "bench/bench_support.h"
#include "bench/failing_dialogs.h"
#include "bench/process_census.h"
#include "bootloader_simulator.h"
#include "flashing/process_runner.h"
#include "serial_link/serial_connection.h"
#include "simulated_usb_bus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

const QString success_status = QStringLiteral("✅ Programmation terminée");
const QString running_status = QStringLiteral("🔄 Programmation en cours...");
constexpr int run_limit_ms = 300'000;

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "norvika-bench-programming: %s\n", qPrintable(what));
    std::exit(1);
}

QByteArray image_of(int kb)
{
    QByteArray image(kb * 1024, Qt::Uninitialized);
    QRandomGenerator generator(0x5eed);
    for (char& byte : image)
        byte = static_cast<char>(generator.bounded(256));
    return image;
}

QString write_firmware(const QTemporaryDir& folder, const QByteArray& image)
{
    const QString firmware = folder.filePath("application.bin");
    QFile file(firmware);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        fail("cannot write " + firmware);
    return firmware;
}

void need_bossac()
{
    if (QStandardPaths::findExecutable("bossac").isEmpty())
        fail("bossac not found on PATH (Debian package bossa-cli)");
    qputenv("LD_PRELOAD", BOSSAC_ANSWER_WAIT);
}

// The production window; bossac from the search path, not from beside this program.
struct Window {
    QTemporaryDir folder;
    QWidget* root = new QWidget;
    std::unique_ptr<SerialSenderApp> app;

    explicit Window(std::function<std::vector<ListedPort>()> ports, bool ok_to_prompts)
    {
        Platform platform = Platform::production();
        platform.program_dir = [dir = folder.path()] { return dir; };
        if (ports)
            platform.serial_ports = std::move(ports);
        app = std::make_unique<SerialSenderApp>(root, platform, std::make_shared<FailingDialogs>(fail, ok_to_prompts));
        app->flash_limits.programming = std::chrono::minutes(5);
        root->show();
        QApplication::processEvents();
    }
    ~Window()
    {
        app.reset();
        delete root;
    }
    QString log() const { return app->text_area->text(); }
    void program(const QString& what)
    {
        app->program_arduino();
        if (!run_until([&] { return !app->programming_under_way(); }, run_limit_ms))
            fail(what + ": the run did not end");
        // The status, not the log's whole text, which grows with every run.
        if (app->status_var->get() != success_status)
            fail(what + ": the run did not succeed:\n" + log().right(2000));
    }
};

int run(int kb)
{
    need_bossac();
    const QByteArray image = image_of(kb);
    QTemporaryDir folder;
    const QString firmware = write_firmware(folder, image);

    BootloaderSimulator board({.write_protect_bootloader = true});
    Window window({}, true);
    SerialSenderApp& app = *window.app;
    app.port_var->set(QString::fromStdString(board.port_path()));
    app.bin_file_var->set(firmware);
    // A line the platform does not list: touched in vain, then programmed as selected at once.
    app.flash_limits.touch_answer = std::chrono::milliseconds(0);
    app.flash_limits.bootloader_port = std::chrono::milliseconds(0);

    // The bar's changes, to say how many reached the window.
    int bar_updates = 0;
    QObject::connect(app.progress_bar, &QProgressBar::valueChanged, [&] { ++bar_updates; });

    QElapsedTimer clock;
    const StallMeter meter;
    clock.start();
    window.program("run");
    const double run_ms = clock.nsecsElapsed() / 1e6;
    const std::vector<std::uint8_t> flash = board.flash();
    if (QByteArray(reinterpret_cast<const char*>(flash.data()) + 0x2000, image.size()) != image)
        fail("the flash does not hold the image");

    const std::string name = "programming_" + std::to_string(kb) + "kb";
    print(name + "_run", run_ms, "ms");
    print(name + "_largest_gui_stall", meter.worst_ms(), "ms");
    print(name + "_largest_gui_busy", meter.worst_busy_ms(), "ms");
    print(name + "_bar_updates", bar_updates, "count");
    return 0;
}

// bossac by itself on a boot loader of its own, with the window's command line.
double bossac_alone_ms(const QString& firmware)
{
    BootloaderSimulator board({.write_protect_bootloader = true});
    const QStringList command = {"bossac", "-i", "-d", "-U", "-e", "-w", "-v", "--offset=0x2000", "-b",
                                 firmware, "-R", "--port=" + QString::fromStdString(board.port_path())};
    QElapsedTimer clock;
    clock.start();
    const ProcessRun run = run_process(command, std::chrono::minutes(5));
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!run.succeeded() || board.reset_count() != 1)
        fail("bossac alone did not succeed:\n" + QString::fromLocal8Bit(run.standard_error.right(2000)));
    return ms;
}

// A board on the bus, the window beside it, and when each step of a click was seen.
struct OneClick {
    SimulatedUsbBus bus;
    int board;
    Window window{[this] { return bus.ports(); }, false};
    QTimer bus_clock;
    QElapsedTimer clock;
    std::optional<double> listed_ms;
    std::optional<double> taken_ms;

    explicit OneClick(SimulatedUsbBus::Board kind) : board(bus.plug(std::move(kind)))
    {
        bus_clock.setTimerType(Qt::PreciseTimer);
        QObject::connect(&bus_clock, &QTimer::timeout, [this] {
            bus.update();
            if (!listed_ms && clock.isValid() && bus.bootloader(board))
                listed_ms = clock.nsecsElapsed() / 1e6;
        });
        bus_clock.start(2);
        QObject::connect(window.app->status_var, &TextValue::changed, [this](const QString& status) {
            if (!taken_ms && clock.isValid() && status == running_status)
                taken_ms = clock.nsecsElapsed() / 1e6;
        });
        window.app->update_ports();
        window.app->port_var->set(QString::fromStdString(bus.port(board)));
    }

    // One click, to its outcome; its total time.
    double click(const QString& what)
    {
        listed_ms.reset();
        taken_ms.reset();
        clock.start();
        window.program(what);
        const double total = clock.nsecsElapsed() / 1e6;
        if (!listed_ms || !taken_ms)
            fail(what + ": the boot loader was not seen listed and taken");
        return total;
    }
};

QStringList thread_names()
{
    QStringList names;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromLocal8Bit(comm.readAll().trimmed());
    }
    return names;
}

SimulatedUsbBus::Board board_kind(bool identity_listed)
{
    SimulatedUsbBus::Board kind = SimulatedUsbBus::arduino_33_iot("A1B2C3D4");
    kind.identity_listed = identity_listed;
    kind.bootloader.write_protect_bootloader = true;
    return kind;
}

int one_click(int kb)
{
    need_bossac();
    QTemporaryDir folder;
    const QString firmware = write_firmware(folder, image_of(kb));
    const double alone = bossac_alone_ms(firmware);

    OneClick bench(board_kind(true));
    bench.window.app->bin_file_var->set(firmware);
    const StallMeter meter;
    const double total = bench.click("one-click");

    const std::string name = "one_click_" + std::to_string(kb) + "kb";
    print(name + "_total", total, "ms");
    print(name + "_click_to_bootloader_listed", *bench.listed_ms, "ms");
    print(name + "_listed_to_taken", *bench.taken_ms - *bench.listed_ms, "ms");
    print(name + "_taken_to_outcome", total - *bench.taken_ms, "ms");
    print(name + "_bossac_alone", alone, "ms");
    print(name + "_over_bossac_alone", total - alone, "ms");
    print(name + "_largest_gui_stall", meter.worst_ms(), "ms");
    print(name + "_largest_gui_busy", meter.worst_busy_ms(), "ms");
    return 0;
}

int taken(int times)
{
    need_bossac();
    QTemporaryDir folder;
    const QString firmware = write_firmware(folder, image_of(4));
    for (const bool identity_listed : {true, false}) {
        OneClick bench(board_kind(identity_listed));
        bench.window.app->bin_file_var->set(firmware);
        std::vector<double> latencies;
        for (int time = 0; time < times; ++time) {
            // Back to its application after each run: the selection follows it.
            bench.window.app->port_var->set(QString::fromStdString(bench.bus.port(bench.board)));
            bench.click("taken");
            latencies.push_back(*bench.taken_ms - *bench.listed_ms);
            if (!run_until([&] { return bench.bus.application(bench.board) != nullptr; }, 10'000))
                fail("taken: the application did not come back");
        }
        const std::string name = identity_listed ? "bootloader_taken_with_identity" : "bootloader_taken_without_identity";
        print(name + "_p50", percentile(latencies, 0.5), "ms");
        print(name + "_max", percentile(latencies, 1.0), "ms");
    }
    return 0;
}

int cycles(int count)
{
    need_bossac();
    QTemporaryDir folder;
    const QString firmware = write_firmware(folder, image_of(16));
    OneClick bench(board_kind(true));
    SerialSenderApp& app = *bench.window.app;
    app.bin_file_var->set(firmware);
    app.monitor_btn->click();
    if (!app.monitoring->load())
        fail("cycles: monitoring did not start");
    const StallMeter meter;

    // Reading the board again: its port open, no wait on. (Not from the log's text, whose copy
    // every millisecond would be the bench's own stall.)
    const auto reading = [&] {
        const std::shared_ptr<SerialConnection> conn = app.serial_conn->get();
        return app.monitoring->load() && !app.awaiting_board() && conn && conn->is_open();
    };
    // The first cycle brings Qt's and the allocator's one-time costs: counted from after it.
    int programmed = 0;
    int back = 0;
    double rss_before = 0;
    double rss_half = 0;
    int fds_before = 0;
    int threads_before = 0;
    int children_before = 0;
    QStringList names_before;
    for (int cycle = 0; cycle <= count; ++cycle) {
        if (cycle == 1) {
            fds_before = count_entries("/proc/self/fd");
            threads_before = count_own_threads();
            names_before = thread_names();
            children_before = count_children();
            rss_before = resident_mb();
        }
        if (cycle == count / 2 + 1)
            rss_half = resident_mb();
        bench.click("cycle " + QString::number(cycle));
        if (cycle > 0)
            ++programmed;
        if (!run_until(reading, 10'000))
            fail(QString("cycle %1: monitoring did not come back").arg(cycle));
        if (cycle > 0)
            ++back;
    }
    // Readers of the ended connections end within a pass; bossac's are reaped by the event loop.
    run_until([] { return false; }, 3000);
    if (count_own_threads() != threads_before)
        std::fprintf(stderr, "threads before: %s\nthreads after: %s\n", qPrintable(names_before.join(", ")),
                     qPrintable(thread_names().join(", ")));
    const double rss_after = resident_mb();
    print("one_click_cycles_programmed", programmed, "count");
    print("one_click_cycles_monitoring_back", back, "count");
    print("one_click_cycles_descriptors_left_over", count_entries("/proc/self/fd") - fds_before, "fds");
    print("one_click_cycles_threads_left_over", count_own_threads() - threads_before, "threads");
    print("one_click_cycles_children_left_over", count_children() - children_before, "processes");
    print("one_click_cycles_rss_growth_first_half", rss_half - rss_before, "MB");
    print("one_click_cycles_rss_growth_second_half", rss_after - rss_half, "MB");
    print("one_click_cycles_largest_gui_stall", meter.worst_ms(), "ms");
    print("one_click_cycles_largest_gui_busy", meter.worst_busy_ms(), "ms");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString command = argc > 1 ? QString(argv[1]) : QString("run");
    const auto number = [&](int fallback) { return argc > 2 ? std::atoi(argv[2]) : fallback; };
    if (command == "run")
        return run(number(248));
    if (command == "one-click")
        return one_click(number(248));
    if (command == "taken")
        return taken(number(10));
    if (command == "cycles")
        return cycles(number(50));
    std::fprintf(stderr, "usage: norvika-bench-programming run|one-click [kb] | taken|cycles [count]\n");
    return 2;
}
