// Benchmarks of the response log alone: the production LogView, shown on the
// offscreen platform at about the size it has in the window. Every measured
// append is what a drain does for one chunk: append, scroll to the end, and
// let the widget lay out and paint before the next one.
//
//   norvika-bench-log append [max_mb]   append cost into logs of 0/10/50/100 MB, and
//                                       what assistive technology's queries cost there
//   norvika-bench-log long-line [mb]    append cost onto a line without break
//   norvika-bench-log stress            2 MB of lines, 256 KB and 1 MB without break
//   norvika-bench-log memory [mb]       resident memory per byte of log text
//   norvika-bench-log large [gb]        a log of gigabytes: the operator's steps and
//                                       the whole-log operations, see bench/large_log.h
//   norvika-bench-log long-haul SOURCE GB, page-table, corpus: the storage
//                                       alone, see bench/long_haul.h
//
// Output: one `name value unit` line per figure. Append costs are the GUI
// thread's CPU time (the `_wall` figures also hold any wait for a processor).

#include "app/log_view/log_view.h"
#include "bench/bench_support.h"
#include "bench/large_log.h"
#include "bench/long_haul.h"
#include "bench/save_bench.h"
#include "bench/view_steps.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <ctime>
#include <unistd.h>

namespace {

constexpr qsizetype chunk_size = 4096;
constexpr qsizetype mb = 1024 * 1024;

void fill(ShownLog& log, qsizetype bytes, const std::function<QString(qsizetype, qint64)>& make)
{
    constexpr qsizetype piece = 256 * 1024;
    for (qsizetype done = 0; done < bytes; done += piece)
        log.model->append(make(std::min(piece, bytes - done), done / 80));
    LogView& view = *log.view;
    view.scroll_to_end();
    // Rows out of view are counted while idle; that work belongs to the fill.
    do
        QApplication::processEvents();
    while (view.counting_rows());
}

struct Costs {
    double median_us;
    double worst_us;
    double wall_median_us;
    double wall_worst_us;
};

Costs measure_appends(ShownLog& log, const std::vector<QString>& chunks)
{
    std::vector<double> cpu, wall;
    for (const QString& chunk : chunks) {
        const Cost cost = timed_append(log, chunk);
        cpu.push_back(cost.cpu_us);
        wall.push_back(cost.wall_us);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return {cpu[cpu.size() / 2], cpu.back(), wall[wall.size() / 2], wall.back()};
}

void print_costs(const QByteArray& prefix, const Costs& costs, double empty_median_us)
{
    print((prefix + "_median").constData(), costs.median_us, "us");
    print((prefix + "_worst").constData(), costs.worst_us, "us");
    print((prefix + "_vs_empty").constData(), costs.median_us / empty_median_us, "x");
    print((prefix + "_wall_median").constData(), costs.wall_median_us, "us");
    print((prefix + "_wall_worst").constData(), costs.wall_worst_us, "us");
}

std::vector<QString> line_chunks(int count)
{
    std::vector<QString> chunks;
    const QString text = lines_text(chunk_size * count, 90'000'000);
    for (int i = 0; i < count; ++i)
        chunks.push_back(text.mid(i * chunk_size, chunk_size));
    return chunks;
}

std::vector<QString> no_break_chunks(int count)
{
    std::vector<QString> chunks;
    for (int i = 0; i < count; ++i)
        chunks.push_back(no_break_text(chunk_size, 7 + i));
    return chunks;
}

// Median wall-clock time of one call of `query`, timed over batches of `batch` calls.
double query_us(int batch, const std::function<void()>& query)
{
    std::vector<double> samples;
    for (int sample = 0; sample < 21; ++sample) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < batch; ++i)
            query();
        samples.push_back(timer.nsecsElapsed() / 1000.0 / batch);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// What a screen reader asks of the log, through Qt's accessibility interface:
// the last 4 KB, the wrapped row in the middle of the log, the character count.
struct QueryCosts {
    double last_4k_us;
    double line_us;
    double count_us;
};

QueryCosts measure_queries(LogView& view)
{
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    const int count = text->characterCount();
    volatile qsizetype sink = 0;
    QueryCosts costs{};
    costs.last_4k_us = query_us(100, [&] { sink = sink + text->text(count - 4096, count).size(); });
    costs.line_us = query_us(20, [&] {
        int start = 0, end = 0;
        sink = sink + text->textAtOffset(count / 2, QAccessible::LineBoundary, &start, &end).size();
    });
    costs.count_us = query_us(10000, [&] { sink = sink + text->characterCount(); });
    return costs;
}

void print_queries(int size_mb, const QueryCosts& costs, const QueryCosts& empty)
{
    const auto name = [size_mb](const char* what, const char* suffix = "") {
        return QString("log_a11y_%1_in_%2mb%3").arg(what).arg(size_mb).arg(suffix).toUtf8();
    };
    print(name("last_4k").constData(), costs.last_4k_us, "us");
    print(name("line_at_middle").constData(), costs.line_us, "us");
    print(name("character_count").constData(), costs.count_us, "us");
    if (size_mb > 0) {
        print(name("last_4k", "_vs_empty").constData(), costs.last_4k_us / empty.last_4k_us, "x");
        print(name("line_at_middle", "_vs_empty").constData(), costs.line_us / empty.line_us, "x");
        print(name("character_count", "_vs_empty").constData(), costs.count_us / empty.count_us, "x");
    }
}

void bench_append(int max_mb)
{
    const std::vector<QString> chunks = line_chunks(200);
    double empty_median = 0;
    QueryCosts empty_queries{};
    for (int size_mb : {0, 10, 50, 100}) {
        if (size_mb > max_mb)
            break;
        auto view = shown_view();
        QElapsedTimer filling;
        filling.start();
        fill(*view, size_mb * mb, [](qsizetype bytes, qint64 first) { return lines_text(bytes, first); });
        const Costs costs = measure_appends(*view, chunks);
        if (size_mb == 0)
            empty_median = costs.median_us;
        const QByteArray prefix = QString("log_append_4k_into_%1mb").arg(size_mb).toUtf8();
        print_costs(prefix, costs, empty_median);
        print((prefix + "_fill").constData(), filling.elapsed() / 1000.0, "s");
        // The "empty" log holds the 800 KB just appended.
        const QueryCosts queries = measure_queries(*view->view);
        if (size_mb == 0)
            empty_queries = queries;
        print_queries(size_mb, queries, empty_queries);
    }
}

void bench_long_line(int line_mb)
{
    const std::vector<QString> chunks = no_break_chunks(200);
    auto empty = shown_view();
    const Costs base = measure_appends(*empty, chunks);
    empty.reset();
    print_costs("log_append_4k_nobreak_into_empty", base, base.median_us);

    auto view = shown_view();
    QElapsedTimer filling;
    filling.start();
    fill(*view, line_mb * mb, [](qsizetype bytes, qint64 first) { return no_break_text(bytes, first); });
    const Costs costs = measure_appends(*view, chunks);
    const QByteArray prefix = QString("log_append_4k_onto_%1mb_line").arg(line_mb).toUtf8();
    print_costs(prefix, costs, base.median_us);
    print((prefix + "_fill").constData(), filling.elapsed() / 1000.0, "s");
}

// The whole stream in 4 KB appends into a fresh view: total time and the
// worst single append.
void stream(const char* name, const QString& text)
{
    auto view = shown_view();
    QElapsedTimer total;
    total.start();
    Cost worst{0, 0};
    for (qsizetype at = 0; at < text.size(); at += chunk_size) {
        const Cost cost = timed_append(*view, text.mid(at, chunk_size));
        worst = {std::max(worst.cpu_us, cost.cpu_us), std::max(worst.wall_us, cost.wall_us)};
    }
    print((QByteArray(name) + "_total").constData(), total.elapsed() / 1000.0, "s");
    print((QByteArray(name) + "_worst_append").constData(), worst.cpu_us / 1000.0, "ms");
    print((QByteArray(name) + "_worst_append_wall").constData(), worst.wall_us / 1000.0, "ms");
}

void bench_stress()
{
    stream("log_2mb_80char_lines", lines_text(2 * mb));
    stream("log_256kb_nobreak", no_break_text(256 * 1024));
    stream("log_1mb_nobreak", no_break_text(mb));
}

qint64 resident_bytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

void bench_memory(int size_mb)
{
    auto view = shown_view();
    const qint64 before = resident_bytes();
    // Appended as a drain does, a chunk at a time, so that no large temporary
    // inflates the figure.
    const QString text = lines_text(chunk_size * 64);
    qint64 appended = 0;
    while (appended < size_mb * mb) {
        for (qsizetype at = 0; at < text.size(); at += chunk_size) {
            view->model->append(text.mid(at, chunk_size));
            view->view->scroll_to_end();
        }
        appended += text.size();
        QApplication::processEvents();
    }
    const qint64 after = resident_bytes();
    print("log_text", appended / double(mb), "MB");
    print("log_resident_growth", (after - before) / double(mb), "MB");
    print("log_resident_per_text_byte", double(after - before) / appended, "bytes");
}

// Fonts, glyph caches and the backing store are made on first use; that cost
// belongs to no append.
void warm_up()
{
    auto view = shown_view();
    for (const QString& chunk : line_chunks(50))
        timed_append(*view, chunk);
    for (const QString& chunk : no_break_chunks(50))
        timed_append(*view, chunk);
}

int usage()
{
    std::fprintf(stderr, "usage: norvika-bench-log append [max_mb] | long-line [mb] | stress | memory [mb] | large [gb] | save [gb] | record [mb_per_s]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (const int status = run_storage_bench(argc, argv); status >= 0)
        return status;
    if (argc < 2)
        return usage();
    const QByteArray command = argv[1];
    const int size = argc > 2 ? std::atoi(argv[2]) : 0;
    if (command != "memory")
        warm_up();
    if (command == "append")
        bench_append(size > 0 ? size : 100);
    else if (command == "long-line")
        bench_long_line(size > 0 ? size : 10);
    else if (command == "stress")
        bench_stress();
    else if (command == "memory")
        bench_memory(size > 0 ? size : 100);
    else if (command == "large")
        return bench_large_log(argc > 2 && std::atof(argv[2]) > 0 ? std::atof(argv[2]) : 4,
                               argc > 3 && std::string(argv[3]) == "times");
    else if (command == "save")
        return bench_save(argc > 2 && std::atof(argv[2]) > 0 ? std::atof(argv[2]) : 1);
    else if (command == "record")
        return bench_record(argc > 2 && std::atof(argv[2]) > 0 ? std::atof(argv[2]) : 0.4);
    else
        return usage();
    return 0;
}
