#pragma once
// Which pages of the log hold the lines that gave values, by time: per page,
// the earliest and latest time of those lines, and whether the page starts
// with a line of its own (else its first block goes on with the last line of
// the page before). A line longer than a page is counted in every page it
// touches, so that reading the pages found for a time range reads each of
// its lines whole. 24 bytes a page.
//
// One thread at a time: the feed's.

#include "app/log_store/line_times.h"

#include <cstdint>
#include <vector>

class PlotPages {
public:
    struct Page {
        LineTime first_time = 0;
        LineTime last_time = 0;
        bool has_values = false;
        bool starts_line = true;
    };

    // A line that gave values, at `time`, lying in pages [first_page, last_page].
    void add_line(std::int64_t first_page, std::int64_t last_page, LineTime time);
    // Page `page` starts with a line of its own, or goes on with one.
    void set_starts_line(std::int64_t page, bool starts_line);

    // Runs of consecutive pages whose lines with values fall, some of them,
    // in [from, to]: [first, last] page numbers, in order.
    struct Run {
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    std::vector<Run> runs_between(LineTime from, LineTime to) const;

    std::int64_t count() const { return std::int64_t(pages_.size()); }
    const Page& page(std::int64_t index) const { return pages_[std::size_t(index)]; }
    std::size_t memory_size() const { return pages_.capacity() * sizeof(Page); }

private:
    Page& at(std::int64_t page);
    std::vector<Page> pages_;
};
