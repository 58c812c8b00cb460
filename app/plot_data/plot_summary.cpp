/*
 * Builds a pyramid of minimum, maximum and count over each series' samples and answers range
 * questions from it. add() puts a sample in the series' newest run, then in the newest group of
 * each level above, so the levels agree after each call. columns() and count() walk down from the
 * top level through visit(), which stops at the coarsest item narrow enough and hands its range to
 * the function they pass. Times may go back, so the walk looks at the whole top level instead of
 * stopping at the first item past the range.
 */
#include "app/plot_data/plot_summary.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Floats rounded outwards: the kept range still holds the value.
float float_below(double v)
{
    float f = float(v);
    // The cast rounds to the nearest float and may land above: 0.1 becomes about 0.1000000015, so
    // the next float down is taken.
    if (double(f) > v)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

float float_above(double v)
{
    float f = float(v);
    // 0.7 becomes about 0.699999988 as a float, so it is stepped up.
    if (double(f) < v)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// Items kept in chunks that never move once full, so that growing costs no
// copy of the whole and no spare room beyond the last chunk's.
template <typename T>
class Chunked {
public:
    static constexpr std::size_t chunk_size = 1024;

    std::size_t size() const { return size_; }
    // Item 2500 is place 452 of chunk 2, which holds because each chunk but the last is full.
    T& operator[](std::size_t i) { return chunks_[i / chunk_size][i % chunk_size]; }
    const T& operator[](std::size_t i) const { return chunks_[i / chunk_size][i % chunk_size]; }
    T& push_back(const T& item)
    {
        if (chunks_.empty() || chunks_.back().size() == chunk_size) {
            chunks_.emplace_back();
            // Room for 16 at first, so that a series with few samples doesn't take a whole chunk's
            // memory.
            chunks_.back().reserve(16);
        }
        chunks_.back().push_back(item);
        ++size_;
        return chunks_.back().back();
    }
    std::size_t memory_size() const
    {
        std::size_t bytes = chunks_.capacity() * sizeof(std::vector<T>);
        for (const auto& chunk : chunks_)
            bytes += chunk.capacity() * sizeof(T);
        return bytes;
    }

private:
    std::vector<std::vector<T>> chunks_;
    std::size_t size_ = 0;
};

} // namespace

void PlotSummary::Range::take(const Range& other)
{
    if (other.empty())
        return;
    // An empty range has 0 at both ends, which would pull a range of 5 to 7 down to 0.
    if (empty()) {
        *this = other;
        return;
    }
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    count += other.count;
}

// One series' runs and the levels above them: groups_[0] gathers the runs by eight, groups_[1]
// gathers groups_[0], and so on. Item i of a level covers items 8i to 8i + 7 of the one below.
// Items are not removed, and only the last one of a level changes.
class PlotSummary::Series {
public:
    void add(LineTime time, double value)
    {
        if (!run_takes(time))
            open_run(time);
        Run& run = runs_[runs_.size() - 1];
        const LineTime first = run_first(runs_.size() - 1);
        // Extent in the upper 24 bits, count in the lower 8: a third sample 500 ms after the first
        // gives 500 << 8 | 3. run_takes() holds the difference between 0 and run_span and the
        // count at 128, so neither spills into the other.
        run.extent_count = std::uint32_t(time - first) << 8 | ((run.extent_count & 0xFF) + 1);
        widen(run.min, run.max, value);
        last_time_ = time;
        // Every level above takes the sample in its open group.
        std::size_t index = runs_.size() - 1;
        for (std::size_t level = 0; level < groups_.size(); ++level) {
            // Run 70 falls in group 8 of the first level and group 1 of the second.
            index /= group_size;
            Chunked<Group>& groups = groups_[level];
            // Starts with a count of 0, as the sample is counted below like those that follow.
            if (index == groups.size())
                groups.push_back({time, time, float_below(value), float_above(value), 0});
            Group& group = groups[index];
            // Both ends are compared, since a sample may be earlier than the group's first when
            // the clock went back.
            group.first = std::min(group.first, time);
            group.last = std::max(group.last, time);
            widen(group.min, group.max, value);
            ++group.count;
        }
        // A level on top once the top one has more than a group's worth.
        const std::size_t top = groups_.empty() ? runs_.size() : groups_.back().size();
        // Comes after the loop because add_level() builds from items that hold this sample
        // already. The ninth item brings a new level of two groups, so the top one has at most
        // eight between calls.
        if (top > std::size_t(group_size))
            add_level();
    }

    template <typename Take>
    void visit(double from, double to, double width, const Take& take) const
    {
        if (runs_.size() == 0)
            return;
        const int top = int(groups_.size());
        const std::size_t top_size = top == 0 ? runs_.size() : groups_.back().size();
        for (std::size_t i = 0; i < top_size; ++i)
            visit(top, i, from, to, width, take);
    }

    std::size_t memory_size() const
    {
        std::size_t bytes = sizeof(*this) + runs_.memory_size() + far_.size() * 64;
        for (const auto& level : groups_)
            bytes += level.memory_size();
        return bytes + groups_.capacity() * sizeof(Chunked<Group>);
    }

private:
    // 16 bytes: the first time as an offset from the chunk's base, the
    // extent in milliseconds (24 bits) and the count (8 bits).
    struct Run {
        std::uint32_t first;
        std::uint32_t extent_count;
        float min;
        float max;
    };
    // Full times here, since a group can span a pause or a clock change of a length that a run
    // cannot.
    struct Group {
        LineTime first;
        LineTime last;
        float min;
        float max;
        std::uint32_t count;
    };
    static_assert(sizeof(Run) == 16);
    static_assert(PlotSummary::run_span < (1 << 24) && PlotSummary::run_samples < 256);

    static void widen(float& min, float& max, double value)
    {
        if (value < double(min))
            min = float_below(value);
        if (value > double(max))
            max = float_above(value);
    }

    // last_time_ is still the previous sample's here: add() sets it after this check.
    bool run_takes(LineTime time) const
    {
        if (runs_.size() == 0)
            return false;
        const Run& run = runs_[runs_.size() - 1];
        return int(run.extent_count & 0xFF) < run_samples && time >= last_time_ &&
               time - run_first(runs_.size() - 1) <= run_span;
    }

    void open_run(LineTime time)
    {
        const std::size_t index = runs_.size();
        // One base for 1024 runs, 2^31 ms before the chunk's first run. That run's offset is then
        // in the middle of the 32 bits, which leaves over 24 days on either side for the chunk's
        // other runs.
        if (index % Chunked<Run>::chunk_size == 0)
            bases_.push_back(time - (LineTime(1) << 31));
        const LineTime offset = time - bases_.back();
        Run run{std::uint32_t(offset), 0, std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity()};
        // A clock set far away keeps its run's first time apart.
        if (offset < 0 || offset > LineTime(std::numeric_limits<std::uint32_t>::max())) {
            far_.emplace(index, time);
            run.first = 0;
        }
        runs_.push_back(run);
    }

    LineTime run_first(std::size_t index) const
    {
        if (!far_.empty())
            if (const auto far = far_.find(index); far != far_.end())
                return far->second;
        return bases_[index / Chunked<Run>::chunk_size] + LineTime(runs_[index].first);
    }

    // Groups the items of the present top level. The new level is pushed last, since item() finds
    // the old top through groups_.size().
    void add_level()
    {
        const std::size_t below = groups_.empty() ? runs_.size() : groups_.back().size();
        Chunked<Group> level;
        for (std::size_t i = 0; i < below; ++i) {
            const Group child = item(int(groups_.size()), i);
            if (i % group_size == 0) {
                level.push_back(child);
                continue;
            }
            Group& group = level[level.size() - 1];
            group.first = std::min(group.first, child.first);
            group.last = std::max(group.last, child.last);
            group.min = std::min(group.min, child.min);
            group.max = std::max(group.max, child.max);
            group.count += child.count;
        }
        groups_.push_back(std::move(level));
    }

    // Item `i` of `level` (0: the runs) as a group.
    Group item(int level, std::size_t i) const
    {
        if (level > 0)
            return groups_[std::size_t(level - 1)][i];
        const Run& run = runs_[i];
        const LineTime first = run_first(i);
        return {first, first + LineTime(run.extent_count >> 8), run.min, run.max, run.extent_count & 0xFF};
    }

    template <typename Take>
    void visit(int level, std::size_t i, double from, double to, double width, const Take& take) const
    {
        const Group g = item(level, i);
        // A run or group covers its milliseconds from first to last, both in.
        if (double(g.last) + 1 <= from || double(g.first) >= to)
            return;
        // A run is taken whatever its width, as nothing finer is kept here.
        if (level == 0 || double(g.last - g.first) <= width) {
            take(g.first, g.last, Range{double(g.min), double(g.max), std::int64_t(g.count)});
            return;
        }
        const std::size_t below = level == 1 ? runs_.size() : groups_[std::size_t(level - 2)].size();
        // The last group may have fewer than eight children, hence the bound by the size of the
        // level below.
        for (std::size_t child = i * group_size; child < std::min(below, (i + 1) * group_size); ++child)
            visit(level - 1, child, from, to, width, take);
    }

    Chunked<Run> runs_;
    std::vector<LineTime> bases_;
    std::map<std::size_t, LineTime> far_;
    LineTime last_time_ = 0;
    std::vector<Chunked<Group>> groups_;
};

// Defined here because unique_ptr needs the complete Series to destroy it, and the header only
// declares that class.
PlotSummary::PlotSummary() = default;
PlotSummary::~PlotSummary() = default;
PlotSummary::PlotSummary(PlotSummary&&) noexcept = default;
PlotSummary& PlotSummary::operator=(PlotSummary&&) noexcept = default;

void PlotSummary::add(int series, LineTime time, double value)
{
    Q_ASSERT(series >= 0);
    // Fills the skipped numbers too, so that no pointer is null; a series without samples hands
    // out nothing in visit().
    while (int(series_.size()) <= series)
        series_.push_back(std::make_unique<Series>());
    series_[std::size_t(series)]->add(time, value);
    first_time_ = first_time_ ? std::min(*first_time_, time) : time;
    last_time_ = last_time_ ? std::max(*last_time_, time) : time;
}

void PlotSummary::columns(int series, double from, double to, int columns, std::vector<Range>& out) const
{
    out.assign(std::size_t(std::max(0, columns)), Range{});
    // Written as !(to > from) so that a NaN bound is turned away too.
    if (columns <= 0 || !(to > from) || series < 0 || series >= series_count())
        return;
    const double width = (to - from) / columns;
    series_[std::size_t(series)]->visit(from, to, width, [&](LineTime first, LineTime last, const Range& range) {
        // Every column the run or group overlaps takes it.
        const double start = double(first);
        const double end = double(last) + 1;
        // With `from` at 0 and a width of 10, a run from 5 to 19 ends at 20 and goes to columns 0
        // and 1; one millisecond longer, it goes to column 2 as well.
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
    std::int64_t total = 0;
    // No sample is counted twice: visit() either takes an item or goes down to its children, not
    // both.
    series_[std::size_t(series)]->visit(from, to, (to - from) / 256,
                                         [&](LineTime, LineTime, const Range& range) { total += range.count; });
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
    for (const auto& s : series_)
        bytes += s->memory_size();
    return bytes;
}
