#include "app/plot_data/plot_summary.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

LineTime floor_div(LineTime a, LineTime b)
{
    const LineTime q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Floats rounded outwards: the kept range still holds the value.
float float_below(double v)
{
    float f = float(v);
    if (double(f) > v)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

float float_above(double v)
{
    float f = float(v);
    if (double(f) < v)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

} // namespace

void PlotSummary::Range::take(const Range& other)
{
    if (other.empty())
        return;
    if (empty()) {
        *this = other;
        return;
    }
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    count += other.count;
}

// One level: its spans that hold samples, in the order of their time, in
// chunks of at most `chunk_size` that never move once full; spans passed
// that a clock gone back brought a sample into, kept apart.
class PlotSummary::Level {
public:
    static constexpr std::size_t chunk_size = 1024;

    struct Bucket {
        std::uint32_t index; // the span's number, from `base_`
        std::uint32_t count;
        float min;
        float max;
    };

    void add(LineTime span_number, double value)
    {
        if (size_ == 0)
            base_ = span_number - (LineTime(1) << 31);
        const std::uint32_t index = relative(span_number);
        if (size_ > 0) {
            Bucket& last = at(size_ - 1);
            if (last.index == index) {
                merge(last, value);
                return;
            }
            if (index < last.index) {
                add_late(index, value);
                return;
            }
        }
        if (chunks_.empty() || chunks_.back().size() == chunk_size) {
            chunks_.emplace_back();
            chunks_.back().reserve(16);
        }
        chunks_.back().push_back({index, 1, float_below(value), float_above(value)});
        ++size_;
    }

    // Calls `take(first_span, range)` for each span whose number is in [first, last].
    template <typename Take>
    void each(LineTime first, LineTime last, const Take& take) const
    {
        if (size_ == 0 || last < first)
            return;
        const std::uint32_t from = relative(first);
        const std::uint32_t to = relative(last);
        std::size_t lo = 0;
        std::size_t hi = size_;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (at(mid).index < from)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (std::size_t i = lo; i < size_ && at(i).index <= to; ++i)
            take(base_ + at(i).index, range_of(at(i)));
        for (auto it = late_.lower_bound(from); it != late_.end() && it->first <= to; ++it)
            take(base_ + it->first, range_of(it->second));
    }

    std::size_t memory_size() const
    {
        std::size_t bytes = chunks_.capacity() * sizeof(std::vector<Bucket>);
        for (const auto& chunk : chunks_)
            bytes += chunk.capacity() * sizeof(Bucket);
        // A map node: the pair and three pointers and a colour, as the library allocates it.
        return bytes + late_.size() * (sizeof(std::pair<const std::uint32_t, Bucket>) + 4 * sizeof(void*));
    }

private:
    static void merge(Bucket& bucket, double value)
    {
        bucket.count += bucket.count < std::numeric_limits<std::uint32_t>::max() ? 1 : 0;
        if (value < double(bucket.min))
            bucket.min = float_below(value);
        if (value > double(bucket.max))
            bucket.max = float_above(value);
    }

    static Range range_of(const Bucket& bucket) { return {double(bucket.min), double(bucket.max), bucket.count}; }

    std::uint32_t relative(LineTime span_number) const
    {
        return std::uint32_t(std::clamp<LineTime>(span_number - base_, 0, std::numeric_limits<std::uint32_t>::max()));
    }

    Bucket& at(std::size_t i) { return chunks_[i / chunk_size][i % chunk_size]; }
    const Bucket& at(std::size_t i) const { return chunks_[i / chunk_size][i % chunk_size]; }

    void add_late(std::uint32_t index, double value)
    {
        // A span still held in order takes the sample there.
        std::size_t lo = 0;
        std::size_t hi = size_;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (at(mid).index < index)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < size_ && at(lo).index == index) {
            merge(at(lo), value);
            return;
        }
        const auto [it, added] = late_.try_emplace(index, Bucket{index, 1, float_below(value), float_above(value)});
        if (!added)
            merge(it->second, value);
    }

    LineTime base_ = 0;
    std::size_t size_ = 0;
    std::vector<std::vector<Bucket>> chunks_;
    std::map<std::uint32_t, Bucket> late_;
};

struct PlotSummary::Series {
    std::array<Level, level_count> levels;
};

PlotSummary::PlotSummary() = default;
PlotSummary::~PlotSummary() = default;
PlotSummary::PlotSummary(PlotSummary&&) noexcept = default;
PlotSummary& PlotSummary::operator=(PlotSummary&&) noexcept = default;

void PlotSummary::add(int series, LineTime time, double value)
{
    Q_ASSERT(series >= 0);
    while (int(series_.size()) <= series)
        series_.push_back(std::make_unique<Series>());
    Series& s = *series_[std::size_t(series)];
    LineTime width = finest_span;
    for (int level = 0; level < level_count; ++level, width *= span_factor)
        s.levels[std::size_t(level)].add(floor_div(time, width), value);
    first_time_ = first_time_ ? std::min(*first_time_, time) : time;
    last_time_ = last_time_ ? std::max(*last_time_, time) : time;
}

int PlotSummary::level_for(double width)
{
    int level = 0;
    while (level + 1 < level_count && double(span(level + 1)) <= width)
        ++level;
    return level;
}

void PlotSummary::columns(int series, double from, double to, int columns, std::vector<Range>& out) const
{
    out.assign(std::size_t(std::max(0, columns)), Range{});
    if (columns <= 0 || !(to > from) || series < 0 || series >= series_count())
        return;
    const double width = (to - from) / columns;
    const int level = level_for(width);
    const LineTime s = span(level);
    const LineTime first = floor_div(LineTime(std::floor(from)), s);
    const LineTime last = floor_div(LineTime(std::ceil(to)), s);
    series_[std::size_t(series)]->levels[std::size_t(level)].each(first, last, [&](LineTime number, const Range& range) {
        const double start = double(number * s);
        const double end = start + double(s);
        if (end <= from || start >= to)
            return;
        // Every column the span overlaps takes it.
        const auto c0 = std::max<LineTime>(0, LineTime(std::floor((start - from) / width)));
        const auto c1 = std::min<LineTime>(columns - 1, LineTime(std::ceil((end - from) / width)) - 1);
        for (LineTime c = c0; c <= c1; ++c)
            out[std::size_t(c)].take(range);
    });
}

std::int64_t PlotSummary::count(int series, double from, double to) const
{
    if (!(to > from) || series < 0 || series >= series_count())
        return 0;
    // Spans of at most a 256th of the range: a few hundred looked at, and
    // at most one span counted beyond each edge.
    const int level = level_for((to - from) / 256);
    const LineTime s = span(level);
    std::int64_t total = 0;
    series_[std::size_t(series)]->levels[std::size_t(level)].each(
        floor_div(LineTime(std::floor(from)), s), floor_div(LineTime(std::ceil(to)), s),
        [&](LineTime number, const Range& range) {
            const double start = double(number * s);
            if (start + double(s) > from && start < to)
                total += range.count;
        });
    return total;
}

std::optional<LineTime> PlotSummary::first_time() const
{
    return first_time_;
}

std::optional<LineTime> PlotSummary::last_time() const
{
    return last_time_;
}

std::size_t PlotSummary::memory_size() const
{
    std::size_t bytes = series_.capacity() * sizeof(std::unique_ptr<Series>);
    for (const auto& s : series_) {
        bytes += sizeof(Series);
        for (const Level& level : s->levels)
            bytes += level.memory_size();
    }
    return bytes;
}
