#include "app/log_view/log_view.h"

#include "app/log_view/log_accessible.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int max_cached_layouts = 128;
constexpr int max_rows = 0x7FFF;
constexpr std::uint16_t unknown_width = 0xFFFF;
// A sum of advances ignores kerning and shaping: a block counts as fitting in
// a row from its advances only with this much room to spare.
constexpr double fit_margin = 0.95;

// Idle work is done in slices this long so that the window stays responsive.
constexpr qint64 refine_slice_ns = 4'000'000;
constexpr int drag_scroll_ms = 50;

// The text as drawn: control characters would otherwise draw as nothing or as
// boxes of the font's choosing. One character for one, so that offsets in the
// drawn text are offsets in the log. A carriage return (boards end lines with
// "\r\n") draws as a blank.
void make_drawable(QString& text)
{
    for (QChar& ch : text) {
        const char16_t code = ch.unicode();
        if (code == u'\r')
            ch = QChar(u' ');
        else if (code < 0x20 && code != u'\t')
            ch = QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            ch = QChar(char16_t(0x2421));
    }
}

// The piece of `text` between the boundaries around `offset`.
void boundaries_around(QTextBoundaryFinder::BoundaryType type, const QString& text, int offset, int* start,
                       int* end)
{
    QTextBoundaryFinder finder(type, text);
    finder.setPosition(offset);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    *start = int(std::max<qsizetype>(0, finder.position()));
    finder.setPosition(*start);
    const qsizetype next = finder.toNextBoundary();
    *end = next < 0 ? int(text.size()) : int(next);
}

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Normally done at start-up, before any widget exists; this covers a
    // program that builds a log before its QApplication runs the start-up hooks.
    install_log_accessible_factory();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    std::fill(std::begin(ascii_advance_), std::end(ascii_advance_), -1.0);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);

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

    // The store starts with its empty last line.
    add_block_rows();
    wrapped_width_ = text_width();
    settle_rows();
}

LogView::~LogView() = default;

// ---------------------------------------------------------------- blocks

void LogView::set_block_rows(qint64 block, int rows, bool exact)
{
    rows = std::clamp(rows, 1, max_rows);
    group_rows_[size_t(block / LogStore::group_size)] += rows - block_rows(block);
    rows_[size_t(block)] = std::uint16_t(rows | (exact ? exact_bit : 0));
    first_changed_group_ = std::min(first_changed_group_, block / LogStore::group_size);
}

// Row counts for the blocks that the store added, one row each until counted.
void LogView::add_block_rows()
{
    for (qint64 block = qint64(rows_.size()); block < block_count(); ++block) {
        rows_.push_back(0);
        one_row_width_.push_back(unknown_width);
        if (block % LogStore::group_size == 0) {
            group_first_row_.push_back(total_rows_);
            group_rows_.push_back(0);
        }
        set_block_rows(block, 1, true);
    }
}

void LogView::append_text(const QString& text)
{
    if (text.isEmpty())
        return;
    const qint64 old_length = store_.length();
    const qint64 first_changed = store_.append(text);
    add_block_rows();
    // A caret at the end stays there, so that reading goes on with the new text.
    if (caret_ == old_length && anchor_ == old_length)
        anchor_ = caret_ = store_.length();
    // Blocks are laid out when painted; a block out of view that a cheap count
    // cannot settle is counted while idle.
    for (qint64 b = first_changed; b < block_count(); ++b) {
        forget_layout(b);
        if (!count_rows_cheaply(b) && (late_blocks_.empty() || late_blocks_.back() != b))
            late_blocks_.push_back(b);
    }
    if (!late_blocks_.empty() && !refine_timer_.isActive())
        refine_timer_.start(0, this);
    // Assistive technology hears of what a drain appended once, when it is done.
    if (unannounced_from_ < 0) {
        unannounced_from_ = old_length;
        QMetaObject::invokeMethod(this, &LogView::announce_inserted, Qt::QueuedConnection);
    }
    settle_rows();
}

