/*
 * Answers the plot's questions from exact samples when a read covers the range, and from the
 * summary otherwise. Calls to columns() drive the reading: it draws on the summary and calls
 * want_exact(), which may start a read; exact_ready() then installs the result and tells of the
 * change, so that the next columns() uses it. Values arriving during a read wait in asked_ and are
 * joined to it afterwards, and a live read keeps growing through add_to_exact(). Exports stand
 * apart: rows() prepares requests of its own and reads them slice by slice.
 */
#include "app/plot_view/plot_data_source.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The samples are in the log's order, which a clock set back leaves out of
// time order: each is looked at (a read holds at most twice exact_limit).
template <class Each>
void PlotDataSource::Exact::each_in(int series, LineTime from, LineTime to, Each each) const
{
    const auto visit = [&](const std::vector<std::vector<PlotSample>>& all) {
        if (series < 0 || series >= int(all.size()))
            return;
        for (const PlotSample& sample : all[std::size_t(series)])
            if (sample.time >= from && sample.time < to)
                each(sample);
    };
    // The read is shared and const, so values that came after it are kept in `added` and looked at
    // second.
    visit(read->series);
    visit(added);
}

PlotDataSource::PlotDataSource(PlotData& data, QObject* parent) : QObject(parent), data_(data)
{
    connect(&data_, &PlotData::series_added, this, [this](int) { tell_changed(); });
    connect(&data_, &PlotData::values_added, this, &PlotDataSource::values_added);
    connect(&data_, &PlotData::exact_ready, this, &PlotDataSource::exact_ready);
    connect(&data_, &PlotData::reset, this, &PlotDataSource::dropped);
}

int PlotDataSource::series_count() const
{
    return data_.series().count();
}

QString PlotDataSource::series_name(int series) const
{
    return data_.series().name(series);
}

int PlotDataSource::series_left_out() const
{
    // The count has 64 bits, so it is capped to fit an int instead of wrapping.
    return int(std::min<std::int64_t>(data_.series().left_out_count(), std::numeric_limits<int>::max()));
}

std::optional<PlotSource::Sample> PlotDataSource::latest(int series) const
{
    const auto& latest = data_.latest();
    if (series < 0 || series >= int(latest.size()))
        return std::nullopt;
    return Sample{latest[std::size_t(series)].time, latest[std::size_t(series)].value};
}

std::optional<std::pair<LineTime, LineTime>> PlotDataSource::extent() const
{
    const auto first = data_.summary().first_time();
    const auto last = data_.summary().last_time();
    if (!first || !last)
        return std::nullopt;
    return std::pair(*first, *last);
}

// A live read has no upper end, as new values keep being added to it.
bool PlotDataSource::covers(LineTime from, LineTime to) const
{
    return exact_ && exact_->from <= from && (exact_->live || to <= exact_->to);
}

bool PlotDataSource::exact(LineTime from, LineTime to) const
{
    return covers(from, to);
}

void PlotDataSource::want_exact(LineTime from, LineTime to, std::int64_t samples)
{
    if (covers(from, to))
        return;
    // A read under way that will cover the range is left to finish. Asking again would replace
    // asked_, and the first answer would then be ignored.
    if (asked_ && asked_->from <= from && (asked_->live || to <= asked_->to))
        return;
    // A range holding one found too full holds too many as well.
    if (samples > PlotData::exact_limit || (too_many_ && from <= too_many_->first && too_many_->second <= to)) {
        too_many_ = std::pair(from, to);
        // Zoomed out past what may be read: a read under way is no use now.
        if (asked_)
            data_.cancel_exact();
        asked_.reset();
        return;
    }
    const auto last = data_.summary().last_time();
    Asked asked;
    asked.from = from;
    // With the last sample at 5000, a range up to 5001 is live and one up to 5000 is not, since
    // its end is left out.
    asked.to = to;
    // Asked up to the end, it goes on with what comes.
    asked.live = !last || to > *last;
    if (asked.live)
        asked.to = std::numeric_limits<LineTime>::max();
    // The generation ties an answer to its request: exact_ready() ignores an answer that carries
    // another one, so replacing asked_ gives up the earlier read.
    asked.generation = data_.read_exact(from, asked.to);
    asked_ = std::move(asked);
}

