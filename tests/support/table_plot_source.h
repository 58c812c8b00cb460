/*
 * Keeps a vector of samples per series and finds columns, nearest samples and export rows by
 * scanning it. A test first calls add_series() and passes the index it returns to add(); add() and
 * set_left_out() announce the change through tell_changed(). The reader from rows() works on a
 * copy taken when it is made, so later additions to the table do not reach it.
 */
#pragma once
// A PlotSource over a table of samples held in memory, answering every
// question by brute force: what the window must draw, read and export,
// without the log behind it. Rows for an export are the samples grouped by
// time; a test may make the reader wait until it is cancelled.

#include "app/plot_view/plot_source.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

class TablePlotSource : public PlotSource {
public:
    struct Series {
        QString name;
        std::vector<Sample> samples;
    };

    int add_series(const QString& name)
    {
        series_.push_back({name, {}});
        return int(series_.size()) - 1;
    }
    // Appends; times in order per series.
    void add(int series, LineTime time, double value, bool tell = true)
    {
        // Passing tell as false for all but the last sample gives one announcement for a whole
        // batch.
        series_[std::size_t(series)].samples.push_back({time, value});
        if (tell)
            tell_changed();
    }
    void set_left_out(int count)
    {
        left_out_ = count;
        tell_changed();
    }
    // The export's reader waits, without reading, until it is cancelled.
    bool rows_wait_for_cancel = false;

    int series_count() const override { return int(series_.size()); }
    QString series_name(int series) const override { return series_[std::size_t(series)].name; }
    int series_left_out() const override { return left_out_; }
    std::optional<Sample> latest(int series) const override
    {
        const auto& samples = series_[std::size_t(series)].samples;
        if (samples.empty())
            return std::nullopt;
        // The last one added is the latest only because add() is given times in order.
        return samples.back();
    }
    std::optional<std::pair<LineTime, LineTime>> extent() const override
    {
        std::optional<std::pair<LineTime, LineTime>> found;
        for (const Series& series : series_)
            for (const Sample& sample : series.samples) {
                // The first sample sets both ends, so min and max below have something to compare
                // with.
                if (!found)
                    found = std::pair(sample.time, sample.time);
                found->first = std::min(found->first, sample.time);
                found->second = std::max(found->second, sample.time);
            }
        return found;
    }
    void columns(int series, LineTime from, LineTime to, int count, std::vector<Span>* out) override
    {
        // Done before the range is checked, so old contents of out never remain, even for an empty
        // range.
        out->assign(std::size_t(std::max(count, 0)), Span());
        if (count <= 0 || to <= from)
            return;
        for (const Sample& sample : series_[std::size_t(series)].samples) {
            if (sample.time < from || sample.time >= to)
                continue;
            // Leaving out the end keeps the index below count: from 0 to 100 in 4 columns, time 25
            // falls in column 1 and time 99 in column 3.
            Span& span = (*out)[std::size_t((sample.time - from) * count / (to - from))];
            span.min = span.empty() ? sample.value : std::min(span.min, sample.value);
            // min is already set here, so a max that is still NaN marks the first sample instead
            // of empty().
            span.max = std::isnan(span.max) ? sample.value : std::max(span.max, sample.value);
        }
    }
    std::optional<Sample> nearest(int series, LineTime time, LineTime from, LineTime to) override
    {
        // On a tie the sample met first stays: for time 10, samples at 8 and 12 give the one at 8.
        std::optional<Sample> best;
        for (const Sample& sample : series_[std::size_t(series)].samples)
            if (sample.time >= from && sample.time < to
                && (!best || std::llabs(sample.time - time) < std::llabs(best->time - time)))
                best = sample;
        return best;
    }
    bool exact(LineTime, LineTime) const override { return true; }
    RowReader rows(LineTime from, LineTime to) const override
    {
        // The map puts the rows in time order. Unlike in columns() and nearest(), a sample exactly
        // at the end of the range is included.
        std::map<LineTime, Row> by_time;
        for (std::size_t s = 0; s < series_.size(); ++s)
            for (const Sample& sample : series_[s].samples)
                if (sample.time >= from && sample.time <= to) {
                    Row& row = by_time[sample.time];
                    row.time = sample.time;
                    // Only cells that resize adds become NaN, so values from series already
                    // visited stay, and a series without a sample at this time keeps NaN.
                    row.values.resize(series_.size(), std::numeric_limits<double>::quiet_NaN());
                    row.values[s] = sample.value;
                }
        auto rows = std::make_shared<std::vector<Row>>();
        for (auto& [time, row] : by_time)
            rows->push_back(std::move(row));
        // Both captures are independent of this object: the rows are shared between copies of the
        // reader, and a later change of rows_wait_for_cancel does not affect it.
        return [rows, wait = rows_wait_for_cancel](const std::function<bool(const Row&)>& each,
                                                  const std::atomic<bool>& cancel, std::atomic<double>& done) {
            while (wait && !cancel.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (std::size_t i = 0; i < rows->size(); ++i) {
                if (cancel.load() || !each((*rows)[i]))
                    return false;
                // Set once the row has been accepted: with 4 rows it goes 0.25, 0.5, 0.75, 1.
                done.store(double(i + 1) / double(rows->size()));
            }
            return true;
        };
    }

private:
    std::vector<Series> series_;
    int left_out_ = 0;
};