QString LogView::text() const
{
    return store_.text();
}

// ---------------------------------------------------------------- rows

qint64 LogView::row_count() const
{
    return total_rows_;
}

qint64 LogView::first_row_of(qint64 block) const
{
    const qint64 group = block / LogStore::group_size;
    qint64 row = group_first_row_[size_t(group)];
    for (qint64 b = group * LogStore::group_size; b < block; ++b)
        row += block_rows(b);
    return row;
}

qint64 LogView::block_at_row(qint64 row, int* row_in_block) const
{
    row = std::clamp<qint64>(row, 0, total_rows_ - 1);
    const auto group_it = std::upper_bound(group_first_row_.begin(), group_first_row_.end(), row) - 1;
    qint64 block = (group_it - group_first_row_.begin()) * LogStore::group_size;
    qint64 first = *group_it;
    while (block + 1 < block_count() && first + block_rows(block) <= row)
        first += block_rows(block++);
    *row_in_block = int(std::min<qint64>(row - first, block_rows(block) - 1));
    return block;
}

void LogView::settle_rows()
{
    if (first_changed_group_ < qint64(group_first_row_.size())) {
        qint64 row = group_first_row_[size_t(first_changed_group_)];
        for (size_t g = size_t(first_changed_group_); g < group_first_row_.size(); ++g) {
            group_first_row_[g] = row;
            row += group_rows_[g];
        }
        total_rows_ = row;
        first_changed_group_ = std::numeric_limits<qint64>::max();
    }
    update_scroll_range();
    viewport()->update();
}

// ---------------------------------------------------------------- layout

int LogView::text_width() const
{
    return std::max(viewport()->width() - 2 * margin(), fontMetrics().averageCharWidth() * 2);
}

int LogView::line_height() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

std::unique_ptr<QTextLayout> LogView::make_layout(qint64 block) const
{
    QString text = store_.block_text(block);
    make_drawable(text);
    auto layout = std::make_unique<QTextLayout>(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int width = wrapped_width_;
    const int height = line_height();
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, row * height));
    }
    layout->endLayout();
    return layout;
}

QTextLayout* LogView::layout_for(qint64 block)
{
    if (auto found = layouts_.find(block); found != layouts_.end()) {
        layout_order_.splice(layout_order_.begin(), layout_order_, found->second.second);
        return found->second.first.get();
    }
    auto layout = make_layout(block);
    QTextLayout* raw = layout.get();
    layout_order_.push_front(block);
    layouts_.emplace(block, std::make_pair(std::move(layout), layout_order_.begin()));
    while (int(layouts_.size()) > max_cached_layouts) {
        layouts_.erase(layout_order_.back());
        layout_order_.pop_back();
    }
    note_layout(block, *raw);
    return raw;
}

const QTextLayout* LogView::layout_of(qint64 block, std::unique_ptr<QTextLayout>& scratch) const
{
    if (auto found = layouts_.find(block); found != layouts_.end())
        return found->second.first.get();
    scratch = make_layout(block);
    return scratch.get();
}

void LogView::forget_layout(qint64 block)
{
    if (auto found = layouts_.find(block); found != layouts_.end()) {
        layout_order_.erase(found->second.second);
        layouts_.erase(found);
    }
}

void LogView::note_layout(qint64 block, const QTextLayout& layout)
{
    const int rows = std::max(1, layout.lineCount());
    if (rows == 1 && layout.lineCount() == 1) {
        const double natural = std::ceil(layout.lineAt(0).naturalTextWidth());
        one_row_width_[size_t(block)] = std::uint16_t(std::min<double>(natural, unknown_width - 1));
    } else {
        one_row_width_[size_t(block)] = unknown_width;
    }
    const int size = block_size(block);
    if (size >= 32) {
        double drawn = 0;
        for (int i = 0; i < layout.lineCount(); ++i)
            drawn += layout.lineAt(i).naturalTextWidth();
        const double sample = drawn / size;
        pixels_per_byte_ = pixels_per_byte_ > 0 ? 0.9 * pixels_per_byte_ + 0.1 * sample : sample;
    }
    if (block_rows(block) != rows || !block_rows_exact(block))
        set_block_rows(block, rows, true);
}

