#pragma once
// The plot itself: the curves of a PlotSource over the range a PlotRange
// keeps, drawn by paint_plot (plot_painter.h), and what the operator does
// with them.
//   the wheel            zooms in time around the pointer
//   a drag               pans
//   ← →                  pan by a tenth of the range
//   + − (↑ ↓)            zoom around the cursor, or the middle
//   Home                 everything, following as it grows
//   End                  the end, following it
//   Maj+← Maj+→          move the cursor without the mouse
// The cursor (the pointer over the curves, or the keys) gives the readout:
// its time and each shown series' value at the nearest sample.
//
// It follows the end as the log does, and holds once zoomed or panned
// away; while it holds with new samples, the cue "➡ Nouvelles valeurs" at
// its bottom right says so and, pressed, follows the end again.

#include "app/plot_view/plot_painter.h"
#include "app/plot_view/plot_range.h"
#include "app/plot_view/plot_source.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QPushButton;

// What the plot and its description say before the first value.
inline const QString plot_no_values_text = QStringLiteral("Aucune valeur reçue pour l'instant");

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    // Zoom of one wheel notch, and of + and −.
    static constexpr double zoom_step = 0.8;

    // `source` outlives the widget.
    explicit PlotWidget(PlotSource& source, QWidget* parent = nullptr);

    const PlotRange& range() const { return range_; }
    // What the last drawing showed, in the widget's coordinates.
    const PlotFrame& frame() const { return frame_; }
    QPushButton* follow_cue() const { return cue_; }

    bool shows(int series) const { return look_.shows(series); }
    void set_shown(int series, bool shown);
    // Nothing: the value scale fits the shown series.
    void set_fixed_scale(std::optional<std::pair<double, double>> scale);
    std::optional<std::pair<double, double>> fixed_scale() const { return look_.fixed; }

    // The operator's moves, as the mouse and the keys make them.
    void zoom(double factor, LineTime around);
    void pan(LineTime by);
    void show_all();
    void follow_end();

    // The cursor, across the curves' area; nothing hides it.
    void set_cursor_x(std::optional<int> x);
    std::optional<int> cursor_x() const { return look_.cursor_x; }
    // "HH:MM:SS.mmm — name : value · …" at the cursor; empty without one.
    QString readout();

    // The plot as it shows, at `size`, with the names of the shown series
    // above it: the image export's picture.
    QImage picture(const QSize& size);

    // The source has new values or better samples.
    void source_changed();

signals:
    // The range shown changed, or whether it follows.
    void range_changed();
    void readout_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moved();
    void update_cue();
    void place_cue();
    // The time at the cursor, or the middle of the range.
    LineTime focus_time() const;

    PlotSource& source_;
    PlotRange range_;
    PlotLook look_;
    PlotFrame frame_;
    QPushButton* cue_;
    std::optional<QPoint> drag_from_;
    LineTime drag_range_from_ = 0;
};
