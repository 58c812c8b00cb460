#include "app/plot_data/plot_summary.h"

// Not yet: the summary keeps nothing.
struct PlotSummary::Series {};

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

PlotSummary::PlotSummary() = default;
PlotSummary::~PlotSummary() = default;
PlotSummary::PlotSummary(PlotSummary&&) noexcept = default;
PlotSummary& PlotSummary::operator=(PlotSummary&&) noexcept = default;

void PlotSummary::add(int, LineTime, double) {}

void PlotSummary::columns(int, double, double, int columns, std::vector<Range>& out) const
{
    out.assign(std::size_t(std::max(0, columns)), Range{});
}

std::int64_t PlotSummary::count(int, double, double) const
{
    return 0;
}

std::optional<LineTime> PlotSummary::first_time() const
{
    return first_time_;
}

std::optional<LineTime> PlotSummary::last_time() const
{
    return last_time_;
}

int PlotSummary::level_for(double)
{
    return 0;
}

std::size_t PlotSummary::memory_size() const
{
    return 0;
}
