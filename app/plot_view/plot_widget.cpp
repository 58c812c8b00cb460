/*
 * Turns wheel, drag and key input into changes of one time range and one cursor, then repaints
 * from them. Moves of the range end in moved(), which updates the cue, asks for a repaint and
 * emits both signals. Each paint stores its frame, and later input and the readout turn pixels
 * into times through it, so they answer for what was last drawn. Until a paint has given the area
 * a width, those conversions are skipped or the middle of the range stands in.
 */
#include "app/plot_view/plot_widget.h"

#include "app/plot_view/plot_axes.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

#include <cmath>

namespace {

const QString follow_cue_text = QStringLiteral("➡ Nouvelles valeurs");
const QString follow_cue_tip = QStringLiteral("Suivre les dernières valeurs (Fin)");
constexpr int cue_margin = 6;
// Keys pan by this share of the range, and move the cursor by this share of the width.
constexpr double key_pan_share = 0.1;
constexpr double key_cursor_share = 0.02;
const QString readout_separator = QStringLiteral(" · ");

}  // namespace

PlotWidget::PlotWidget(PlotSource& source, QWidget* parent) : QWidget(parent), source_(source)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setMinimumSize(240, 160);
    cue_ = new QPushButton(follow_cue_text, this);
    cue_->setObjectName("follow_cue");
    cue_->setToolTip(follow_cue_tip);
    cue_->setCursor(Qt::ArrowCursor);
    // As the log's cue: a click leaves the keyboard where it was, Tab reaches it.
    cue_->setFocusPolicy(Qt::TabFocus);
    cue_->setAutoDefault(true);
    cue_->hide();
    connect(cue_, &QPushButton::clicked, this, [this] {
        follow_end();
        setFocus(Qt::OtherFocusReason);
    });
    // A source that already holds values is taken in at once. The cue has to exist by now, as
    // update_cue() reads it.
    source_changed();
}

void PlotWidget::source_changed()
{
    if (const auto extent = source_.extent())
        range_.set_extent(extent->first, extent->second);
    update_cue();
    update();
    if (look_.cursor_x)
        emit readout_changed();
}

void PlotWidget::set_shown(int series, bool shown)
{
    if (series < 0)
        return;
    // Series the list doesn't reach yet count as shown: hiding series 3 in an empty list adds four
    // true entries, then clears the last.
    if (series >= int(look_.shown.size()))
        look_.shown.resize(std::size_t(series) + 1, true);
    look_.shown[std::size_t(series)] = shown;
    update();
    emit readout_changed();
}

void PlotWidget::set_fixed_scale(std::optional<std::pair<double, double>> scale)
{
    // Written as a negation so that NaN is refused along with equal or reversed bounds. The scale
    // in force then stays.
    if (scale && !(scale->first < scale->second))
        return;
    look_.fixed = scale;
    update();
}

void PlotWidget::moved()
{
    update_cue();
    update();
    emit range_changed();
    emit readout_changed();
}

void PlotWidget::zoom(double factor, LineTime around)
{
    range_.zoom(factor, around);
    moved();
}

void PlotWidget::pan(LineTime by)
{
    range_.pan(by);
    moved();
}

void PlotWidget::show_all()
{
    range_.show_all();
    moved();
}

void PlotWidget::follow_end()
{
    range_.follow_end();
    moved();
}

void PlotWidget::set_cursor_x(std::optional<int> x)
{
    // Mouse moves come here one by one, so an unchanged column must cost neither a repaint nor a
    // signal.
    if (x == look_.cursor_x)
        return;
    look_.cursor_x = x;
    update();
    emit readout_changed();
}

QString PlotWidget::readout()
{
    if (!look_.cursor_x || !range_.has_extent() || frame_.area.width() < 2)
        return {};
    // The half pixel asks for the time at the middle of the cursor's column rather than its left
    // edge.
    const LineTime at = frame_.time_at(*look_.cursor_x + 0.5);
    QStringList parts;
    for (int series = 0; series < source_.series_count(); ++series) {
        if (!look_.shows(series))
            continue;
        // A series with no sample to give between the frame's ends is left out of the text; with
        // none at all, the time stands alone.
        if (const auto sample = source_.nearest(series, at, frame_.from, frame_.to))
            parts << source_.series_name(series) + QStringLiteral(" : ") + plot_number(sample->value);
    }
    const QString time = plot_time(at, range_.span() > 86'400'000 / 2);
    return parts.isEmpty() ? time : time + QStringLiteral(" — ") + parts.join(readout_separator);
}

LineTime PlotWidget::focus_time() const
{
    if (look_.cursor_x && frame_.area.width() > 1)
        return frame_.time_at(*look_.cursor_x + 0.5);
    return range_.from() + range_.span() / 2;
}

void PlotWidget::update_cue()
{
    const bool wanted = range_.new_since_hold();
    // isVisibleTo() tells whether the cue would show with its parent, so the comparison also holds
    // while the window itself is hidden.
    if (wanted == cue_->isVisibleTo(this))
        return;
    if (wanted) {
        place_cue();
        cue_->show();
        return;
    }
    // Hiding a focused button would let Qt pass the focus to another widget; taking it first keeps
    // the keyboard on the plot.
    if (cue_->hasFocus())
        setFocus(Qt::OtherFocusReason);
    cue_->hide();
}

