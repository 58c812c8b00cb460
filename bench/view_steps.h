#pragma once
// What the log's benchmarks do to the production view: show it at about its
// size in the window, and append a chunk as a drain does (append to the
// model, scroll to the end, let the widget lay out and paint), timed.

#include "app/log_model/log_model.h"
#include "app/log_view/log_view.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QElapsedTimer>

#include <memory>

// A log model and the view of it, as the window pairs them; the view goes first.
struct ShownLog {
    std::shared_ptr<LogModel> model = std::make_shared<LogModel>();
    std::unique_ptr<LogView> view = std::make_unique<LogView>(model);
};

// About the log's size in the 700x600 window.
inline std::unique_ptr<ShownLog> shown_view()
{
    auto log = std::make_unique<ShownLog>();
    log->view->resize(650, 300);
    log->view->show();
    QApplication::processEvents();
    return log;
}

// What one step cost: the GUI thread's own CPU time, which does not depend
// on how busy the machine is, and the wall-clock time, which does.
struct Cost {
    double cpu_us;
    double wall_us;
};

template <typename Step>
Cost timed(Step&& step)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu_start = thread_cpu_us();
    step();
    return {thread_cpu_us() - cpu_start, timer.nsecsElapsed() / 1000.0};
}

// One chunk as a drain appends it, laid out and painted.
inline Cost timed_append(ShownLog& log, const QString& chunk)
{
    return timed([&] {
        log.model->append(chunk);
        log.view->scroll_to_end();
        QApplication::processEvents();
    });
}
