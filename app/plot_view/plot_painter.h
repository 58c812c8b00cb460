#pragma once
// Drawing the plot with QPainter, for the window and for its image export:
// axes with their marks, a grid, one curve per shown series. Each pixel
// column draws the least and greatest value of the samples it covers,
// joined to the column before, so that no spike is lost at any zoom.

#include "app/plot_view/plot_range.h"
#include "app/plot_view/plot_source.h"

#include <QColor>
#include <QPalette>
#include <QRect>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

// A series' colour (and, past the palette, a dashed line).
QColor series_colour(int series);
Qt::PenStyle series_line(int series);

// Where things are on the drawing: the curves' area and the scales.
struct PlotFrame {
    QRect area;
    LineTime from = 0;
    LineTime to = 1;
    double low = 0;
    double high = 1;

    double x_of(LineTime time) const;
    LineTime time_at(double x) const;
    double y_of(double value) const;
};

struct PlotLook {
    // Per series: whether its curve shows (a series past the end shows).
    std::vector<bool> shown;
    // The value scale the operator set; nothing: fitted to what shows.
    std::optional<std::pair<double, double>> fixed;
    // The cursor's place across the area, in the drawing's coordinates.
    std::optional<int> cursor_x;
    bool shows(int series) const { return series >= int(shown.size()) || shown[std::size_t(series)]; }
};

// Lays the frame out in `bounds` for the range shown, fitting the value
// scale to the shown series unless it is fixed; then draws it all.
PlotFrame paint_plot(QPainter& painter, const QRect& bounds, PlotSource& source, const PlotRange& range,
                     const PlotLook& look, const QPalette& palette);
