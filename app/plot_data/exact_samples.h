#pragma once
// The exact samples of a time range, read back from the log's pages: the
// pages that hold lines of that range are decompressed and their lines read
// again as the feed read them (line_values.h), the board's lines only.
//
// What crosses threads is immutable or a copy: the sealed pages
// (shared_ptr<const SealedPage>), a copy of the tail, the series' keys. The
// reading itself is a plain function, run by ExactReader (exact_reader.h)
// on a thread of its own; it looks at `cancelled` between pages and between
// slices of a page, and returns what it has when asked to stop.

#include "app/log_store/line_times.h"
#include "app/log_store/sealed_pages.h"
#include "app/plot_data/line_values.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct PlotSample {
    LineTime time = 0;
    double value = 0;
};

// What the GUI thread hands over for one read.
struct ExactRequest {
    // Samples at times in [from, to) are kept.
    LineTime from = 0;
    LineTime to = 0;
    // A series holding more than this many samples in the range ends the
    // read: `too_many` is set and nothing is kept.
    std::int64_t limit = 100'000;
    DecimalSeparator separator = DecimalSeparator::point;
    // The series' keys (line_values.h) and numbers; other labels are skipped.
    std::unordered_map<std::string, int> series;
    int series_count = 0;

    // Runs of consecutive pages to read, in the log's order. The first page
    // of a run whose `starts_line` is false begins with the end of a line of
    // the page before, which is skipped.
    struct Page {
        std::int64_t number = 0;
        std::shared_ptr<const SealedPage> page;
    };
    struct Run {
        std::vector<Page> pages;
        bool starts_line = true;
        // The run ends with the tail: its text, its blocks' times and
        // sources, copied; a last line not ended yet is left for later.
        bool with_tail = false;
        std::string tail;
        std::vector<LineTime> tail_times;
        std::vector<bool> tail_board;
    };
    std::vector<Run> runs;

    // The feed's count of lines read when this was asked: later lines come
    // to the window as the feed reads them (plot_data.h).
    std::uint64_t lines = 0;
    // Set by the asker, to tell answers apart.
    std::uint64_t generation = 0;
};

struct ExactSamples {
    LineTime from = 0;
    LineTime to = 0;
    std::uint64_t lines = 0;
    std::uint64_t generation = 0;
    // Per series number, its samples in the range in the log's order.
    std::vector<std::vector<PlotSample>> series;
    bool too_many = false;
    // Stopped by `cancelled`: what is here is partial.
    bool cancelled = false;
};

ExactSamples read_exact_samples(const ExactRequest& request, const std::atomic<bool>& cancelled);