double LogView::advance_of(char32_t code)
{
    if (code < 0x80) {
        if (ascii_advance_[code] < 0)
            ascii_advance_[code] = QFontMetricsF(font()).horizontalAdvance(QChar(char16_t(code)));
        return ascii_advance_[code];
    }
    auto found = other_advance_.find(code);
    if (found == other_advance_.end())
        found = other_advance_.emplace(code, QFontMetricsF(font()).horizontalAdvance(QString::fromUcs4(&code, 1))).first;
    return found->second;
}

// A block that clearly fits in one row is counted from the advances of its
// characters, without laying it out: the common case of a line shorter than
// the pane costs a table look-up per character.
bool LogView::fits_one_row(qint64 block, double* width)
{
    const QByteArray bytes = store_.block_bytes(block);
    const double limit = fit_margin * wrapped_width_;
    double sum = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        char32_t code = *p;
        int extra = 0;
        if (code < 0x80) {
            // Tabs and control characters draw in ways that a sum of advances
            // does not tell.
            if (code == '\r')
                code = ' ';
            else if (code < 0x20)
                return false;
        } else if ((code & 0xE0) == 0xC0) {
            code &= 0x1F, extra = 1;
        } else if ((code & 0xF0) == 0xE0) {
            code &= 0x0F, extra = 2;
        } else {
            code &= 0x07, extra = 3;
        }
        ++p;
        for (; extra > 0 && p < end; --extra, ++p)
            code = (code << 6) | (*p & 0x3F);
        sum += advance_of(code);
        if (sum > limit)
            return false;
    }
    *width = sum;
    return true;
}

bool LogView::count_rows_cheaply(qint64 block)
{
    double width = 0;
    if (block_size(block) == 0 || fits_one_row(block, &width)) {
        // Kept with the same safety margin, for the test after a resize.
        one_row_width_[size_t(block)] = std::uint16_t(std::min(std::ceil(width / fit_margin), unknown_width - 1.0));
        set_block_rows(block, 1, true);
        return true;
    }
    one_row_width_[size_t(block)] = unknown_width;
    set_block_rows(block, estimated_rows(block), false);
    return false;
}

void LogView::measure_block(qint64 block, bool cache)
{
    if (count_rows_cheaply(block))
        return;
    if (cache)
        layout_for(block);
    else
        note_layout(block, *make_layout(block));
}

int LogView::estimated_rows(qint64 block) const
{
    const double per_byte = pixels_per_byte_ > 0 ? pixels_per_byte_ : fontMetrics().averageCharWidth();
    return int(std::ceil(block_size(block) * per_byte / wrapped_width_));
}

// A new width or font: blocks whose one-row width still fits stay one row;
// the others get an estimate now and their exact count from the idle pass.
void LogView::rewrap(bool font_changed)
{
    wrapped_width_ = text_width();
    layouts_.clear();
    layout_order_.clear();
    if (font_changed) {
        std::fill(std::begin(ascii_advance_), std::end(ascii_advance_), -1.0);
        other_advance_.clear();
        pixels_per_byte_ = 0;
    }
    for (qint64 b = 0; b < block_count(); ++b) {
        if (font_changed)
            one_row_width_[size_t(b)] = block_size(b) == 0 ? 0 : unknown_width;
        const std::uint16_t width = one_row_width_[size_t(b)];
        if (width != unknown_width && width <= wrapped_width_)
            set_block_rows(b, 1, true);
        else
            set_block_rows(b, estimated_rows(b), false);
    }
    // The rows in view are made exact at once, the rest while idle.
    if (follow_end_) {
        qint64 rows = 0;
        for (qint64 b = block_count() - 1; b >= 0 && rows <= visible_rows(); --b) {
            if (!block_rows_exact(b))
                measure_block(b, true);
            rows += block_rows(b);
        }
    } else {
        qint64 rows = 0;
        for (qint64 b = top_block_; b < block_count() && rows <= visible_rows() + top_row_in_block_; ++b) {
            if (!block_rows_exact(b))
                measure_block(b, true);
            rows += block_rows(b);
        }
    }
    refine_next_ = block_count();
    refine_timer_.start(0, this);
    settle_rows();
}