void PlotWidget::place_cue()
{
    const QSize size = cue_->sizeHint();
    const QRect area = frame_.area.isValid() ? frame_.area : rect();
    cue_->setGeometry(area.right() - size.width() - cue_margin, area.bottom() - size.height() - cue_margin,
                      size.width(), size.height());
}

void PlotWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect old_area = frame_.area;
    frame_ = paint_plot(painter, rect(), source_, range_, look_, palette());
    if (!range_.has_extent()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(frame_.area, Qt::AlignCenter | Qt::TextWordWrap, plot_no_values_text);
    }
    // paint_plot() decides the area, which can therefore change without a resize, and the cue has
    // to follow its corner.
    if (frame_.area != old_area)
        place_cue();
}

void PlotWidget::resizeEvent(QResizeEvent*)
{
    place_cue();
}

QImage PlotWidget::picture(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int strip = metrics.height() + 8;
    painter.fillRect(image.rect(), palette().color(QPalette::Base));
    // The names of the shown series, each in its colour, above the curves.
    int x = 8;
    for (int series = 0; series < source_.series_count(); ++series) {
        if (!look_.shows(series))
            continue;
        painter.setPen(QPen(series_colour(series), 3, series_line(series)));
        painter.drawLine(x, strip / 2, x + 16, strip / 2);
        x += 20;
        painter.setPen(palette().color(QPalette::Text));
        const QString name = source_.series_name(series);
        painter.drawText(QRect(x, 0, metrics.horizontalAdvance(name) + 2, strip), Qt::AlignVCenter, name);
        // Each entry takes a 16-pixel line, a gap of 4, the name and a gap of 16: from x = 8, a
        // name 50 wide starts at 28 and the next entry at 94.
        x += metrics.horizontalAdvance(name) + 16;
    }
    // A copy loses the cursor while the screen keeps it. The frame returned below is dropped too,
    // since frame_ must go on describing the widget and not the picture.
    PlotLook look = look_;
    look.cursor_x.reset();
    paint_plot(painter, QRect(0, strip, size.width(), size.height() - strip), source_, range_, look, palette());
    return image;
}

void PlotWidget::wheelEvent(QWheelEvent* event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0 || frame_.area.width() < 2)
        return;
    // One notch is 120 units. One notch forward gives 0.8, two give 0.64 and one back gives 1.25;
    // a fine wheel's half notches multiply up to the same factor.
    zoom(std::pow(zoom_step, notches), frame_.time_at(event->position().x()));
    event->accept();
}

void PlotWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    drag_from_ = event->position().toPoint();
    // The drag is measured from its start rather than from the previous move, so rounding to whole
    // milliseconds doesn't add up.
    drag_range_from_ = range_.from();
    setCursor(Qt::ClosedHandCursor);
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (drag_from_ && (event->buttons() & Qt::LeftButton) && frame_.area.width() > 1) {
        // The time under the pointer stays under it.
        const double ms_per_pixel = double(range_.span()) / frame_.area.width();
        // With 60,000 ms over 600 pixels, a drag of 30 pixels to the right puts the start 3,000 ms
        // before where it was at the press.
        const LineTime wanted_from = drag_range_from_ - LineTime(std::llround((at.x() - drag_from_->x()) * ms_per_pixel));
        if (wanted_from != range_.from())
            pan(wanted_from - range_.from());
    }
    set_cursor_x(frame_.area.contains(at) ? std::optional<int>(at.x()) : std::nullopt);
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    drag_from_.reset();
    unsetCursor();
}

void PlotWidget::leaveEvent(QEvent*)
{
    // During a drag the moves still arrive from outside the widget, and mouseMoveEvent() settles
    // the cursor.
    if (!drag_from_)
        set_cursor_x(std::nullopt);
}

void PlotWidget::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // A tenth of a range under 10 ms truncates to 0, and the key would do nothing without the
    // floor of 1 ms.
    const LineTime pan_step = std::max<LineTime>(1, LineTime(range_.span() * key_pan_share));
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int direction = event->key() == Qt::Key_Left ? -1 : 1;
        if (shift && frame_.area.width() > 1) {
            const int step = std::max(1, int(frame_.area.width() * key_cursor_share));
            // Without a cursor the first press starts from the middle. In an area 800 pixels wide
            // each press moves it by 16, and the clamp stops it at the edges.
            const int from = look_.cursor_x.value_or(frame_.area.center().x());
            set_cursor_x(std::clamp(from + direction * step, frame_.area.left(), frame_.area.right()));
        } else {
            pan(direction * pan_step);
        }
        break;
    }
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Up:
        zoom(zoom_step, focus_time());
        break;
    case Qt::Key_Minus:
    case Qt::Key_Down:
        zoom(1 / zoom_step, focus_time());
        break;
    case Qt::Key_Home:
        show_all();
        break;
    case Qt::Key_End:
        follow_end();
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}