void PlotDataSource::columns(int series, LineTime from, LineTime to, int count, std::vector<Span>* out)
{
    out->assign(std::size_t(std::max(count, 0)), Span());
    if (count <= 0 || to <= from || series < 0)
        return;
    if (covers(from, to)) {
        const double per_ms = double(count) / double(to - from);
        exact_->each_in(series, from, to, [&](const PlotSample& sample) {
            // 1000 ms over 100 columns is 0.1 column a millisecond, so a sample 257 ms in goes to
            // column 25. The cap catches a product that rounds up to `count`.
            const int column = std::min(count - 1, int(double(sample.time - from) * per_ms));
            Span& span = (*out)[std::size_t(column)];
            if (span.empty()) {
                span.min = span.max = sample.value;
            } else {
                span.min = std::min(span.min, sample.value);
                span.max = std::max(span.max, sample.value);
            }
        });
        return;
    }
    // A series the summary doesn't have yet leaves its spans empty.
    if (series >= data_.summary().series_count())
        return;
    data_.summary().columns(series, double(from), double(to), count, ranges_);
    for (int i = 0; i < count && i < int(ranges_.size()); ++i)
        if (!ranges_[std::size_t(i)].empty())
            (*out)[std::size_t(i)] = {ranges_[std::size_t(i)].min, ranges_[std::size_t(i)].max};
    // What the summary counts in view (a little more at each edge) says
    // whether the exact samples may be read.
    if (!covers(from, to))
        want_exact(from, to, data_.summary().count(series, double(from), double(to)));
}

std::optional<PlotSource::Sample> PlotDataSource::nearest(int series, LineTime time, LineTime from, LineTime to)
{
    if (series < 0)
        return std::nullopt;
    if (covers(from, to)) {
        std::optional<Sample> best;
        exact_->each_in(series, from, to, [&](const PlotSample& sample) {
            // Strictly nearer, so of two samples equally far away the first one looked at stays.
            if (!best || std::llabs(sample.time - time) < std::llabs(best->time - time))
                best = Sample{sample.time, sample.value};
        });
        return best;
    }
    // Too many to read back: the middle of the finest span around the time.
    if (series >= data_.summary().series_count())
        return std::nullopt;
    // A 2000th of the view, but at least one second: a view of ten hours gives 18 s, so 9 s on
    // each side of the time.
    const double half = std::max<double>(1000, double(to - from) / 2000) / 2;
    data_.summary().columns(series, double(time) - half, double(time) + half, 1, ranges_);
    if (ranges_.empty() || ranges_[0].empty())
        return std::nullopt;
    // The time returned is the one asked for, since a range doesn't tell when its values came.
    return Sample{time, (ranges_[0].min + ranges_[0].max) / 2};
}

void PlotDataSource::values_added(const PlotBatch& batch)
{
    // Kept even if the read will turn out to hold them already: exact_ready() sorts the batches by
    // their line count.
    if (asked_)
        asked_->batches.push_back(batch);
    add_to_exact(batch);
    tell_changed();
}

// Extends a live read with the values at or after its start, for new batches and for those that
// waited in asked_. Without a live read it does nothing, as a range with a fixed end lay before
// the last sample when asked for.
void PlotDataSource::add_to_exact(const PlotBatch& batch)
{
    if (!exact_ || !exact_->live)
        return;
    for (const PlotValue& value : batch.values) {
        if (value.time < exact_->from || value.series < 0)
            continue;
        auto& added = exact_->added;
        if (value.series >= int(added.size()))
            added.resize(std::size_t(value.series) + 1);
        added[std::size_t(value.series)].push_back({value.time, value.value});
        // A live read that grew past what a read may hold becomes the summary's again.
        const std::size_t read = std::size_t(value.series) < exact_->read->series.size()
                                     ? exact_->read->series[std::size_t(value.series)].size()
                                     : 0;
        if (std::int64_t(read + added[std::size_t(value.series)].size()) > 2 * PlotData::exact_limit) {
            // Drops the read for all the series, not only the one that grew. The return is needed,
            // as `added` and the loop's next step would use what was just destroyed.
            exact_.reset();
            return;
        }
    }
}