void LogView::refine_some()
{
    QElapsedTimer slice;
    slice.start();
    // Blocks appended out of view first, newest first: they are near the end,
    // where the operator looks. Those in view are left to painting, which
    // lays them out anyway (the last line of a stream changes at every append).
    int row_in_block = 0;
    const qint64 first_in_view = block_at_row(verticalScrollBar()->value(), &row_in_block);
    const qint64 last_in_view = block_at_row(verticalScrollBar()->value() + visible_rows(), &row_in_block);
    while (!late_blocks_.empty() && slice.nsecsElapsed() < refine_slice_ns) {
        const qint64 block = late_blocks_.back();
        late_blocks_.pop_back();
        if (!block_rows_exact(block) && (block < first_in_view || block > last_in_view))
            measure_block(block, false);
    }
    while (refine_next_ > 0 && slice.nsecsElapsed() < refine_slice_ns) {
        const qint64 block = --refine_next_;
        if (!block_rows_exact(block))
            measure_block(block, false);
    }
    if (late_blocks_.empty() && refine_next_ == 0)
        refine_timer_.stop();
    settle_rows();
}

// ---------------------------------------------------------------- scrolling

int LogView::visible_rows() const
{
    return std::max(1, (viewport()->height() - 2 * margin()) / line_height());
}

void LogView::update_scroll_range()
{
    QScrollBar* bar = verticalScrollBar();
    const qint64 maximum = std::max<qint64>(0, total_rows_ - visible_rows());
    const qint64 value = follow_end_ ? maximum : std::min(maximum, first_row_of(top_block_) + top_row_in_block_);
    moving_scroll_bar_ = true;
    bar->setPageStep(visible_rows());
    bar->setRange(0, int(std::min<qint64>(maximum, std::numeric_limits<int>::max())));
    bar->setValue(int(std::min<qint64>(value, std::numeric_limits<int>::max())));
    moving_scroll_bar_ = false;
}

void LogView::scroll_to_end()
{
    follow_end_ = true;
    update_scroll_range();
    viewport()->update();
}

void LogView::scrollContentsBy(int, int)
{
    if (!moving_scroll_bar_) {
        // The operator moved the view: it stays on the same text from now on,
        // unless it reached the end.
        QScrollBar* bar = verticalScrollBar();
        follow_end_ = bar->value() >= bar->maximum();
        top_block_ = block_at_row(bar->value(), &top_row_in_block_);
    }
    viewport()->update();
}

qint64 LogView::row_of(Position place)
{
    const QTextLayout* layout = layout_for(place.block);
    settle_rows();
    const int line = std::max(0, layout->lineForTextPosition(place.offset).lineNumber());
    return first_row_of(place.block) + line;
}

void LogView::scroll_to_row(qint64 row)
{
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(int(row));
    else if (row >= bar->value() + visible_rows())
        bar->setValue(int(std::min<qint64>(row - visible_rows() + 1, std::numeric_limits<int>::max())));
}

void LogView::scroll_to_range(qint64 from, qint64 to)
{
    const qint64 first = row_of(store_.place_of(from));
    const qint64 last = row_of(store_.place_of(to));
    if (last - first < visible_rows())
        scroll_to_row(last);
    scroll_to_row(first);
}

