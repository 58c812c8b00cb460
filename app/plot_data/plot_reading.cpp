/*
 * Turns each board line into series numbers, summary entries and latest values, and records the
 * line's pages once when at least one value was kept.
 */
#include "app/plot_data/plot_reading.h"

void PlotReading::read_line(std::string_view line, LineTime time, bool board, std::int64_t first_page,
                            std::int64_t last_page, std::vector<PlotValue>* kept)
{
    ++lines;
    if (!board)
        return;
    read_line_values(line, separator, values_);
    bool any = false;
    for (const LineValue& value : values_) {
        const int s = series.find_or_add(value);
        if (s == PlotSeries::left_out)
            continue;
        any = true;
        summary.add(s, time, value.value);
        // Series numbers start at 0, so the number itself is the place in `latest`.
        if (s >= int(latest.size()))
            latest.resize(std::size_t(s) + 1);
        latest[std::size_t(s)] = {time, value.value};
        if (kept)
            kept->push_back({s, time, value.value});
    }
    if (any)
        pages.add_line(first_page, last_page, time);
}
