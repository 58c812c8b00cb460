#pragma once
// Where the plot's axes put their marks, and what they write: time in local
// time at round steps (a millisecond to a week), values at steps of 1, 2 or
// 5 times a power of ten, numbers with a decimal comma. Pure functions: no
// painter, no widget.

#include "app/log_store/line_times.h"

#include <QString>

#include <vector>

struct TimeTick {
    LineTime time = 0;
    QString label;
    // The date, on the first mark and wherever the day changes; else empty.
    QString date;
};
// Marks in [from, to), at most `most` of them, on round local times.
std::vector<TimeTick> time_ticks(LineTime from, LineTime to, int most);

// Marks in [low, high], at most `most` (at least two, when low < high).
std::vector<double> value_ticks(double low, double high, int most);

// A mark's value, with as many decimals as `step` needs.
QString tick_label(double value, double step);
// A value as the window writes it: shortest exact form, decimal comma.
QString plot_number(double value);
// A time as the readout writes it: local `HH:MM:SS.mmm`, with the date before
// it when `with_date`.
QString plot_time(LineTime time, bool with_date);
