#pragma once
// The series a plot keeps: at most `max_series`, numbered in the order their
// first value came, each named by its key (line_values.h). Labels seen after
// the table is full are left out; their number is counted, each label once.
//
// Owned by one thread at a time (the feed's, then a copy for the reader).

#include "app/plot_data/line_values.h"

#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class PlotSeries {
public:
    static constexpr int max_series = 32;
    // Returned by find_or_add() for a left-out label.
    static constexpr int left_out = -1;

    // The series of `value`, added when new and there is room.
    int find_or_add(const LineValue& value);
    // The series of a key, or left_out when it is none of them.
    int find(const std::string& key) const;

    int count() const { return int(names_.size()); }
    const QString& name(int series) const { return names_[std::size_t(series)]; }
    // Every series' key and number.
    const std::unordered_map<std::string, int>& keys() const { return index_; }
    // Distinct labels that came after the table was full.
    std::int64_t left_out_count() const { return std::int64_t(left_out_keys_.size()); }

private:
    std::string key_;
    std::vector<QString> names_;
    std::unordered_map<std::string, int> index_;
    // Hashes of the left-out keys: a board printing ever new labels costs
    // 8 bytes each, never their text.
    std::unordered_set<std::uint64_t> left_out_keys_;
};
