/*
 * Gives each new key the next number, from 0 to 31, and remembers later keys only by their hash.
 */
#include "app/plot_data/plot_series.h"

#include <functional>

int PlotSeries::find_or_add(const LineValue& value)
{
    series_key(value, key_);
    if (const auto found = index_.find(key_); found != index_.end())
        return found->second;
    if (count() >= max_series) {
        // A set, so a key met again adds nothing.
        left_out_keys_.insert(std::hash<std::string>{}(key_));
        return left_out;
    }
    const int series = count();
    index_.emplace(key_, series);
    names_.push_back(series_name(value));
    return series;
}

int PlotSeries::find(const std::string& key) const
{
    const auto found = index_.find(key);
    return found == index_.end() ? left_out : found->second;
}
