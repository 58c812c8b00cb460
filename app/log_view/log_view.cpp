#include "app/log_view/log_view.h"

#include "app/log_view/log_accessible.h"
#include "app/log_view/log_painter.h"
#include "app/log_view/log_scroll_bar.h"

#include <QAccessible>
#include <QAction>
#include <QMetaMethod>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace {

// Rows out of view are counted in slices this long so that the window stays responsive.
constexpr qint64 count_slice_ns = 4'000'000;

} // namespace

LogView::LogView(std::shared_ptr<const LogModel> model, QWidget* parent)
    : QAbstractScrollArea(parent),
      model_(std::move(model)),
      store_(model_->store()),
      layout_(store_),
      navigation_(store_, layout_),
      announcer_(
          this, store_,
          [this] { return QAccessible::isActive() || isSignalConnected(QMetaMethod::fromSignal(&LogView::announced)); },
          [this](QAccessibleEvent* event) {
              QAccessible::updateAccessibility(event);
              emit announced(event);
          },
          [this] { return caret_; })
{
    // Normally done at start-up, before any widget exists; this covers a
    // program that builds a log before its QApplication runs the start-up hooks.
    install_log_accessible_factory();
    setVerticalScrollBar(new LogScrollBar(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    // The scroll bar changes at every drain while the log grows; it covers its
    // place whole, so the frame and the group box behind it need not be
    // painted again each time.
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    if (QWidget* holder = verticalScrollBar()->parentWidget(); holder && holder != this)
        holder->setAttribute(Qt::WA_OpaquePaintEvent);

    copy_action_ = new QAction("Copier", this);
    copy_action_->setShortcut(QKeySequence::Copy);
    copy_action_->setShortcutContext(Qt::WidgetShortcut);
    connect(copy_action_, &QAction::triggered, this, [this] { copy(); });
    addAction(copy_action_);
    select_all_action_ = new QAction("Tout sélectionner", this);
    select_all_action_->setShortcut(QKeySequence::SelectAll);
    select_all_action_->setShortcutContext(Qt::WidgetShortcut);
    connect(select_all_action_, &QAction::triggered, this, [this] { select_all(); });
    addAction(select_all_action_);
    // Shown in the menu only; the window's own shortcut opens the find bar.
    find_action_ = new QAction(QStringLiteral("Rechercher…"), this);
    find_action_->setShortcut(QKeySequence::Find);
    find_action_->setShortcutContext(Qt::WidgetShortcut);
    connect(find_action_, &QAction::triggered, this, &LogView::find_requested);
    times_action_ = new QAction(QStringLiteral("Afficher l'heure de réception"), this);
    times_action_->setCheckable(true);
    connect(times_action_, &QAction::toggled, this, &LogView::set_times_shown);

    make_cue();

    layout_.on_rows_changed([this] { apply_rows_later(); });
    connect(model_.get(), &LogModel::appended, this, &LogView::text_appended);
    // The caret starts at the end, also of a log that has text already.
    anchor_ = caret_ = store_.length();
    rewrap();
}

LogView::~LogView() = default;

void LogView::text_appended(qint64 first_block, qint64 old_length)
{
    layout_.text_appended(first_block);
    // A caret at the end stays there, so that reading goes on with the new text.
    if (caret_ == old_length && anchor_ == old_length)
        anchor_ = caret_ = store_.length();
    if (layout_.counting() && !count_timer_.isActive())
        count_timer_.start(0, this);
    announcer_.appended(old_length);
    apply_rows();
}

void LogView::finish_counting()
{
    layout_.count_all();
    count_timer_.stop();
    apply_rows();
}

// ---------------------------------------------------------------- rows and scrolling

int LogView::text_width() const
{
    return std::max(viewport()->width() - 2 * text_margin - gutter_width(), fontMetrics().averageCharWidth() * 2);
}

int LogView::visible_rows() const
{
    return std::max(1, (viewport()->height() - 2 * text_margin) / layout_.line_height());
}

qint64 LogView::top_row() const
{
    const qint64 maximum = std::max<qint64>(0, row_count() - visible_rows());
    if (follow_end_)
        return maximum;
    const int in_block = std::min(top_row_in_block_, layout_.rows_of(top_block_) - 1);
    return std::min(maximum, layout_.first_row_of(top_block_) + in_block);
}

// Row counts learnt by a look-up reach the scroll bar once the event that
// asked is done, never in the middle of it.
void LogView::apply_rows_later()
{
    if (rows_pending_)
        return;
    rows_pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (rows_pending_)
                apply_rows();
        },
        Qt::QueuedConnection);
}

// A new width or font: the rows in view are counted at once, the rest while idle.
void LogView::rewrap()
{
    // Kerning and ligatures are cosmetic in the scripts that need no shaping,
    // and shaping is most of what laying out a row costs: a stream lays out
    // every row that it brings into view.
    QFont text_font = font();
    text_font.setStyleStrategy(QFont::StyleStrategy(text_font.styleStrategy() | QFont::PreferNoShaping));
    layout_.set_format(text_font, text_width());
    if (follow_end_)
        layout_.count_backward(store_.block_count() - 1, visible_rows());
    else
        layout_.count_forward(top_block_, visible_rows() + top_row_in_block_);
    if (layout_.counting() && !count_timer_.isActive())
        count_timer_.start(0, this);
    apply_rows();
}

// ---------------------------------------------------------------- marks

