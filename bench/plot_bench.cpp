// The plot's figures: what it keeps beyond the log per point, what reading
// the values adds to a drain, and what it adds to the long haul of a board's
// text. Each measured run is made in a process of its own (fork), so that
// one run's freed memory does not hide the next one's growth.
//
//   norvika-bench-plot points N     N points (4 series, a line every 10 ms:
//                                   100 Hz) of the `board` corpus appended
//                                   through the log model, each line as the
//                                   reader's read of it, without and with the
//                                   plot: memory beyond the log per point
//   norvika-bench-plot drain [MB/s] the production window's drain of `board`
//                                   text at that rate (0.4 MB/s: the serial
//                                   path's throughput), ten chunks per drain,
//                                   without and with the plot: its CPU time
//   norvika-bench-plot long-haul GB the `board` corpus, a line every 100 ms,
//                                   through the model and the view's rows as
//                                   `long-haul` appends it, without and with
//                                   the plot: memory growth per byte of text

#include "app/dialogs.h"
#include "app/log_model/log_model.h"
#include "app/log_rows/log_layout.h"
#include "app/plot_data/exact_samples.h"
#include "app/plot_data/plot_data.h"
#include "app/serial_sender_app.h"
#include "bench/bench_support.h"
#include "bench/corpus.h"
#include "bench/failing_dialogs.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double gigabyte = 1024.0 * 1024 * 1024;

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "norvika-bench-plot: %s\n", qPrintable(what));
    std::exit(1);
}

struct Memory {
    double resident = 0;
    double heap = 0;
};

