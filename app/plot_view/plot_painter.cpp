/*
 * Draws the whole plot in one pass: paint_plot() lays out the frame from the font's metrics, asks
 * the source for one span per pixel column of each shown series, settles the value scale from
 * those spans, then paints grid, labels, curves and cursor. The scale must be settled before
 * y_of() is used, since that maps through low and high. The returned PlotFrame keeps the mapping
 * the drawing used, so a caller can turn a place on it back into a time.
 */
#include "app/plot_view/plot_painter.h"

#include "app/plot_view/plot_axes.h"

#include <QFontMetrics>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <cmath>
#include <vector>

namespace {

// Distinct to most eyes, colour-blind ones too, and readable on a light base.
const QColor palette_colours[] = {QColor(0x00, 0x72, 0xB2), QColor(0xD5, 0x5E, 0x00), QColor(0x00, 0x9E, 0x73),
                                  QColor(0xCC, 0x79, 0xA7), QColor(0xE6, 0x9F, 0x00), QColor(0x56, 0xB4, 0xE9),
                                  QColor(0x60, 0x60, 0x60)};
constexpr int palette_size = int(std::size(palette_colours));

constexpr int tick_length = 4;
// Room above the highest and below the lowest value, as a share of the scale.
constexpr double fit_margin = 0.05;

}  // namespace

QColor series_colour(int series)
{
    return palette_colours[series % palette_size];
}

Qt::PenStyle series_line(int series)
{
    static constexpr Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};
    // The style changes once per full turn of the palette: series 0 to 6 are solid, 7 to 13
    // dashed, and a pair of colour and style first repeats at series 28.
    return styles[(series / palette_size) % 4];
}

double PlotFrame::x_of(LineTime time) const
{
    // With the area's left at 60, a width of 200 and a range of 1000 ms, a time 250 ms in falls at
    // 60 + 250 * 200 / 1000 = 110.
    return area.left() + double(time - from) * area.width() / double(std::max<LineTime>(to - from, 1));
}

LineTime PlotFrame::time_at(double x) const
{
    // Floored, not truncated, so that places left of the area round back in time too: one pixel
    // out, with 300 pixels for 1000 ms, gives -4 ms.
    return from + LineTime(std::floor((x - area.left()) * double(to - from) / std::max(area.width(), 1)));
}

double PlotFrame::y_of(double value) const
{
    const double span = high > low ? high - low : 1;
    // QRect::bottom() is the last row inside, hence height - 1: with top 10 and height 101, low
    // falls on row 110 and high on row 10.
    return area.bottom() - (value - low) * (area.height() - 1) / span;
}

