// Find in the log over a large log, as the window searches it: the log's own
// store (64 KiB pages compressed with zstd level 1 by its thread, each with
// its trigram filter) filled with board-like text (bench/corpus.h), fed to
// the search as the window feeds it, searched on the search thread while this
// thread runs an event loop as the GUI thread does.
//
//   norvika-bench-find log [GB]   GB gigabytes (10^9 bytes) of the board
//                                 corpus, with a rare message on five lines
//
// Figures, `name value unit`:
//   find_zstd1_decompress_cpu_gbps    every page decompressed on one thread
//   find_common_count_cpu_gbps        a text on most lines ("OK"), every
//                                     match counted: GB of log per second of
//                                     the search thread's CPU
//   find_common_count_vs_decompress   the two above, divided
//   find_*_first_match_ms             from the search asked (a keystroke) to
//                                     its first match shown, near the origin
//   find_*_count_s                    from the search asked to every match counted
//   find_filter_per_byte              bytes of page filters per byte of text
//   find_gui_longest_gap_ms           longest wait between two turns of this
//                                     thread's event loop while searching
//                                     (wall-clock: on a busy machine, mostly
//                                     waits for a processor)
//   find_gui_longest_busy_ms          this thread's own CPU time in its
//                                     busiest such gap
#include "bench/bench_support.h"
#include "bench/corpus.h"

#include "app/log_search/log_scan.h"
#include "app/log_search/log_search.h"
#include "app/log_find/store_feed.h"
#include "app/log_model/log_model.h"
#include "app/log_store/log_store.h"
#include "app/log_store/sealed_pages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr const char* common_text = "OK";
constexpr const char* rare_text = "surchauffe du régulateur";
constexpr int rare_lines = 5;

double process_cpu_us()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e6 + double(used.tv_nsec) / 1e3;
}

// The board corpus into `model`, in 1 MiB appends, a line of the rare
// message among them at evenly spread places.
void fill(LogModel& model, double gb)
{
    const auto total = std::size_t(gb * 1e9);
    constexpr std::size_t chunk_size = 1 << 20;
    std::unique_ptr<Corpus> corpus = Corpus::make("board");
    std::string chunk;
    int rare_written = 0;
    for (std::size_t appended = 0; appended < total;) {
        chunk.clear();
        corpus->generate(chunk, chunk_size);
        // Whole lines only, so that the rare line stands alone.
        const std::size_t cut = chunk.rfind('\n') + 1;
        std::string rest = chunk.substr(cut);
        chunk.resize(cut);
        if (rare_written < rare_lines && appended >= total * std::size_t(2 * rare_written + 1) / (2 * rare_lines)) {
            chunk += std::string("t=0 ms MSG ") + rare_text + " n°" + std::to_string(rare_written) + "\n";
            ++rare_written;
        }
        chunk += rest;
        model.append(QString::fromUtf8(chunk.data(), qsizetype(chunk.size())));
        appended += chunk.size();
    }
}

// Runs this thread's event loop until `done` (checked at each report) or 300 s,
// noting the longest wait between two of its turns.
class Loop {
public:
    explicit Loop(LogSearch& search) : search_(search)
    {
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
    }

    void run_until(const std::function<bool()>& done)
    {
        QEventLoop loop;
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        const auto connection = QObject::connect(&search_, &LogSearch::reported, &loop, [&] {
            if (done())
                loop.quit();
        });
        last_tick_.start();
        last_cpu_us_ = thread_cpu_us();
        ticker_.start();
        if (!done())
            loop.exec();
        ticker_.stop();
        QObject::disconnect(connection);
    }
    double longest_gap_ms() const { return longest_gap_ms_; }
    double longest_busy_ms() const { return longest_busy_ms_; }

private:
    void tick()
    {
        const double cpu_us = thread_cpu_us();
        longest_gap_ms_ = std::max(longest_gap_ms_, double(last_tick_.nsecsElapsed()) / 1e6);
        longest_busy_ms_ = std::max(longest_busy_ms_, (cpu_us - last_cpu_us_) / 1000);
        last_tick_.restart();
        last_cpu_us_ = cpu_us;
    }

