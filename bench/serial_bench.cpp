// End-to-end benchmarks: the production window and reader on a real
// pseudo-terminal, the benchmark writing on the board's side (the master).
//
//   norvika-bench-serial latency [markers]     write on the board side -> text in the log
//   norvika-bench-serial throughput [mb]       board -> log, 80-character lines and no break,
//                                              with the largest stall of the GUI thread
//   norvika-bench-serial startup [runs]        process start -> main window painted
//   norvika-bench-serial startup-kept [runs]   the same with nothing kept and with every
//                                              setting kept, in turns
//   norvika-bench-serial idle-cpu [seconds]    CPU time while monitoring a silent line
//
// Output: one `name value unit` line per figure.

#include "app/dialogs.h"
#include "app/log_view/log_view.h"
#include "app/startup.h"
#include "app/serial_sender_app.h"
#include "app/text_value.h"
#include "bench/bench_support.h"
#include "bench/failing_dialogs.h"
#include "support/board_simulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "norvika-bench-serial: %s\n", qPrintable(what));
    std::exit(1);
}

struct Window {
    QWidget* root = new QWidget;
    std::unique_ptr<SerialSenderApp> app;

    Window()
    {
        app = std::make_unique<SerialSenderApp>(root, Platform::production(), std::make_shared<FailingDialogs>(fail));
        root->show();
        QApplication::processEvents();
    }
    ~Window()
    {
        app->quit_app();
        app.reset();
        delete root;
    }

    void monitor(const Pty& board)
    {
        const QString port = QString::fromStdString(board.path());
        app->port_var->set(port);
        app->toggle_monitoring();
        if (!app->monitoring->load())
            fail("monitoring did not start on " + port);
    }
};

// Runs the event loop until `done` holds (checked every millisecond) or
// `limit_ms` passes; false on timeout.
bool run_until(const std::function<bool()>& done, int limit_ms)
{
    if (done())
        return true;
    QEventLoop loop;
    bool timed_out = false;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(limit_ms, Qt::PreciseTimer, &loop, [&] {
        timed_out = !done();
        loop.quit();
    });
    loop.exec();
    return !timed_out;
}

// Runs the event loop for `ms` milliseconds.
void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

void bench_latency(int markers)
{
    Pty board;
    Window window;
    window.monitor(board);
    LogView* log = window.app->text_area;
    std::vector<double> latencies;
    quint32 state = 12345;
    for (int i = 0; i < markers; ++i) {
        const QByteArray marker = QString("repère %1\n").arg(i).toUtf8();
        const qint64 expected = log->length() + QString::fromUtf8(marker).size();
        QElapsedTimer clock;
        clock.start();
        board.send(std::string_view(marker.constData(), size_t(marker.size())));
        if (!run_until([&] { return log->length() >= expected; }, 5000))
            fail(QString("marker %1 never reached the log").arg(i));
        latencies.push_back(clock.nsecsElapsed() / 1e6);
        if (!log->text().endsWith(QString::fromUtf8(marker)))
            fail(QString("marker %1 arrived altered").arg(i));
        // The next marker leaves at a time unrelated to the drain's period.
        state = state * 1664525u + 1013904223u;
        const int pause = int((state >> 16) % 100);
        run_for(pause);
    }
    print("latency_p50", percentile(latencies, 0.50), "ms");
    print("latency_p99", percentile(latencies, 0.99), "ms");
    print("latency_max", percentile(latencies, 1.0), "ms");
}

void throughput(const char* name, const std::string& stream)
{
    Pty board;
    Window window;
    window.monitor(board);
    LogView* log = window.app->text_area;
    const QString start_line = log->text();
    const QString expected_text = start_line + QString::fromStdString(stream);
    const qint64 expected = expected_text.size();

    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] {
        try {
            board.send(stream);
        } catch (const std::exception& error) {
            fail(QString("write to the board side: ") + error.what());
        }
    });
    const bool complete = run_until([&] { return log->length() >= expected; }, 600'000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double worst_stall = stalls.worst_ms();
    const double worst_busy = stalls.worst_busy_ms();
    writer.join();
    if (!complete)
        fail(QString("%1: the log holds %2 of %3 characters").arg(name).arg(log->length()).arg(expected));
    if (log->text() != expected_text)
        fail(QString("%1: the log differs from what the board sent").arg(name));

    const QByteArray prefix(name);
    print((prefix + "_throughput").constData(), stream.size() / 1e6 / seconds, "MB/s");
    print((prefix + "_largest_gui_stall").constData(), worst_stall, "ms");
    print((prefix + "_largest_gui_busy").constData(), worst_busy, "ms");
    print((prefix + "_bytes_lost").constData(), 0, "bytes");
}

void bench_throughput(int mb)
{
    const size_t bytes = size_t(mb) * 1024 * 1024;
    throughput("stream_80char_lines", lines_text(qsizetype(bytes)).toStdString());
    throughput("stream_nobreak", no_break_text(qsizetype(bytes)).toStdString());
}

double monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// The child of `startup`: the steps of the program's entry point, up to the
// first paint of the main window; prints the time since `started` (taken by
// the parent just before it started this process).
int startup_child(double started, int argc, char** argv)
{
    QApplication application(argc, argv);
    set_up_application(application);
    QTranslator qt_french;
    install_qt_french(qt_french);

    QWidget* root = make_main_window(application);
    auto app = std::make_unique<SerialSenderApp>(root);

    struct FirstPaint : QObject {
        double started;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                std::printf("%.6f\n", monotonic_seconds() - started);
                std::fflush(stdout);
                QTimer::singleShot(0, [] { QApplication::exit(0); });
            }
            return false;
        }
    } first_paint;
    first_paint.started = started;
    root->installEventFilter(&first_paint);
    root->show();
    application.exec();
    app.reset();
    return 0;
}

// One start of the probe, in ms; `config` is its XDG_CONFIG_HOME when not empty.
double one_startup(const char* self, const QString& config = {})
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!config.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", config);
        child.setProcessEnvironment(environment);
    }
    const double started = monotonic_seconds();
    child.start(self, {"startup-child", QString::number(started, 'f', 6)});
    if (!child.waitForFinished(60'000) || child.exitCode() != 0)
        fail("the start-up probe did not finish");
    bool ok = false;
    // The last line: the program prints its port list before.
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split('\n');
    const double seconds = lines.last().toDouble(&ok);
    if (!ok)
        fail("the start-up probe printed no time");
    return seconds * 1000;
}

// Starts with nothing kept and with every setting kept, in turns, so that
// the machine's load weighs on both alike.
void bench_startup_kept(int runs, const char* self)
{
    QTemporaryDir folder;
    const QString kept = folder.filePath("kept");
    const QString firmware = folder.filePath("application.bin");
    QFile(firmware).open(QIODevice::WriteOnly);
    std::vector<double> nothing;
    std::vector<double> everything;
    for (int i = 0; i < runs; ++i) {
        // A fresh folder: the run before wrote the window's size into its own.
        nothing.push_back(one_startup(self, folder.filePath(QString("nothing-%1").arg(i))));
        {
            QSettings store(kept + "/Norvika/norvika-command-serie.conf", QSettings::IniFormat);
            store.setValue("port/nom", "/dev/ttyACM0");
            store.setValue("port/id_fabricant", 0x2341);
            store.setValue("port/id_produit", 0x8057);
            store.setValue("port/numero_serie", "4E4F52564B41");
            store.setValue("baudrate", "57600");
            store.setValue("fichier_bin", firmware);
            store.setValue("journal/heures_affichees", true);
            store.setValue("fenetre/taille", QSize(900, 720));
            store.setValue("fenetre/position", QPoint(40, 30));
        }
        everything.push_back(one_startup(self, kept));
    }
    const double nothing_median = percentile(nothing, 0.5);
    const double kept_median = percentile(everything, 0.5);
    print("startup_nothing_kept_median", nothing_median, "ms");
    print("startup_settings_kept_median", kept_median, "ms");
    print("startup_settings_kept_extra", kept_median - nothing_median, "ms");
}

void bench_startup(int runs, const char* self)
{
    // Each a first start: nothing kept from the run before.
    QTemporaryDir folder;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(one_startup(self, folder.filePath(QString("config-%1").arg(i))));
    print("startup_to_window_shown_median", percentile(times, 0.5), "ms");
    print("startup_to_window_shown_worst", percentile(times, 1.0), "ms");
}

double cpu_seconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + used.tv_nsec / 1e9;
}

void bench_idle_cpu(int seconds)
{
    Pty board;
    Window window;
    window.monitor(board);
    const double cpu_before = cpu_seconds();
    const double wall_before = monotonic_seconds();
    run_for(seconds * 1000);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = monotonic_seconds() - wall_before;
    print("idle_monitoring_cpu_time", cpu * 1000, "ms");
    print("idle_monitoring_wall_time", wall, "s");
    print("idle_monitoring_cpu_share", 100 * cpu / wall, "%");
}

int usage()
{
    std::fprintf(stderr, "usage: norvika-bench-serial latency [markers] | throughput [mb] | startup [runs] | idle-cpu [seconds]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 2)
        return usage();
    const QByteArray command = argv[1];
    if (command == "startup-child" && argc > 2)
        return startup_child(std::atof(argv[2]), argc, argv);

    QApplication application(argc, argv);
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    // The pseudo-terminal throws when it cannot be made or stops taking bytes.
    try {
        if (command == "latency")
            bench_latency(count > 0 ? count : 200);
        else if (command == "throughput")
            bench_throughput(count > 0 ? count : 4);
        else if (command == "startup")
            bench_startup(count > 0 ? count : 10, argv[0]);
        else if (command == "startup-kept")
            bench_startup_kept(count > 0 ? count : 10, argv[0]);
        else if (command == "idle-cpu")
            bench_idle_cpu(count > 0 ? count : 10);
        else
            return usage();
    } catch (const std::exception& error) {
        fail(error.what());
    }
    return 0;
}
