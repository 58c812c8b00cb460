#pragma once
// What a plot keeps of each series beyond the log: per time span, the
// minimum, maximum and count of its samples, on a few levels from fine to
// coarse, made as values arrive. The samples themselves stay in the log's
// text, read back when needed (exact_samples.h).
//
// A level's spans are a fixed grid of time (`span(level)` milliseconds,
// starting at 1970-01-01 UTC); only spans that hold a sample take memory,
// 16 bytes each, kept in blocks that never move. A clock that went back
// brings a sample into a span already passed: it is merged there.
//
// A column drawn from the summary takes every span of a level that overlaps
// it, on the coarsest level whose spans are no wider than the column (the
// finest when columns are narrower): its range holds every sample in the
// column, and no sample further than one span from its edges. Minima and
// maxima are kept as floats rounded outwards, so that they still hold.
//
// One thread at a time: the feed's (the GUI thread).

#include "app/log_store/line_times.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PlotSummary {
public:
    static constexpr int level_count = 6;
    // The finest span, and the factor from a level to the next: 1 s, 8 s, 64 s, … 9 h.
    static constexpr LineTime finest_span = 1000;
    static constexpr LineTime span_factor = 8;
    static constexpr LineTime span(int level)
    {
        LineTime s = finest_span;
        for (int i = 0; i < level; ++i)
            s *= span_factor;
        return s;
    }

    // The samples of a span of time, or of a column.
    struct Range {
        double min = 0;
        double max = 0;
        std::int64_t count = 0;
        bool empty() const { return count == 0; }
        void take(const Range& other);
    };

    PlotSummary();
    ~PlotSummary();
    PlotSummary(PlotSummary&&) noexcept;
    PlotSummary& operator=(PlotSummary&&) noexcept;

    // A value of series `series` (0 to PlotSeries::max_series - 1) at `time`.
    void add(int series, LineTime time, double value);

    // Series that have had a value (their numbers are below this).
    int series_count() const { return int(series_.size()); }
    // [from, to) in milliseconds, cut into `columns` equal columns: each
    // column's range, as the top comment says. `out` gets `columns` entries.
    void columns(int series, double from, double to, int columns, std::vector<Range>& out) const;
    // The samples of the spans that overlap [from, to), on the coarsest
    // level whose spans are at most a 256th of it: those in the range, and
    // those less than one such span away.
    std::int64_t count(int series, double from, double to) const;
    // The earliest and latest time of any sample of any series.
    std::optional<LineTime> first_time() const;
    std::optional<LineTime> last_time() const;
    // The level columns of `width` milliseconds are drawn from.
    static int level_for(double width);

    // Bytes held, for the benchmarks.
    std::size_t memory_size() const;

private:
    class Level;
    struct Series;
    std::vector<std::unique_ptr<Series>> series_;
    std::optional<LineTime> first_time_;
    std::optional<LineTime> last_time_;
};