// ---------------------------------------------------------------- painting

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int height = line_height();
    const qint64 first_row = verticalScrollBar()->value();
    int row_in_block = 0;
    qint64 block = block_at_row(first_row, &row_in_block);
    qreal y = margin() - qreal(row_in_block) * height;

    const Position from = store_.place_of(selection_start());
    const Position to = store_.place_of(selection_end());
    const Position caret = hasFocus() ? store_.place_of(caret_) : Position{-1, 0};
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));

    bool rows_changed = false;
    for (; block < block_count() && y < viewport()->height(); ++block) {
        const int rows_before = block_rows(block);
        const bool was_exact = block_rows_exact(block);
        QTextLayout* layout = layout_for(block);
        rows_changed |= !was_exact || block_rows(block) != rows_before;
        QList<QTextLayout::FormatRange> selections;
        if (from < to && block >= from.block && block <= to.block) {
            const int start = block == from.block ? from.offset : 0;
            const int end = block == to.block ? to.offset : int(layout->text().size());
            selections.append({start, end - start, selected});
        }
        layout->draw(&painter, QPointF(margin(), y), selections, event->rect());
        if (block == caret.block)
            layout->drawCursor(&painter, QPointF(margin(), y), caret.offset);
        y += qreal(block_rows(block)) * height;
    }
    // Blocks that were only estimated have just been counted: the scroll
    // range follows once this paint is done.
    if (rows_changed)
        QMetaObject::invokeMethod(this, [this] { settle_rows(); }, Qt::QueuedConnection);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (text_width() != wrapped_width_)
        rewrap(false);
    else
        settle_rows();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        rewrap(true);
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
    if (event->timerId() == refine_timer_.timerId()) {
        refine_some();
    } else if (event->timerId() == drag_scroll_timer_.timerId()) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + (last_drag_point_.y() < 0 ? -1 : 1));
        set_selection_end(last_drag_point_);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// ---------------------------------------------------------------- text units

void LogView::unit_at(qint64 offset, Unit unit, qint64* start, qint64* end) const
{
    const qint64 length = store_.length();
    offset = std::clamp<qint64>(offset, 0, length);
    const Position place = store_.place_of(offset);
    const qint64 block_offset = store_.block_offset(place.block);
    const int block_length = store_.block_length(place.block);
    const int with_break = block_length + (store_.block_ends_line(place.block) ? 1 : 0);
    if (unit == Unit::paragraph) {
        *start = block_offset;
        *end = block_offset + with_break;
        return;
    }
    if (unit == Unit::line) {
        std::unique_ptr<QTextLayout> scratch;
        const QTextLayout* layout = layout_of(place.block, scratch);
        const int count = layout->lineCount();
        const QTextLine line = layout->lineForTextPosition(place.offset);
        if (!line.isValid() || line.lineNumber() == count - 1) {
            *start = block_offset + (line.isValid() ? line.textStart() : 0);
            *end = block_offset + with_break;
        } else {
            *start = block_offset + line.textStart();
            *end = *start + line.textLength();
        }
        return;
    }
    if (place.offset >= with_break) {
        // The end of the log: nothing is there.
        *start = *end = length;
        return;
    }
    QString text = store_.block_text(place.block);
    if (with_break > block_length)
        text += QChar(u'\n');
    const auto type = unit == Unit::character ? QTextBoundaryFinder::Grapheme
                      : unit == Unit::word    ? QTextBoundaryFinder::Word
                                              : QTextBoundaryFinder::Sentence;
    int from = 0, to = 0;
    boundaries_around(type, text, place.offset, &from, &to);
    *start = block_offset + from;
    *end = block_offset + to;
}

