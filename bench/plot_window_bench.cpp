// The window "Courbes" over a long log: how long a frame drawn from the
// summary takes at any zoom or pan, how soon the exact samples of a zoomed
// range are drawn, and the GUI thread's longest stall meanwhile.
//
//   norvika-bench-plot-window N     N points (4 series, a line every 10 ms of
//                                   the `board` corpus, as norvika-bench-plot
//                                   appends them) through the log model, then
//                                   the production window "Courbes" on them
//                                   at 1280 × 800: frames at 40 zooms and
//                                   pans drawn from the summary (median and
//                                   longest), then 10 zooms to about 90 000
//                                   samples a series, each timed from the
//                                   zoom to the frame with the exact samples

#include "app/log_model/log_model.h"
#include "app/plot_data/plot_data.h"
#include "app/plot_view/plot_data_source.h"
#include "app/plot_view/plot_widget.h"
#include "app/plot_view/plot_window.h"
#include "bench/bench_support.h"
#include "bench/corpus.h"

#include <QApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Calls `painted` once each paint of `widget` is done.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* widget, std::function<void()> painted) : painted_(std::move(painted))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { painted_(); });
        return false;
    }

private:
    std::function<void()> painted_;
};

double ms_since(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

int run(std::uint64_t points)
{
    // 2026-12-16 08:00:00 UTC, a line every 10 ms, as norvika-bench-plot.
    constexpr LineTime start = 1'797'408'000'000;
    LogModel model;
    PlotData data(model);
    {
        auto corpus = Corpus::make("board");
        std::string buffer;
        std::size_t at = 0;
        LineTime time = start;
        const std::uint64_t lines = points / 4;
        QElapsedTimer appending;
        appending.start();
        for (std::uint64_t line = 0; line < lines; ++line) {
            if (at >= buffer.size()) {
                buffer.clear();
                at = 0;
                corpus->generate(buffer, 1 << 20);
            }
            std::size_t end = buffer.find('\n', at);
            end = end == std::string::npos ? buffer.size() : end + 1;
            model.append(QString::fromUtf8(buffer.data() + at, qsizetype(end - at)), time += 10, LineSource::board);
            at = end;
        }
        model.store().wait_for_compressor();
        print("plot_window_points_appended", double(lines) * 4, "points");
        print("plot_window_append_time", ms_since(appending) / 1e3, "s");
    }
    if (data.series().count() < 4) {
        std::fprintf(stderr, "norvika-bench-plot-window: %d series only\n", data.series().count());
        return 1;
    }

    auto source = std::make_shared<PlotDataSource>(data);
    PlotWindow window(source, PlotWindow::Asks{}, LogFileOpener{});
    window.resize(1280, 800);
    window.show();
    QApplication::processEvents();
    PlotWidget* plot = window.plot();
    plot->repaint();
    const LineTime first = *data.summary().first_time(), last = *data.summary().last_time();
    std::mt19937_64 random(7);

    // Zooms and pans over ranges too full to read back: the summary draws them.
    std::vector<double> frames, frames_cpu;
    for (int step = 0; step < 40; ++step) {
        QElapsedTimer frame;
        frame.start();
        const double cpu_before = thread_cpu_us();
        if (step % 4 == 3) {
            plot->pan(LineTime(double(plot->range().span()) * (random() % 2 ? 0.3 : -0.3)));
        } else {
            const double span_share = 0.02 + double(random() % 1000) / 1000.0 * 0.98;
            const LineTime around = first + LineTime(random() % std::uint64_t(last - first));
            plot->show_all();
            plot->zoom(span_share, around);
        }
        plot->repaint();
        frames.push_back(ms_since(frame));
        frames_cpu.push_back((thread_cpu_us() - cpu_before) / 1e3);
        if (source->exact(plot->range().from(), plot->range().to()))
            std::fprintf(stderr, "frame %d was drawn from exact samples\n", step);
    }
    print("plot_window_summary_frame_median", percentile(frames, 0.5), "ms");
    print("plot_window_summary_frame_longest", percentile(frames, 1.0), "ms");
    // The GUI thread's own time: what a busy machine does not add to.
    print("plot_window_summary_frame_cpu_longest", percentile(frames_cpu, 1.0), "ms");

    // Zooms to some 90 000 samples a series (15 minutes at 100 Hz): timed
    // from the zoom to the frame drawn from the exact samples, while a 5 ms
    // timer meters the GUI thread's longest stall (bench_support.h).
    std::vector<double> shown, stalls, busy;
    constexpr LineTime zoomed_span = 15 * 60 * 1000;
    for (int step = 0; step < 10; ++step) {
        plot->show_all();
        plot->repaint();
        QApplication::processEvents();
        const LineTime around = first + zoomed_span + LineTime(random() % std::uint64_t(last - first - 2 * zoomed_span));
        StallMeter meter;
        QEventLoop loop;
        QElapsedTimer since_zoom;
        double shown_ms = -1;
        LineTime from = 0, to = 0;
        QTimer::singleShot(20, &loop, [&] {
            since_zoom.start();
            plot->zoom(double(zoomed_span) / double(plot->range().span()), around);
            plot->repaint();
            from = plot->range().from();
            to = plot->range().to();
        });
        // The window draws again by itself once the exact samples are in:
        // the first frame it draws with them ends the wait.
        PaintWatch watch(plot, [&] {
            if (shown_ms >= 0 || !since_zoom.isValid() || !source->exact(from, to))
                return;
            shown_ms = ms_since(since_zoom);
            // A little longer, for the stalls after the frame.
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
        });
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        loop.exec();
        if (shown_ms < 0) {
            std::fprintf(stderr, "norvika-bench-plot-window: no exact samples 10 s after zoom %d\n", step);
            return 1;
        }
        shown.push_back(shown_ms);
        stalls.push_back(meter.worst_ms());
        busy.push_back(meter.worst_busy_ms());
    }
    print("plot_window_exact_shown_median", percentile(shown, 0.5), "ms");
    print("plot_window_exact_shown_longest", percentile(shown, 1.0), "ms");
    // The meter's ticks are 5 ms apart: a stall of 5 ms is none.
    print("plot_window_gui_stall_longest", percentile(stalls, 1.0), "ms");
    print("plot_window_gui_stall_longest_busy", percentile(busy, 1.0), "ms");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvika-bench-plot-window N\n");
        return 2;
    }
    return run(std::uint64_t(std::atof(argv[1])));
}