    LogSearch& search_;
    QTimer ticker_;
    QElapsedTimer last_tick_;
    double last_cpu_us_ = 0;
    double longest_gap_ms_ = 0;
    double longest_busy_ms_ = 0;
};

int bench_log(double gb)
{
    QElapsedTimer filling;
    filling.start();
    LogModel model;
    const LogStore& store = model.store();
    fill(model, gb);
    store.wait_for_compressor();
    const double log_gb = double(store.utf8_size()) / 1e9;
    const LogStore::Counters counters = store.counters();
    print("find_log_gb", log_gb, "GB");
    print("find_log_fill_s", double(filling.nsecsElapsed()) / 1e9, "s");
    print("find_filter_per_byte", double(counters.filter_bytes) / double(store.utf8_size()), "B/B");

    double decompress_gbps = 0;
    {
        // Decompression alone, of the same pages, on this thread.
        const LogStore::Growth growth = store.growth_since(0);
        PageReader reader;
        std::string text;
        std::size_t bytes = 0;
        const double start = thread_cpu_us();
        for (const auto& page : growth.pages) {
            reader.read(*page, text);
            bytes += text.size();
        }
        decompress_gbps = double(bytes) / 1e9 / ((thread_cpu_us() - start) / 1e6);
    }
    print("find_zstd1_decompress_cpu_gbps", decompress_gbps, "GB/s");

    LogSearch search;
    StoreFeed feed(model);
    // The first Ctrl+F hands the whole log over, on the GUI thread.
    const double feed_start = thread_cpu_us();
    feed.feed(search);
    print("find_feed_whole_log_cpu_ms", (thread_cpu_us() - feed_start) / 1000, "ms");

    Loop loop(search);
    SearchReport last;
    bool found = false;
    QObject::connect(&search, &LogSearch::reported, [&](const SearchReport& report) { last = report; });
    QObject::connect(&search, &LogSearch::match_found, [&](qint64, qint64) { found = true; });

    auto measure = [&](const std::string& name, const char* text, qint64 from) {
        found = false;
        last = SearchReport{};
        QElapsedTimer timer;
        timer.start();
        const double process_start = process_cpu_us();
        const double own_start = thread_cpu_us();
        search.search(QString::fromUtf8(text), from);
        loop.run_until([&] { return found; });
        print("find_" + name + "_first_match_ms", double(timer.nsecsElapsed()) / 1e6, "ms");
        loop.run_until([&] { return last.count_complete; });
        print("find_" + name + "_count_s", double(timer.nsecsElapsed()) / 1e9, "s");
        // The search thread's CPU: the process's but this thread's.
        const double search_seconds = ((process_cpu_us() - process_start) - (thread_cpu_us() - own_start)) / 1e6;
        print("find_" + name + "_count_cpu_gbps", log_gb / search_seconds, "GB/s");
        print("find_" + name + "_count_vs_decompress", log_gb / search_seconds / decompress_gbps, "x");
        print("find_" + name + "_matches", double(last.count), "count");
    };
    measure("rare", rare_text, 0);
    // Half-way down the log: the first match is a line or two away.
    measure("common", common_text, store.length() / 2);
    print("find_gui_longest_gap_ms", loop.longest_gap_ms(), "ms");
    print("find_gui_longest_busy_ms", loop.longest_busy_ms(), "ms");

    // A drain's worth of growth handed over while a search is current.
    std::unique_ptr<Corpus> corpus = Corpus::make("board");
    std::string chunk;
    double longest_feed_us = 0;
    for (int drain = 0; drain < 200; ++drain) {
        chunk.clear();
        corpus->generate(chunk, 4096);
        model.append(QString::fromUtf8(chunk.data(), qsizetype(chunk.size())));
        const double start = thread_cpu_us();
        feed.feed(search);
        longest_feed_us = std::max(longest_feed_us, thread_cpu_us() - start);
    }
    print("find_feed_per_drain_longest_cpu_ms", longest_feed_us / 1000, "ms");
    loop.run_until([&] { return last.count_complete; });
    return last.count > 0 ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: norvika-bench-find log [gb]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2 || std::string(argv[1]) != "log")
        return usage();
    const double gb = argc > 2 ? std::atof(argv[2]) : 4;
    if (gb <= 0)
        return usage();
    return bench_log(gb);
}
