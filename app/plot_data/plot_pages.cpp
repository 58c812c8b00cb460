/*
 * Keeps a time span per page, widened as lines come in, and answers a range by scanning the pages
 * in order and merging neighbours that overlap it.
 */
#include "app/plot_data/plot_pages.h"

PlotPages::Page& PlotPages::at(std::int64_t page)
{
    // Growing may move the pages, so a reference from an earlier call does not outlast this one.
    if (std::size_t(page) >= pages_.size())
        pages_.resize(std::size_t(page) + 1);
    return pages_[std::size_t(page)];
}

void PlotPages::add_line(std::int64_t first_page, std::int64_t last_page, LineTime time)
{
    for (std::int64_t p = first_page; p <= last_page; ++p) {
        Page& page = at(p);
        // The first line sets both ends: the default 0 would otherwise count as a time.
        if (!page.has_values) {
            page.first_time = page.last_time = time;
            page.has_values = true;
        } else {
            page.first_time = std::min(page.first_time, time);
            page.last_time = std::max(page.last_time, time);
        }
    }
}

void PlotPages::set_starts_line(std::int64_t page, bool starts_line)
{
    at(page).starts_line = starts_line;
}

std::vector<PlotPages::Run> PlotPages::runs_between(LineTime from, LineTime to) const
{
    std::vector<Run> runs;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const Page& page = pages_[i];
        if (!page.has_values || page.last_time < from || page.first_time > to)
            continue;
        const auto number = std::int64_t(i);
        // Pages 3, 4 and 7 give the runs [3, 4] and [7, 7].
        if (!runs.empty() && runs.back().last == number - 1)
            runs.back().last = number;
        else
            runs.push_back({number, number});
    }
    return runs;
}
