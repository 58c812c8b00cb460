// The programming run against the simulated boot loader, with the real
// bossac: how long the GUI thread is kept from its event loop while the
// production window checks the tool, runs it and shows its output and
// progress.
//
//   norvika-bench-programming run [kb]   "Programmer" with an image of kb KB
//                                        (248, the largest application, by default)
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
#include "bootloader_simulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "norvika-bench-programming: %s\n", qPrintable(what));
    std::exit(1);
}

int run(int kb)
{
    if (QStandardPaths::findExecutable("bossac").isEmpty())
        fail("bossac not found on PATH (Debian package bossa-cli)");
    qputenv("LD_PRELOAD", BOSSAC_ANSWER_WAIT);

    QTemporaryDir folder;
    const QString firmware = folder.filePath("application.bin");
    QByteArray image(kb * 1024, Qt::Uninitialized);
    QRandomGenerator generator(0x5eed);
    for (char& byte : image)
        byte = static_cast<char>(generator.bounded(256));
    QFile file(firmware);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        fail("cannot write " + firmware);
    file.close();

    BootloaderSimulator board({.write_protect_bootloader = true});
    auto* root = new QWidget;
    Platform platform = Platform::production();
    // bossac from the search path, not from beside this program.
    platform.program_dir = [dir = folder.path()] { return dir; };
    auto app = std::make_unique<SerialSenderApp>(root, platform, std::make_shared<FailingDialogs>(fail, true));
    root->show();
    QApplication::processEvents();
    app->port_var->set(QString::fromStdString(board.port_path()));
    app->bin_file_var->set(firmware);
    app->flash_limits.programming = std::chrono::minutes(5);

    // The bar's changes, to say how many reached the window.
    int bar_updates = 0;
    QObject::connect(app->progress_bar, &QProgressBar::valueChanged, [&] { ++bar_updates; });

    QElapsedTimer clock;
    const StallMeter meter;
    clock.start();
    app->program_arduino();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!app->programming_under_way())
            loop.quit();
    });
    check.start(10);
    loop.exec();
    const double run_ms = clock.nsecsElapsed() / 1e6;

    if (!app->text_area->text().endsWith("✅ **Programmation réussie !**\n"))
        fail("the run did not succeed:\n" + app->text_area->text().right(2000));
    const std::vector<std::uint8_t> flash = board.flash();
    if (QByteArray(reinterpret_cast<const char*>(flash.data()) + 0x2000, image.size()) != image)
        fail("the flash does not hold the image");

    const std::string name = "programming_" + std::to_string(kb) + "kb";
    print(name + "_run", run_ms, "ms");
    print(name + "_largest_gui_stall", meter.worst_ms(), "ms");
    print(name + "_largest_gui_busy", meter.worst_busy_ms(), "ms");
    print(name + "_bar_updates", bar_updates, "count");
    app.reset();
    delete root;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString command = argc > 1 ? QString(argv[1]) : QString("run");
    if (command == "run")
        return run(argc > 2 ? std::atoi(argv[2]) : 248);
    std::fprintf(stderr, "usage: norvika-bench-programming run [kb]\n");
    return 2;
}
