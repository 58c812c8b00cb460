#pragma once
// What the log's benchmarks do to the production view: show it at about its
// size in the window, and append a chunk as a drain does (append, scroll to
// the end, let the widget lay out and paint), timed.

#include "app/log_view/log_view.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QElapsedTimer>

#include <memory>

// About the log's size in the 700x600 window.
inline std::unique_ptr<LogView> shown_view()
{
    auto view = std::make_unique<LogView>();
    view->resize(650, 300);
    view->show();
    QApplication::processEvents();
    return view;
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
inline Cost timed_append(LogView& view, const QString& chunk)
{
    return timed([&] {
        view.append_text(chunk);
        view.scroll_to_end();
        QApplication::processEvents();
    });
}