Memory memory_now()
{
    Memory m;
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    m.resident = double(resident) * double(sysconf(_SC_PAGESIZE));
    const struct mallinfo2 heap = mallinfo2();
    m.heap = double(heap.uordblks) + double(heap.hblkhd);
    return m;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Runs `run` in a child process, whose figures go to standard output; false
// when it failed.
template <typename Run>
bool in_child(const Run& run)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        fail("fork impossible");
    if (child == 0) {
        run();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The board corpus line by line, each line read on its own at `period_ms`.
class BoardLines {
public:
    explicit BoardLines(LineTime period_ms) : period_(period_ms), corpus_(Corpus::make("board")) {}

    // The next line, with its '\n', and its time.
    QString next(LineTime& time)
    {
        if (at_ >= buffer_.size()) {
            buffer_.clear();
            at_ = 0;
            corpus_->generate(buffer_, 1 << 20);
        }
        std::size_t end = buffer_.find('\n', at_);
        end = end == std::string::npos ? buffer_.size() : end + 1;
        const QString line = QString::fromUtf8(buffer_.data() + at_, qsizetype(end - at_));
        bytes_ += end - at_;
        at_ = end;
        time = time_ += period_;
        return line;
    }
    std::uint64_t bytes() const { return bytes_; }

private:
    const LineTime period_;
    // 2026-12-16 08:00:00 UTC.
    LineTime time_ = 1'797'408'000'000;
    std::unique_ptr<Corpus> corpus_;
    std::string buffer_;
    std::size_t at_ = 0;
    std::uint64_t bytes_ = 0;
};

// Lines appended through the model, with the plot or not; memory from a
// quarter of the run to its end. The board's lines give 4 points each, but
// for its rare messages: both runs append the same lines.
void points_run(std::uint64_t line_count, bool with_plot)
{
    LogModel model;
    std::unique_ptr<PlotData> plot;
    std::uint64_t counted = 0;
    if (with_plot) {
        plot = std::make_unique<PlotData>(model);
        QObject::connect(plot.get(), &PlotData::values_added,
                         [&](const PlotBatch& batch) { counted += batch.values.size(); });
    }
    BoardLines lines(10);
    Memory quarter;
    std::uint64_t lines_appended = 0;
    const auto start = std::chrono::steady_clock::now();
    for (; lines_appended < line_count; ++lines_appended) {
        if (lines_appended == line_count / 4) {
            model.store().wait_for_compressor();
            quarter = memory_now();
        }
        LineTime time = 0;
        const QString line = lines.next(time);
        model.append(line, time, LineSource::board);
    }
    model.store().wait_for_compressor();
    const Memory end = memory_now();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string prefix = with_plot ? "plot_points_with_" : "plot_points_without_";
    // Points after the quarter, as the plot counts them (4 a line but for messages).
    const double later = double(line_count - line_count / 4) * 3.985;
    print(prefix + "lines", double(lines_appended), "lines");
    print(prefix + "text", double(lines.bytes()) / gigabyte, "GB");
    print(prefix + "time", seconds, "s");
    print(prefix + "heap_growth_per_point", (end.heap - quarter.heap) / later, "B");
    print(prefix + "rss_growth_per_point", (end.resident - quarter.resident) / later, "B");
    if (plot) {
        print("plot_points", double(counted), "points");
        print("plot_points_per_line", double(counted) / double(lines_appended), "points");
        print("plot_kept_per_point", double(plot->memory_size()) / double(counted), "B");
        print("plot_series", double(plot->series().count()), "series");
        // Reading a zoomed range back: about 100 000 samples a series, from the middle.
        const LineTime middle = *plot->summary().first_time() + (*plot->summary().last_time() - *plot->summary().first_time()) / 2;
        const auto asked = std::chrono::steady_clock::now();
        const double ask_cpu_start = thread_cpu_us();
        const ExactRequest request = plot->exact_request(middle, middle + 1'000'000);
        const double ask_cpu_ms = (thread_cpu_us() - ask_cpu_start) / 1e3;
        const double ask_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        const std::atomic<bool> running{false};
        const auto read_start = std::chrono::steady_clock::now();
        const double read_cpu_start = thread_cpu_us();
        const ExactSamples samples = read_exact_samples(request, running);
        const double read_cpu_ms = (thread_cpu_us() - read_cpu_start) / 1e3;
        const double read_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_start).count();
        std::size_t most = 0;
        for (const auto& s : samples.series)
            most = std::max(most, s.size());
        print("plot_exact_request_on_gui_thread", ask_ms, "ms");
        print("plot_exact_request_on_gui_thread_cpu", ask_cpu_ms, "ms");
        print("plot_exact_read_100k", read_ms, "ms");
        print("plot_exact_read_100k_cpu", read_cpu_ms, "ms");
        print("plot_exact_samples_per_series", double(most), "samples");
        std::vector<PlotSummary::Range> columns;
        const auto frame_start = std::chrono::steady_clock::now();
        for (int s = 0; s < plot->series().count(); ++s)
            plot->summary().columns(s, double(*plot->summary().first_time()), double(*plot->summary().last_time() + 1),
                                    1920, columns);
        print("plot_summary_frame_everything",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame_start).count(), "ms");
    }
}

int bench_points(std::uint64_t points)
{
    std::fprintf(stderr, "plot points: %llu points, 4 series at 100 Hz, load %s", (unsigned long long)points,
                 [] {
                     static char load[64] = "?";
                     if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
                         if (!std::fgets(load, sizeof load, f))
                             load[0] = 0;
                         std::fclose(f);
                     }
                     return load;
                 }());
    const std::uint64_t line_count = points / 4;
    bool ok = in_child([&] { points_run(line_count, false); });
    ok = in_child([&] { points_run(line_count, true); }) && ok;
    return ok ? 0 : 1;
}

// The production window's drain, as `record` measures it.
void drain_run(double mb_per_s, bool with_plot, std::vector<double>& costs)
{
    auto* root = new QWidget;
    auto app = std::make_unique<SerialSenderApp>(root, Platform::production(),
                                                  std::make_shared<FailingDialogs>([](const QString& what) { fail(what); }));
    std::unique_ptr<PlotData> plot;
    if (with_plot)
        plot = std::make_unique<PlotData>(*app->log_model);
    const std::size_t chunk_bytes = std::size_t(mb_per_s * 1e6 / 100);
    constexpr int chunks_per_drain = 10;
    constexpr int drains = 600;
    auto corpus = Corpus::make("board");
    std::string chunk;
    for (int drain = 0; drain < drains; ++drain) {
        for (int i = 0; i < chunks_per_drain; ++i) {
            chunk.clear();
            corpus->generate(chunk, chunk_bytes);
            app->queue->put(chunk);
        }
        const double before = thread_cpu_us();
        app->process_queue();
        QApplication::processEvents();
        costs.push_back((thread_cpu_us() - before) / 1e3);
    }
    if (plot && plot->series().count() < 4)
        fail("la courbe n'a pas lu les valeurs de la carte");
    plot.reset();
    app.reset();
    delete root;
}