PlotFrame paint_plot(QPainter& painter, const QRect& bounds, PlotSource& source, const PlotRange& range,
                     const PlotLook& look, const QPalette& palette)
{
    const QFontMetrics metrics = painter.fontMetrics();
    PlotFrame frame;
    frame.from = range.from();
    frame.to = std::max(range.to(), frame.from + 1);
    // Sized from a sample label rather than the real ones, so that the area does not shift
    // sideways when the scale changes.
    const int left = metrics.horizontalAdvance(QStringLiteral("−00000,00")) + tick_length + 4;
    const int bottom = 2 * metrics.height() + tick_length + 4;
    frame.area = bounds.adjusted(left, metrics.height() / 2, -metrics.averageCharWidth() * 2, -bottom);
    // Too small to draw in: nothing is painted, and the frame goes back with its times set but the
    // default scale of 0 to 1.
    if (frame.area.width() < 2 || frame.area.height() < 2)
        return frame;

    painter.fillRect(bounds, palette.color(QPalette::Base));

    // One column per pixel, for every shown series; the scale fits them.
    const int count = frame.area.width();
    std::vector<std::pair<int, std::vector<PlotSource::Span>>> curves;
    // The bounds start inverted, so low stays above high when no sample is found; the scale's
    // fallback to 0 and 1 below relies on it.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    if (range.has_extent()) {
        for (int series = 0; series < source.series_count(); ++series) {
            if (!look.shows(series))
                continue;
            std::vector<PlotSource::Span> spans;
            source.columns(series, frame.from, frame.to, count, &spans);
            for (const PlotSource::Span& span : spans)
                if (!span.empty()) {
                    low = std::min(low, span.min);
                    high = std::max(high, span.max);
                }
            curves.emplace_back(series, std::move(spans));
        }
    }
    if (look.fixed) {
        low = look.fixed->first;
        high = look.fixed->second;
    } else if (!(low <= high)) {
        low = 0;
        high = 1;
    } else if (high - low < 1e-12 * std::max(1.0, std::abs(high))) {
        // A flat curve has no height to scale by: a constant 5 gets the scale 4 to 6. The
        // threshold grows with the size of the value.
        low -= 1;
        high += 1;
    } else {
        const double margin = (high - low) * fit_margin;
        low -= margin;
        high += margin;
    }
    frame.low = low;
    frame.high = high;

    // Grid and marks.
    const QColor text = palette.color(QPalette::Text);
    QColor grid = text;
    grid.setAlphaF(0.12);
    painter.setPen(grid);
    const std::vector<double> values = value_ticks(low, high, std::max(2, frame.area.height() / (3 * metrics.height())));
    const double value_step = values.size() > 1 ? values[1] - values[0] : 1;
    for (double value : values) {
        const int y = int(std::lround(frame.y_of(value)));
        painter.drawLine(frame.area.left(), y, frame.area.right(), y);
    }
    const int label_width = metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + metrics.averageCharWidth() * 2;
    const std::vector<TimeTick> times = time_ticks(frame.from, frame.to, std::max(2, frame.area.width() / label_width));
    for (const TimeTick& tick : times) {
        const int x = int(std::lround(frame.x_of(tick.time)));
        painter.drawLine(x, frame.area.top(), x, frame.area.bottom());
    }
    painter.setPen(text);
    // A one-pixel pen draws a rectangle one pixel wider and taller than its size, so it is shrunk
    // to stay on the area's edge.
    painter.drawRect(frame.area.adjusted(0, 0, -1, -1));
    for (double value : values) {
        const int y = int(std::lround(frame.y_of(value)));
        painter.drawLine(frame.area.left() - tick_length, y, frame.area.left(), y);
        const QRect label(bounds.left(), y - metrics.height() / 2, left - tick_length - 3, metrics.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, tick_label(value, value_step));
    }
    for (const TimeTick& tick : times) {
        const int x = int(std::lround(frame.x_of(tick.time)));
        painter.drawLine(x, frame.area.bottom(), x, frame.area.bottom() + tick_length);
        const int y = frame.area.bottom() + tick_length + 2;
        // Centred under its mark, but never cut by the drawing's edges.
        const int width = std::max(metrics.horizontalAdvance(tick.label), metrics.horizontalAdvance(tick.date)) + 2;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow, when a label is wider than the drawing.
        const int left = std::clamp(x - width / 2, bounds.left(), std::max(bounds.left(), bounds.right() - width));
        painter.drawText(QRect(left, y, width, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, tick.label);
        if (!tick.date.isEmpty())
            painter.drawText(QRect(left, y + metrics.height(), width, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                             tick.date);
    }

    // The curves: each column from its least to its greatest value, stretched
    // to meet the column before so that the line is unbroken.
    painter.save();
    // Under a fixed scale, values can lie beyond low and high; the clip keeps their strokes off
    // the labels.
    painter.setClipRect(frame.area);
    std::vector<QLineF> lines;
    for (const auto& [series, spans] : curves) {
        lines.clear();
        int last_x = -1;
        double last_value = 0, last_min = 0, last_max = 0;
        for (int i = 0; i < int(spans.size()); ++i) {
            const PlotSource::Span& span = spans[std::size_t(i)];
            if (span.empty())
                continue;
            const double x = frame.area.left() + i + 0.5;
            double top = span.max, bottom = span.min;
            if (last_x >= 0 && last_x == i - 1) {
                // After a column of 1 to 3, one of 5 to 8 has its bottom pulled down to 3, so the
                // strokes meet; falling from 5 to 8 down to 1 to 3, the top is raised to 5
                // instead.
                top = std::max(top, last_min);
                bottom = std::min(bottom, last_max);
            } else if (last_x >= 0) {
                // Columns without samples lie between: a slanted line joins the middle of the last
                // span to the middle of this one.
                lines.emplace_back(frame.area.left() + last_x + 0.5, frame.y_of(last_value), x,
                                   frame.y_of((span.min + span.max) / 2));
            }
            // At least a pixel high, so that a flat stretch still shows.
            lines.emplace_back(x, frame.y_of(bottom) + 0.5, x, frame.y_of(top) - 0.5);
            last_x = i;
            last_value = (span.min + span.max) / 2;
            last_min = span.min;
            last_max = span.max;
        }
        QPen pen(series_colour(series), 1.5, series_line(series));
        // Qt's default square cap would lengthen each stroke by half the pen's width at both ends,
        // overstating the least and greatest values.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLines(lines.data(), int(lines.size()));
    }
    if (look.cursor_x && frame.area.contains(*look.cursor_x, frame.area.center().y())) {
        QColor cursor = text;
        cursor.setAlphaF(0.5);
        painter.setPen(QPen(cursor, 1, Qt::DashLine));
        painter.drawLine(*look.cursor_x, frame.area.top(), *look.cursor_x, frame.area.bottom());
    }
    painter.restore();
    return frame;
}
