// LogView: what the operator does with the mouse and the keys: select, copy,
// move the caret. Where the caret goes and what a word is come from
// LogNavigation; what is under the pointer from LogLayout's hit test.
#include "app/log_view/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>

namespace {

constexpr int drag_scroll_ms = 50;

const QString copy_cut_notice = QStringLiteral("⚠️ Copie limitée aux 16 derniers millions de caractères de la sélection");
static_assert(LogView::copy_limit == 16'000'000, "the notice names the limit");

} // namespace

// ---------------------------------------------------------------- selection

void LogView::select(qint64 anchor, qint64 caret)
{
    const qint64 old_anchor = anchor_, old_caret = caret_;
    anchor_ = anchor;
    caret_ = caret;
    announcer_.selection_moved(old_anchor, old_caret, anchor_, caret_);
    if (has_selection()) {
        // The operator reads what they select: the view stays on it.
        if (!selection_holds_) {
            stay();
            selection_holds_ = true;
        }
    } else if (selection_holds_) {
        // Cleared: with the end in view, the view follows it again.
        selection_holds_ = false;
    }
    describe_caret_line();
    apply_rows();
}

void LogView::select_all()
{
    select(0, store_.length());
}

void LogView::set_selection(qint64 anchor, qint64 caret)
{
    caret_goal_x_ = -1;
    move_selection(anchor, caret, By::program);
}

void LogView::move_selection(qint64 anchor, qint64 caret, By by)
{
    anchor = std::clamp<qint64>(anchor, 0, store_.length());
    caret = std::clamp<qint64>(caret, 0, store_.length());
    // Selected before the view moves, so that the view moves as the
    // selection, made or cleared, lets it.
    select(anchor, caret);
    scroll_to_row(layout_.row_of(store_.place_of(caret)), by);
}

void LogView::deselect()
{
    const qint64 start = selection_start();
    select(start, start);
}

QString LogView::clipped_selection()
{
    qint64 from = selection_start();
    const qint64 to = selection_end();
    if (to - from > copy_limit) {
        from = to - copy_limit;
        // Never half of a character written with two code units.
        if (store_.text(from, from + 1).front().isLowSurrogate())
            ++from;
        emit notice(copy_cut_notice);
    }
    return store_.text(from, to);
}

void LogView::copy()
{
    if (has_selection())
        QApplication::clipboard()->setText(clipped_selection());
}

void LogView::select_word_at(const QPoint& point)
{
    const LogLayout::Hit at = hit(point);
    const LogStore::Place place = at.character.value_or(at.caret);
    qint64 offset = store_.offset_of(place);
    // Right of a line's end the point is over its break: the word is the last one of the line.
    if (place.offset > 0 && place.offset >= store_.block_length(place.block))
        --offset;
    qint64 start = 0, end = 0;
    navigation_.unit_at(offset, Unit::word, &start, &end);
    select(start, end);
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const qint64 at = store_.offset_of(hit(event->position().toPoint()).caret);
    caret_goal_x_ = -1;
    selecting_ = true;
    const qint64 anchor = event->modifiers() & Qt::ShiftModifier ? anchor_ : at;
    select(anchor, at);
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    last_drag_point_ = event->position().toPoint();
    select(anchor_, store_.offset_of(hit(last_drag_point_).caret));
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
        clipboard->setText(clipped_selection(), QClipboard::Selection);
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
    // Shown without a loop of its own: "Quitter" or a close of the window
    // while it is up (an accessibility client, a logout) then destroys the
    // view, and the menu with it, from the program's loop, never from inside
    // a loop that runs in this handler.
    QMenu& menu = *new QMenu(this);
    menu.setAttribute(Qt::WA_DeleteOnClose);
    connect(&menu, &QMenu::aboutToHide, this, [this] { copy_action_->setEnabled(true); });
    copy_action_->setEnabled(has_selection());
    menu.addAction(copy_action_);
    menu.addSeparator();
    menu.addAction(select_all_action_);
    if (isSignalConnected(QMetaMethod::fromSignal(&LogView::find_requested))) {
        menu.addSeparator();
        menu.addAction(find_action_);
    }
    menu.addSeparator();
    menu.addAction(times_action_);
    if (!menu_actions_.isEmpty()) {
        menu.addSeparator();
        menu.addActions(menu_actions_);
    }
    menu.popup(event->globalPos());
}

// ---------------------------------------------------------------- caret

bool LogView::move_caret_by_key(QKeyEvent* event)
{
    using K = QKeySequence::StandardKey;
    using M = LogNavigation::Move;
    struct Key {
        K move;
        K select;
        M to;
        // Up and Down keep the caret's column across short rows.
        bool keeps_column;
    };
    static constexpr Key keys[] = {
        {K::MoveToNextChar, K::SelectNextChar, M::next_character, false},
        {K::MoveToPreviousChar, K::SelectPreviousChar, M::previous_character, false},
        {K::MoveToNextLine, K::SelectNextLine, M::next_row, true},
        {K::MoveToPreviousLine, K::SelectPreviousLine, M::previous_row, true},
        {K::MoveToNextPage, K::SelectNextPage, M::next_page, true},
        {K::MoveToPreviousPage, K::SelectPreviousPage, M::previous_page, true},
        {K::MoveToStartOfLine, K::SelectStartOfLine, M::row_start, false},
        {K::MoveToStartOfBlock, K::SelectStartOfBlock, M::row_start, false},
        {K::MoveToEndOfLine, K::SelectEndOfLine, M::row_end, false},
        {K::MoveToEndOfBlock, K::SelectEndOfBlock, M::row_end, false},
        {K::MoveToStartOfDocument, K::SelectStartOfDocument, M::log_start, false},
        {K::MoveToEndOfDocument, K::SelectEndOfDocument, M::log_end, false},
    };
    for (const Key& key : keys) {
        if (!event->matches(key.move) && !event->matches(key.select))
            continue;
        qreal goal_x = caret_goal_x_;
        const qint64 target = navigation_.moved(caret_, key.to, &goal_x, visible_rows());
        caret_goal_x_ = -1;
        move_selection(event->modifiers() & Qt::ShiftModifier ? anchor_ : target, target, By::operator_move);
        // Ctrl+End goes back to following the end, a selection kept.
        if (key.to == M::log_end)
            scroll_to_end();
        if (key.keeps_column)
            caret_goal_x_ = goal_x;
        return true;
    }
    return false;
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    // Read-only: typing does nothing; copying, selecting and moving the caret do.
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        select_all();
    else if (!move_caret_by_key(event))
        return QAbstractScrollArea::keyPressEvent(event);
    event->accept();
}
