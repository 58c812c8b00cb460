#pragma once
// The stretch of time the plot shows, and whether it follows the end, as the
// log follows its last line: while it follows, new samples move the range
// with them; once the operator zooms or pans away from the end it holds on
// the same times whatever comes; it follows again when the operator brings
// the end back to the right edge (a pan, a zoom, End, the cue) or shows
// everything (Home), which grows with the data.
//
// Ranges are half-open, [from, to), in line times (milliseconds). No widget:
// the window turns wheel turns, drags and keys into these calls.

#include "app/log_store/line_times.h"

class PlotRange {
public:
    // The narrowest range a zoom reaches: a few samples of a fast board.
    static constexpr LineTime min_span = 20;

    // The data now spans [first, last]; the range follows if it did.
    void set_extent(LineTime first, LineTime last);
    bool has_extent() const { return has_extent_; }

    LineTime from() const;
    LineTime to() const;
    LineTime span() const { return to() - from(); }
    bool following() const { return follow_; }
    // Everything shows, and goes on showing as it grows.
    bool showing_all() const { return all_; }
    // Holding, with samples that came after it began to hold: the cue shows.
    bool new_since_hold() const { return !follow_ && has_extent_ && last_ > seen_last_; }

    // Home.
    void show_all();
    // End and the cue: the right edge goes to the last sample, the span kept.
    void follow_end();
    // `factor` < 1 zooms in, > 1 out, keeping `around` where it is on the
    // screen. Zoomed out past the whole data, everything shows.
    void zoom(double factor, LineTime around);
    // Moves the range by `by` milliseconds (negative: back in time), never
    // past the data's ends.
    void pan(LineTime by);
    // Shows [from, to) as it is, clamped to the data.
    void show(LineTime from, LineTime to);

private:
    // The whole data, as a range.
    LineTime data_from() const { return first_; }
    LineTime data_to() const { return last_ + 1; }
    // Puts the held range [from, from + span) within the data; follows when
    // its right edge reaches the end.
    void hold_at(LineTime from, LineTime span);

    bool has_extent_ = false;
    LineTime first_ = 0;
    LineTime last_ = 0;
    bool all_ = true;
    bool follow_ = true;
    LineTime span_ = 0;
    // While holding: the right edge.
    LineTime end_ = 0;
    // The last sample when the range began to hold.
    LineTime seen_last_ = 0;
};