void PlotDataSource::exact_ready(const std::shared_ptr<const ExactSamples>& samples)
{
    if (!samples || !asked_ || samples->generation != asked_->generation)
        return;
    // Taken out before the outcomes are told apart, so that none leaves a finished request behind,
    // which would make want_exact() wait for an answer already given.
    Asked asked = std::move(*asked_);
    asked_.reset();
    if (samples->too_many) {
        const auto last = data_.summary().last_time();
        // A live request ends at the largest time, which an ordinary range doesn't reach. Just
        // past the last sample is stored instead, so that want_exact() recognises a wider range as
        // too full.
        too_many_ = std::pair(asked.from, asked.live && last ? *last + 1 : asked.to);
        return;
    }
    if (samples->cancelled)
        return;
    Exact exact;
    exact.from = asked.from;
    exact.to = asked.to;
    exact.live = asked.live;
    exact.read = samples;
    exact_ = std::move(exact);
    for (const PlotBatch& batch : asked.batches)
        if (batch.lines > samples->lines)
            add_to_exact(batch);
    tell_changed();
}

// What was read, asked for or found too full belongs to the data before the reset, so all three
// are forgotten before the change is told.
void PlotDataSource::dropped()
{
    exact_.reset();
    if (asked_)
        data_.cancel_exact();
    asked_.reset();
    too_many_.reset();
    tell_changed();
}

PlotSource::RowReader PlotDataSource::rows(LineTime from, LineTime to) const
{
    // Slices of time that each hold about export_slice_samples, asked for
    // here, where the data may be looked at, and read on the export's thread.
    std::int64_t total = 0;
    const PlotSummary& summary = data_.summary();
    // `to` is included here, unlike in columns(), hence the + 1 for the summary's half-open range.
    for (int series = 0; series < summary.series_count(); ++series)
        total += summary.count(series, double(from), double(to) + 1);
    const std::int64_t slices = std::clamp<std::int64_t>(total / export_slice_samples + 1, 1, 100'000);
    // Rounded up so that the slices reach the end: 0 to 999 in 3 slices gives a width of 334 and
    // starts at 0, 334 and 668.
    const LineTime width = std::max<LineTime>(1, (to + 1 - from + slices - 1) / slices);
    auto requests = std::make_shared<std::vector<ExactRequest>>();
    for (LineTime at = from; at <= to; at += width) {
        // Slices meet at half-open edges, so no time falls in two of them; the last is cut just
        // after `to`.
        ExactRequest request = data_.exact_request(at, std::min(at + width, to + 1));
        // An export wants the samples however many fall in one slice, so the limit is lifted.
        request.limit = std::numeric_limits<std::int64_t>::max();
        requests->push_back(std::move(request));
    }
    const int columns = data_.series().count();
    // Captures the requests and the column count but not `this`, so the reader touches nothing of
    // this object on the other thread.
    return [requests, columns](const std::function<bool(const Row&)>& each, const std::atomic<bool>& cancel,
                               std::atomic<double>& done) {
        Row row;
        for (std::size_t slice = 0; slice < requests->size(); ++slice) {
            const ExactSamples samples = read_exact_samples((*requests)[slice], cancel);
            if (samples.cancelled || cancel.load())
                return false;
            // The series' samples, joined by time: one row per time, a value
            // per series that has one then.
            std::vector<std::size_t> next(samples.series.size(), 0);
            // Series with times 10, 30 and 10, 20 give a row at 10 with both values, then rows at
            // 20 and 30. A row takes at most one sample from a series, so two at the same time
            // make two rows.
            for (;;) {
                LineTime time = std::numeric_limits<LineTime>::max();
                for (std::size_t s = 0; s < samples.series.size(); ++s)
                    if (next[s] < samples.series[s].size())
                        time = std::min(time, samples.series[s][next[s]].time);
                if (time == std::numeric_limits<LineTime>::max())
                    break;
                row.time = time;
                row.values.assign(std::size_t(columns), std::numeric_limits<double>::quiet_NaN());
                for (std::size_t s = 0; s < samples.series.size(); ++s)
                    if (next[s] < samples.series[s].size() && samples.series[s][next[s]].time == time) {
                        // A series numbered past the columns counted at the start has no field.
                        // Its place still moves on below, or the loop would not end.
                        if (s < row.values.size())
                            row.values[s] = samples.series[s][next[s]].value;
                        ++next[s];
                    }
                if (!each(row))
                    return false;
            }
            // Progress goes by whole slices: the first of four gives 0.25, the last 1.
            done.store(double(slice + 1) / double(requests->size()));
        }
        return true;
    };
}