QRect LogView::character_rect(qint64 offset) const
{
    const Position place = store_.place_of(offset);
    std::unique_ptr<QTextLayout> scratch;
    const QTextLayout* layout = layout_of(place.block, scratch);
    const QTextLine line = layout->lineForTextPosition(place.offset);
    const qint64 row = first_row_of(place.block) + (line.isValid() ? line.lineNumber() : 0);
    const qint64 top = verticalScrollBar()->value();
    if (row < top || row >= top + visible_rows() + 1)
        return {};
    const int y = margin() + int(row - top) * line_height();
    if (!line.isValid())
        return {margin(), y, 1, line_height()};
    const qreal left = line.cursorToX(place.offset);
    const int next = layout->nextCursorPosition(place.offset);
    qreal right = left + fontMetrics().averageCharWidth();
    if (next > place.offset && next <= line.textStart() + line.textLength())
        right = line.cursorToX(next);
    const int x = margin() + int(std::floor(std::min(left, right)));
    return {x, y, std::max(1, int(std::ceil(std::abs(right - left)))), line_height()};
}

qint64 LogView::offset_at(const QPoint& point) const
{
    if (!viewport()->rect().contains(point))
        return -1;
    const qint64 row = verticalScrollBar()->value() + qint64(std::floor(double(point.y() - margin()) / line_height()));
    if (row < 0 || row >= total_rows_)
        return -1;
    int row_in_block = 0;
    const qint64 block = block_at_row(row, &row_in_block);
    std::unique_ptr<QTextLayout> scratch;
    const QTextLayout* layout = layout_of(block, scratch);
    const QTextLine line = layout->lineAt(std::min(row_in_block, layout->lineCount() - 1));
    if (!line.isValid())
        return store_.block_offset(block);
    // The character under the point, not the nearest place between two.
    return store_.block_offset(block) + line.xToCursor(point.x() - margin(), QTextLine::CursorOnCharacter);
}

// ---------------------------------------------------------------- selection

bool LogView::has_selection() const
{
    return anchor_ != caret_;
}

QString LogView::selected_text() const
{
    return store_.text(selection_start(), selection_end());
}

void LogView::select_all()
{
    const qint64 old_anchor = anchor_, old_caret = caret_;
    anchor_ = 0;
    caret_ = store_.length();
    announce_caret(old_anchor, old_caret);
    viewport()->update();
}

void LogView::set_selection(qint64 anchor, qint64 caret)
{
    const qint64 old_anchor = anchor_, old_caret = caret_;
    anchor_ = std::clamp<qint64>(anchor, 0, store_.length());
    caret_ = std::clamp<qint64>(caret, 0, store_.length());
    caret_goal_x_ = -1;
    scroll_to_row(row_of(store_.place_of(caret_)));
    announce_caret(old_anchor, old_caret);
    viewport()->update();
}

void LogView::copy() const
{
    if (has_selection())
        QApplication::clipboard()->setText(selected_text());
}

bool LogView::announcing() const
{
    return QAccessible::isActive() || isSignalConnected(QMetaMethod::fromSignal(&LogView::announced));
}

void LogView::announce(QAccessibleEvent* event)
{
    QAccessible::updateAccessibility(event);
    emit announced(event);
}

void LogView::announce_caret(qint64 old_anchor, qint64 old_caret)
{
    if (!announcing())
        return;
    if (caret_ != old_caret) {
        QAccessibleTextCursorEvent moved(this, int(caret_));
        announce(&moved);
    }
    // An empty selection that moves with the caret is no change of selection.
    const bool had_selection = old_anchor != old_caret;
    if ((had_selection || has_selection()) && std::minmax(anchor_, caret_) != std::minmax(old_anchor, old_caret)) {
        QAccessibleTextSelectionEvent changed(this, int(selection_start()), int(selection_end()));
        changed.setCursorPosition(int(caret_));
        announce(&changed);
    }
}

void LogView::announce_inserted()
{
    const qint64 from = unannounced_from_;
    unannounced_from_ = -1;
    if (from < 0 || !announcing())
        return;
    // What one drain appended: the event costs that much, not the log.
    QAccessibleTextInsertEvent inserted(this, int(from), store_.text(from, store_.length()));
    inserted.setCursorPosition(int(caret_));
    announce(&inserted);
}

