#pragma once
// What a plot keeps of each series beyond the log: the minimum, maximum and
// count of runs of its samples, on levels from fine to coarse, made as
// values arrive. The samples themselves stay in the log's text, read back
// when needed (exact_samples.h).
//
// The finest level holds runs of at most `run_samples` consecutive samples,
// whose times go forward and lie within `run_span` of each other (a clock
// that went back, or a pause, starts a new run): 16 bytes a run, an eighth
// of a byte a sample at a board's pace. Each level above groups eight of the
// one below. A view asks for ranges that hold many samples (it reads the
// exact ones back otherwise), so runs of this size are finer than its
// columns.
//
// A column drawn from the summary takes every run or group that overlaps it,
// the coarsest whose times lie within a column's width, and at worst a run of
// the finest level: its range holds every sample in the column, and no
// sample further than max(column width, run_span) from its edges. Minima and
// maxima are kept as floats rounded outwards, so that they still hold.
//
// One thread at a time: the feed's (the GUI thread).

#include "app/log_store/line_times.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PlotSummary {
public:
    static constexpr int run_samples = 128;
    static constexpr LineTime run_span = 16'000;
    static constexpr int group_size = 8;

    // The samples of a run, a group, or a column.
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
    // The samples of the runs and groups that overlap [from, to), the
    // coarsest whose times lie within a 256th of it: those in the range, and
    // those less than max(a 256th of it, run_span) away.
    std::int64_t count(int series, double from, double to) const;
    // The earliest and latest time of any sample of any series.
    std::optional<LineTime> first_time() const;
    std::optional<LineTime> last_time() const;

    // Bytes held, for the benchmarks.
    std::size_t memory_size() const;

private:
    class Series;
    std::vector<std::unique_ptr<Series>> series_;
    std::optional<LineTime> first_time_;
    std::optional<LineTime> last_time_;
};
