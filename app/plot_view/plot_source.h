#pragma once
// What the window "Courbes" reads of the plotted values, as a small
// interface: the window knows nothing of where the values come from (the
// board's lines in the log, or a test's table).
//
// Times are line times (line_times.h): milliseconds since 1970-01-01 UTC.
// Series are numbered from 0 in the order they first appeared; a series
// keeps its number. Everything here belongs to the GUI thread, except the
// RowReader that rows() returns, which runs on the export's thread.
//
// columns() answers from whatever the source has at hand (a summary of
// min and max per time span, or the exact samples once read back) and never
// waits for the disk: when it later has better, it calls the `changed`
// callback given to set_changed(), and the window draws again.

#include "app/log_store/line_times.h"

#include <QString>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

class PlotSource {
public:
    // The samples a pixel column covers: their least and greatest value;
    // both NaN when it covers none.
    struct Span {
        double min = std::numeric_limits<double>::quiet_NaN();
        double max = std::numeric_limits<double>::quiet_NaN();
        bool empty() const { return std::isnan(min); }
    };
    struct Sample {
        LineTime time = 0;
        double value = 0;
    };
    // One line's values, for an export: NaN where the line gave no value
    // for a series.
    struct Row {
        LineTime time = 0;
        std::vector<double> values;
    };
    // Calls `each` with every row whose time is in the range, in the log's
    // order, until it returns false; then returns false, as when `cancel`
    // is set. `done` tells the share of the range read so far (0 to 1).
    using RowReader = std::function<bool(const std::function<bool(const Row&)>& each,
                                         const std::atomic<bool>& cancel, std::atomic<double>& done)>;

    virtual ~PlotSource() = default;

    virtual int series_count() const = 0;
    virtual QString series_name(int series) const = 0;
    // Labels seen beyond the most series that are kept.
    virtual int series_left_out() const = 0;
    // The last sample of a series.
    virtual std::optional<Sample> latest(int series) const = 0;
    // The times of the first and last samples of any series; nothing before the first.
    virtual std::optional<std::pair<LineTime, LineTime>> extent() const = 0;

    // `count` columns of equal width over [from, to): the span of the samples
    // each covers. The window tells the range it shows, so that a source
    // may read the exact samples back for it.
    virtual void columns(int series, LineTime from, LineTime to, int count, std::vector<Span>* out) = 0;
    // The sample of a series nearest to `time` within [from, to), from the
    // best the source has at hand.
    virtual std::optional<Sample> nearest(int series, LineTime time, LineTime from, LineTime to) = 0;
    // Whether what columns() gives for [from, to) are the exact samples.
    virtual bool exact(LineTime from, LineTime to) const = 0;

    // The lines of [from, to], for a thread of its own. The reader owns what
    // it needs: it stays valid after the source is gone.
    virtual RowReader rows(LineTime from, LineTime to) const = 0;

    // Called on the GUI thread when what the source gives changed: new
    // values, new series, exact samples read back.
    void set_changed(std::function<void()> changed) { changed_ = std::move(changed); }

protected:
    void tell_changed() const
    {
        if (changed_)
            changed_();
    }

private:
    std::function<void()> changed_;
};