void LogView::set_marker(Marker marker)
{
    marker_ = std::move(marker);
    ++marker_changes_;
    viewport()->update();
}

const std::vector<std::pair<qint64, qint64>>& LogView::marks_in_view()
{
    const VisibleText& visible = visible_text();
    if (marks_.from == visible.from && marks_.to == visible.to && marks_.marker_changes == marker_changes_)
        return marks_.found;
    marks_ = {visible.from, visible.to, marker_changes_, {}};
    if (!marker_)
        return marks_.found;
    const QString text = store_.text(visible.from, visible.to);
    marks_.found = marker_(text);
    for (auto& [start, length] : marks_.found)
        start += visible.from;
    return marks_.found;
}

// ---------------------------------------------------------------- geometry

const LogView::VisibleText& LogView::visible_text()
{
    // Keyed on what moves the view or its rows, all read in constant time.
    const VisibleText key{top_block_, layout_.row_changes(), store_.length(), visible_rows(), follow_end_,
                          top_row_in_block_};
    if (visible_.top_block == key.top_block && visible_.changes == key.changes && visible_.length == key.length
        && visible_.rows == key.rows && visible_.follow_end == key.follow_end
        && visible_.top_row_in_block == key.top_row_in_block)
        return visible_;
    visible_ = key;
    const qint64 top = top_row();
    int row_in_block = 0;
    const qint64 first = layout_.block_at_row(top, &row_in_block);
    // The row below the last whole one shows in part.
    const qint64 last = layout_.block_at_row(top + key.rows, &row_in_block);
    visible_.from = store_.block_offset(first);
    visible_.to = store_.block_offset(last) + store_.block_length(last) + (store_.block_ends_line(last) ? 1 : 0);
    return visible_;
}

QRect LogView::character_rect(qint64 offset)
{
    const VisibleText& visible = visible_text();
    if (offset < visible.from || offset > visible.to)
        return {};
    const LogStore::Place place = store_.place_of(offset);
    const QTextLayout& layout = layout_.layout(place.block);
    const QTextLine line = layout.lineForTextPosition(place.offset);
    const qint64 row = layout_.first_row_of(place.block) + (line.isValid() ? line.lineNumber() : 0);
    const qint64 top = top_row();
    if (row < top || row >= top + visible_rows() + 1)
        return {};
    const int height = layout_.line_height();
    const int y = text_margin + int(row - top) * height;
    if (!line.isValid())
        return {text_left(), y, 1, height};
    const qreal left = line.cursorToX(place.offset);
    const int next = layout.nextCursorPosition(place.offset);
    qreal right = left + fontMetrics().averageCharWidth();
    if (next > place.offset && next <= line.textStart() + line.textLength())
        right = line.cursorToX(next);
    const int x = text_left() + int(std::floor(std::min(left, right)));
    return {x, y, std::max(1, int(std::ceil(std::abs(right - left)))), height};
}

LogLayout::Hit LogView::hit(const QPoint& point)
{
    const qint64 row = top_row() + qint64(std::floor(double(point.y() - text_margin) / layout_.line_height()));
    return layout_.hit(row, point.x() - text_left());
}

qint64 LogView::offset_at(const QPoint& point)
{
    if (!viewport()->rect().contains(point))
        return -1;
    const LogLayout::Hit at = hit(point);
    return at.character ? store_.offset_of(*at.character) : -1;
}

// ---------------------------------------------------------------- painting and events

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    LogPaint what;
    what.first_row = top_row();
    what.origin = QPointF(text_left(), text_margin);
    what.height = viewport()->height();
    what.exposed = event->rect();
    what.selection_from = store_.place_of(selection_start());
    what.selection_to = store_.place_of(selection_end());
    if (hasFocus())
        what.caret = store_.place_of(caret_);
    what.selection_background = palette().brush(QPalette::Highlight);
    what.selection_text = palette().brush(QPalette::HighlightedText);
    for (const auto& [start, length] : marks_in_view())
        what.marks.push_back({store_.place_of(start), store_.place_of(start + length)});
    if (!what.marks.empty()) {
        const MarkColours colours = mark_colours(palette().color(QPalette::Base), palette().color(QPalette::Text));
        what.mark_background = colours.background;
        what.mark_text = colours.text;
    }
    if (times_shown_) {
        what.gutter_width = gutter_width();
        what.gutter_margin = text_margin;
        what.gutter_background = palette().brush(QPalette::AlternateBase);
        what.gutter_text = palette().brush(QPalette::Text);
        for (GutterLine& line : gutter_in_view())
            what.gutter.push_back({line.block, std::move(line.text)});
    }
    paint_log(painter, layout_, what);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    rewrap();
    place_cue();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        rewrap();
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == count_timer_.timerId()) {
        // Blocks in view are left to painting, which lays them out anyway
        // (the last line of a stream changes at every append).
        const qint64 top = top_row();
        int row_in_block = 0;
        const qint64 first = layout_.block_at_row(top, &row_in_block);
        const qint64 last = layout_.block_at_row(top + visible_rows(), &row_in_block);
        layout_.count_some(count_slice_ns, first, last);
        if (!layout_.counting())
            count_timer_.stop();
        apply_rows();
    } else if (event->timerId() == drag_scroll_timer_.timerId()) {
        set_top_row(top_row() + (last_drag_point_.y() < 0 ? -1 : 1));
        select(anchor_, store_.offset_of(hit(last_drag_point_).caret));
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}
