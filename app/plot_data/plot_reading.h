#pragma once
// What the values of the board's lines make when read in the log's order:
// the series (plot_series.h), their summary (plot_summary.h), the pages by
// time (plot_pages.h), each series' latest value and the count of lines
// read. The feed (plot_data.h) makes one as lines arrive; reading the whole
// log again with another decimal separator makes another on a thread of its
// own, which then takes the first one's place.
//
// One thread at a time.

#include "app/log_store/line_times.h"
#include "app/plot_data/line_values.h"
#include "app/plot_data/plot_pages.h"
#include "app/plot_data/plot_series.h"
#include "app/plot_data/plot_summary.h"

#include <cstdint>
#include <string_view>
#include <vector>

struct PlotValue {
    int series = 0;
    LineTime time = 0;
    double value = 0;
};

struct PlotLatest {
    LineTime time = 0;
    double value = 0;
};

class PlotReading {
public:
    explicit PlotReading(DecimalSeparator separator = DecimalSeparator::point) : separator(separator) {}

    // A complete line, without its '\n': its time, whether it is the
    // board's, and the pages it lies in. The values kept go to `kept` too.
    void read_line(std::string_view line, LineTime time, bool board, std::int64_t first_page, std::int64_t last_page,
                   std::vector<PlotValue>* kept = nullptr);

    std::size_t memory_size() const
    {
        return summary.memory_size() + pages.memory_size() + latest.capacity() * sizeof(PlotLatest);
    }

    DecimalSeparator separator;
    PlotSeries series;
    PlotSummary summary;
    PlotPages pages;
    std::vector<PlotLatest> latest;
    // Complete lines read, the program's counted.
    std::uint64_t lines = 0;

private:
    std::vector<LineValue> values_;
};
