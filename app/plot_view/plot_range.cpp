/*
 * Keeps the range as a mode and a few numbers: all_ shows the whole data, follow_ pins the right
 * edge to its end, and otherwise end_ and span_ hold fixed times. The edges are worked out on each
 * call of from() and to(), so new data moves a following range with no other step.
 */
#include "app/plot_view/plot_range.h"

#include <algorithm>
#include <cmath>

void PlotRange::set_extent(LineTime first, LineTime last)
{
    has_extent_ = true;
    first_ = first;
    last_ = std::max(first, last);
    if (follow_)
        seen_last_ = last_;
}

LineTime PlotRange::from() const
{
    if (all_)
        return data_from();
    if (follow_)
        return data_to() - span_;
    return end_ - span_;
}

LineTime PlotRange::to() const
{
    if (all_)
        return std::max(data_to(), data_from() + min_span);
    if (follow_)
        return data_to();
    return end_;
}

void PlotRange::show_all()
{
    all_ = true;
    follow_ = true;
    seen_last_ = last_;
}

void PlotRange::follow_end()
{
    if (!all_)
        span_ = span();
    follow_ = true;
    seen_last_ = last_;
}

void PlotRange::zoom(double factor, LineTime around)
{
    if (!has_extent_ || !(factor > 0))
        return;
    const LineTime from_now = from(), span_now = span();
    const LineTime whole = data_to() - data_from();
    const double wanted = std::round(double(span_now) * factor);
    if (factor > 1 && wanted >= double(whole)) {
        show_all();
        return;
    }
    const LineTime span = std::clamp<LineTime>(LineTime(wanted), min_span, std::max(whole, min_span));
    around = std::clamp(around, from_now, from_now + span_now);
    // Zooming 1000 to 2000 by 0.5 around 1250 gives a share of 0.25 and a span of 500, so the
    // range starts at 1125 and 1250 stays a quarter of the way across.
    const double share = span_now > 0 ? double(around - from_now) / double(span_now) : 0.5;
    LineTime from = around - LineTime(std::llround(share * double(span)));
    // Zoomed at the right edge of a range that followed, it goes on following
    // rather than holding a pixel short of the end.
    if (follow_ && from + span >= data_to() - std::max<LineTime>(1, span / 500))
        from = data_to() - span;
    hold_at(from, span);
}

void PlotRange::pan(LineTime by)
{
    if (!has_extent_ || by == 0)
        return;
    // Showing everything there is nowhere to go.
    if (all_ && span() >= data_to() - data_from())
        return;
    hold_at(from() + by, span());
}

void PlotRange::show(LineTime from, LineTime to)
{
    if (!has_extent_)
        return;
    hold_at(from, std::max(to - from, min_span));
}

void PlotRange::hold_at(LineTime from, LineTime span)
{
    from = std::max(from, data_from());
    LineTime to = from + span;
    if (to > data_to()) {
        to = data_to();
        // Past the end, the range slides back with its span kept where the data is long enough: in
        // data from 0 to 1000, 900 with a span of 300 becomes 700 to 1000.
        from = std::max(data_from(), to - span);
        span = to - from;
        span = std::max(span, min_span);
    }
    const bool was_following = follow_;
    all_ = false;
    span_ = span;
    end_ = from + span;
    follow_ = end_ >= data_to();
    // Noted only on the change from following to holding, so that further pans do not clear the
    // cue for new samples.
    if (was_following && !follow_)
        seen_last_ = last_;
}