LogView::Position LogView::position_at(const QPoint& point)
{
    const qint64 row = verticalScrollBar()->value() + qint64(std::floor(double(point.y() - margin()) / line_height()));
    if (row < 0)
        return {0, 0};
    if (row >= total_rows_)
        return store_.end();
    int row_in_block = 0;
    const qint64 block = block_at_row(row, &row_in_block);
    QTextLayout* layout = layout_for(block);
    settle_rows();
    const QTextLine line = layout->lineAt(std::min(row_in_block, layout->lineCount() - 1));
    if (!line.isValid())
        return {block, 0};
    return {block, line.xToCursor(point.x() - margin())};
}

void LogView::set_selection_end(const QPoint& point)
{
    const qint64 old_anchor = anchor_, old_caret = caret_;
    caret_ = store_.offset_of(position_at(point));
    announce_caret(old_anchor, old_caret);
    viewport()->update();
}

void LogView::select_word_at(const QPoint& point)
{
    const Position at = position_at(point);
    const QString text = store_.block_text(at.block);
    int start = at.offset, end = at.offset;
    while (start > 0 && text[start - 1].isLetterOrNumber())
        --start;
    while (end < text.size() && text[end].isLetterOrNumber())
        ++end;
    const qint64 old_anchor = anchor_, old_caret = caret_;
    anchor_ = store_.offset_of({at.block, start});
    caret_ = store_.offset_of({at.block, end});
    announce_caret(old_anchor, old_caret);
    viewport()->update();
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const qint64 old_anchor = anchor_, old_caret = caret_;
    const qint64 at = store_.offset_of(position_at(event->position().toPoint()));
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = at;
    caret_ = at;
    caret_goal_x_ = -1;
    selecting_ = true;
    announce_caret(old_anchor, old_caret);
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    last_drag_point_ = event->position().toPoint();
    set_selection_end(last_drag_point_);
    // Held above or below the text: the view scrolls on to extend the selection.
    if (last_drag_point_.y() < 0 || last_drag_point_.y() > viewport()->height())
        drag_scroll_timer_.start(drag_scroll_ms, this);
    else
        drag_scroll_timer_.stop();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !selecting_)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    selecting_ = false;
    drag_scroll_timer_.stop();
    QClipboard* clipboard = QApplication::clipboard();
    if (has_selection() && clipboard->supportsSelection())
        clipboard->setText(selected_text(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    select_word_at(event->position().toPoint());
    selecting_ = true;
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    copy_action_->setEnabled(has_selection());
    menu.addAction(copy_action_);
    menu.addSeparator();
    menu.addAction(select_all_action_);
    menu.exec(event->globalPos());
    copy_action_->setEnabled(true);
}

// ---------------------------------------------------------------- caret

qint64 LogView::step_character(qint64 offset, int direction)
{
    const Position place = store_.place_of(offset);
    const int length = store_.block_length(place.block);
    if (direction > 0) {
        if (place.offset < length)
            return store_.block_offset(place.block) + layout_for(place.block)->nextCursorPosition(place.offset);
        // Over the line break, or nowhere at the end of the log.
        return std::min(offset + 1, store_.length());
    }
    if (place.offset > 0)
        return store_.block_offset(place.block) + layout_for(place.block)->previousCursorPosition(place.offset);
    if (place.block == 0)
        return 0;
    const qint64 previous = place.block - 1;
    if (store_.block_ends_line(previous))
        return offset - 1;
    // A piece of the same long line: its last character.
    return store_.block_offset(previous)
           + layout_for(previous)->previousCursorPosition(store_.block_length(previous));
}

qint64 LogView::step_rows(qint64 offset, qint64 rows)
{
    const Position place = store_.place_of(offset);
    const QTextLayout* layout = layout_for(place.block);
    settle_rows();
    const QTextLine line = layout->lineForTextPosition(place.offset);
    if (caret_goal_x_ < 0)
        caret_goal_x_ = line.isValid() ? line.cursorToX(place.offset) : 0;
    const qint64 row = first_row_of(place.block) + (line.isValid() ? line.lineNumber() : 0);
    const qint64 target = row + rows;
    // Past the first or the last row: the start or the end of the log.
    if (target < 0)
        return 0;
    if (target >= total_rows_)
        return store_.length();
    int row_in_block = 0;
    const qint64 block = block_at_row(target, &row_in_block);
    const QTextLayout* target_layout = layout_for(block);
    settle_rows();
    const QTextLine target_line = target_layout->lineAt(std::min(row_in_block, target_layout->lineCount() - 1));
    if (!target_line.isValid())
        return store_.block_offset(block);
    return store_.block_offset(block)
           + std::min(target_line.xToCursor(caret_goal_x_), row_end(block, *target_layout, target_line));
}

int LogView::row_end(qint64 block, const QTextLayout& layout, const QTextLine& line) const
{
    const int edge = line.textStart() + line.textLength();
    // A row that the next one continues (a wrapped row, or the last row of a
    // piece of a long line) ends before its last character: its own end is
    // the next row's start, where the caret would show and be read.
    const bool continued = line.lineNumber() < layout.lineCount() - 1
                           || (!store_.block_ends_line(block) && block < store_.block_count() - 1);
    if (continued && edge > line.textStart())
        return layout.previousCursorPosition(edge);
    return edge;
}

qint64 LogView::row_edge(qint64 offset, bool end)
{
    const Position place = store_.place_of(offset);
    const QTextLayout* layout = layout_for(place.block);
    settle_rows();
    const QTextLine line = layout->lineForTextPosition(place.offset);
    const qint64 block_offset = store_.block_offset(place.block);
    if (!line.isValid())
        return block_offset;
    if (!end)
        return block_offset + line.textStart();
    return block_offset + row_end(place.block, *layout, line);
}

qint64 LogView::caret_moved_by_key(QKeyEvent* event, bool* handled)
{
    using K = QKeySequence::StandardKey;
    auto is = [event](K move, K select) { return event->matches(move) || event->matches(select); };
    *handled = true;
    if (is(K::MoveToNextChar, K::SelectNextChar))
        return step_character(caret_, 1);
    if (is(K::MoveToPreviousChar, K::SelectPreviousChar))
        return step_character(caret_, -1);
    if (is(K::MoveToNextLine, K::SelectNextLine))
        return step_rows(caret_, 1);
    if (is(K::MoveToPreviousLine, K::SelectPreviousLine))
        return step_rows(caret_, -1);
    if (is(K::MoveToNextPage, K::SelectNextPage))
        return step_rows(caret_, visible_rows());
    if (is(K::MoveToPreviousPage, K::SelectPreviousPage))
        return step_rows(caret_, -visible_rows());
    if (is(K::MoveToStartOfLine, K::SelectStartOfLine) || is(K::MoveToStartOfBlock, K::SelectStartOfBlock))
        return row_edge(caret_, false);
    if (is(K::MoveToEndOfLine, K::SelectEndOfLine) || is(K::MoveToEndOfBlock, K::SelectEndOfBlock))
        return row_edge(caret_, true);
    if (is(K::MoveToStartOfDocument, K::SelectStartOfDocument))
        return 0;
    if (is(K::MoveToEndOfDocument, K::SelectEndOfDocument))
        return store_.length();
    *handled = false;
    return caret_;
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    // Read-only: typing does nothing; copying, selecting and moving the caret do.
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        select_all();
    } else {
        bool handled = false;
        const qint64 target = caret_moved_by_key(event, &handled);
        if (!handled)
            return QAbstractScrollArea::keyPressEvent(event);
        const int key = event->key();
        const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
        const qreal keep_x = caret_goal_x_;
        set_selection(event->modifiers() & Qt::ShiftModifier ? anchor_ : target, target);
        // Up and Down keep the caret's column across short rows.
        if (vertical)
            caret_goal_x_ = keep_x;
    }
    event->accept();
}
