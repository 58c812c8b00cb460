// The port list kept up to date: the production window, idle, on boards of
// the simulated USB bus (tests/bootloader_sim), told of each change as udev's
// monitor tells the program.
//
//   norvika-bench-ports plug [times]      a board plugged in -> its entry in the port
//                                         menu, with its identity; then unplugged -> gone
//   norvika-bench-ports idle [seconds]    the window idle, not monitoring, with the
//                                         system's own notices (udev): port listings run,
//                                         and how often the GUI thread wakes
//
// Output: one `name value unit` line per figure.

#include "app/dialogs.h"
#include "app/serial_sender_app.h"
#include "bench/bench_support.h"
#include "bench/failing_dialogs.h"
#include "bench/process_census.h"
#include "simulated_usb_bus.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "norvika-bench-ports: %s\n", qPrintable(what));
    std::exit(1);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// The bus's word, from the event loop, as udev's monitor gives it.
class BusNotices : public HotplugNotices {
public:
    BusNotices(SimulatedUsbBus& bus, std::function<void()> changed) : bus_(bus)
    {
        bus_.on_change([context = context_.get(), changed = std::move(changed)] {
            QMetaObject::invokeMethod(context, changed, Qt::QueuedConnection);
        });
    }
    ~BusNotices() override { bus_.on_change(nullptr); }
    bool listening() const override { return true; }

private:
    SimulatedUsbBus& bus_;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

struct Window {
    QWidget* root = new QWidget;
    std::unique_ptr<SerialSenderApp> app;
    std::shared_ptr<std::atomic<int>> listings = std::make_shared<std::atomic<int>>(0);

    explicit Window(Platform platform)
    {
        // Counted on the listing thread.
        platform.serial_ports = [listings = listings, list = platform.serial_ports] {
            ++*listings;
            return list();
        };
        // Nothing kept from another run changes what is measured.
        platform.settings = nullptr;
        app = std::make_unique<SerialSenderApp>(root, std::move(platform), std::make_shared<FailingDialogs>(fail));
        root->show();
        QApplication::processEvents();
    }
    ~Window()
    {
        app->quit_app();
        app.reset();
        delete root;
    }

    bool lists(const QString& port) const { return app->port_menu->findData(port) >= 0; }
};

void bench_plug(int times)
{
    SimulatedUsbBus bus;
    Platform platform = Platform::production();
    platform.serial_ports = [&bus] { return bus.ports(); };
    platform.hotplug_notices = [&bus](std::function<void()> changed) {
        return std::make_unique<BusNotices>(bus, std::move(changed));
    };
    Window window(platform);
    std::vector<double> listed_ms;
    std::vector<double> gone_ms;
    const int board = bus.plug(SimulatedUsbBus::arduino_33_iot("4E4F52564B41"));
    const auto port = [&] { return QString::fromStdString(bus.port(board)); };
    if (!run_until([&] { return window.lists(port()); }, 5000))
        fail("the board was never listed");
    for (int i = 0; i < times; ++i) {
        QElapsedTimer clock;
        clock.start();
        bus.unplug(board);
        if (!run_until([&] { return window.app->port_menu->findText("Aucun port trouvé") >= 0; }, 5000))
            fail("the unplugged board stayed listed");
        gone_ms.push_back(double(clock.nsecsElapsed()) / 1e6);

        clock.start();
        bus.plug_back(board);
        const QString name = port();
        // Listed with its identity: the entry says what the board is.
        if (!run_until([&] { return window.app->port_menu->findText(name + " — Arduino NANO 33 IoT") >= 0; }, 5000))
            fail("the plugged board was never listed with its identity");
        listed_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    print("port_listed_after_plug_median", percentile(listed_ms, 0.5), "ms");
    print("port_listed_after_plug_worst", percentile(listed_ms, 1.0), "ms");
    print("port_gone_after_unplug_median", percentile(gone_ms, 0.5), "ms");
    print("port_gone_after_unplug_worst", percentile(gone_ms, 1.0), "ms");
}

void bench_idle(int seconds)
{
    Window window(Platform::production());
    run_until([] { return false; }, 300);
    const int listings_before = *window.listings;
    std::atomic<int> awakenings = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, window.root,
                     [&awakenings] { ++awakenings; });
    const double cpu_before = thread_cpu_us();
    QElapsedTimer clock;
    clock.start();
    // Nothing but the event loop: no polling of our own.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    print("idle_port_listings", *window.listings - listings_before, "count");
    print("idle_gui_wakeups_per_second", awakenings / wall, "per_s");
    print("idle_gui_cpu_time", (thread_cpu_us() - cpu_before) / 1000, "ms");
    print("idle_hotplug_listening", window.app->live_ports->listening() ? 1 : 0, "bool");
}

int usage()
{
    std::fprintf(stderr, "usage: norvika-bench-ports plug [times] | idle [seconds]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 2)
        return usage();
    QApplication application(argc, argv);
    const QByteArray command = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    try {
        if (command == "plug")
            bench_plug(count > 0 ? count : 20);
        else if (command == "idle")
            bench_idle(count > 0 ? count : 10);
        else
            return usage();
    } catch (const std::exception& error) {
        fail(error.what());
    }
    return 0;
}