int bench_drain(double mb_per_s)
{
    std::fprintf(stderr, "plot drain: %.2f MB/s, ten chunks per drain, 600 drains, twice each way\n", mb_per_s);
    // Alternated, twice each, so that a change of load falls on both.
    std::vector<double> without, with;
    for (int round = 0; round < 2; ++round) {
        drain_run(mb_per_s, false, without);
        drain_run(mb_per_s, true, with);
    }
    const double without_median = percentile(without, 0.5), with_median = percentile(with, 0.5);
    const double without_p99 = percentile(without, 0.99), with_p99 = percentile(with, 0.99);
    print("plot_drain_cpu_median_without", without_median, "ms");
    print("plot_drain_cpu_median_with", with_median, "ms");
    print("plot_drain_cpu_p99_without", without_p99, "ms");
    print("plot_drain_cpu_p99_with", with_p99, "ms");
    print("plot_drain_added_median", with_median - without_median, "ms");
    print("plot_drain_added_p99", with_p99 - without_p99, "ms");
    return 0;
}

void long_haul_run(double gigabytes, bool with_plot)
{
    LogModel model;
    LogLayout layout(model.store());
    layout.set_format(QApplication::font(), 600);
    QObject::connect(&model, &LogModel::appended, [&](qint64 first_block, qint64) { layout.text_appended(first_block); });
    std::unique_ptr<PlotData> plot;
    if (with_plot)
        plot = std::make_unique<PlotData>(model);
    BoardLines lines(100);
    const auto total = std::uint64_t(gigabytes * gigabyte);
    Memory quarter;
    double quarter_text = 0;
    bool quarter_taken = false;
    while (lines.bytes() < total) {
        LineTime time = 0;
        const QString line = lines.next(time);
        model.append(line, time, LineSource::board);
        if (!quarter_taken && lines.bytes() >= total / 4) {
            model.store().wait_for_compressor();
            layout.count_all();
            quarter = memory_now();
            quarter_text = double(model.store().utf8_size());
            quarter_taken = true;
        }
    }
    model.store().wait_for_compressor();
    layout.count_all();
    const Memory end = memory_now();
    const double text = double(model.store().utf8_size()) - quarter_text;
    const std::string prefix = with_plot ? "plot_long_haul_board_with_" : "plot_long_haul_board_without_";
    print(prefix + "rss_growth_per_byte", (end.resident - quarter.resident) / text, "B/B");
    print(prefix + "heap_growth_per_byte", (end.heap - quarter.heap) / text, "B/B");
    if (plot)
        print("plot_long_haul_board_kept_per_byte", double(plot->memory_size()) / double(model.store().utf8_size()), "B/B");
}

int bench_long_haul(double gigabytes)
{
    std::fprintf(stderr, "plot long-haul: %.2f GB of the board corpus, a line every 100 ms\n", gigabytes);
    bool ok = in_child([&] { long_haul_run(gigabytes, false); });
    ok = in_child([&] { long_haul_run(gigabytes, true); }) && ok;
    return ok ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: norvika-bench-plot points N | drain [MB/s] | long-haul GB\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "points" && argc == 3)
        return bench_points(std::uint64_t(std::atof(argv[2])));
    if (command == "drain")
        return bench_drain(argc >= 3 ? std::atof(argv[2]) : 0.4);
    if (command == "long-haul" && argc == 3)
        return bench_long_haul(std::atof(argv[2]));
    return usage();
}
