// The hold rule: whether the view follows the end of the log or holds on
// the text it shows, what moves it from one to the other (log_view.h), and
// the cue that says new text came below while it holds. Every change of the
// rows or of the view's place ends in apply_rows(), which decides it.

#include "app/log_view/log_view.h"

#include "app/log_view/log_scroll_bar.h"

#include <QPushButton>
#include <QScrollBar>

#include <limits>

namespace {

const QString new_text_cue_text = QStringLiteral("⬇ Nouvelles lignes");
const QString new_text_cue_tip = QStringLiteral("Aller à la fin du journal (Ctrl+Fin)");
// Space between the cue and the viewport's edges, in pixels.
constexpr int cue_margin = 6;

int clamp_int(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace

void LogView::make_cue()
{
    cue_ = new QPushButton(new_text_cue_text, viewport());
    cue_->setObjectName("new_text_cue");
    cue_->setToolTip(new_text_cue_tip);
    cue_->setCursor(Qt::ArrowCursor);
    // A click leaves the keyboard where it was; Tab reaches it from the log,
    // and Space or Enter presses it.
    cue_->setFocusPolicy(Qt::TabFocus);
    cue_->setAutoDefault(true);
    cue_->hide();
    connect(cue_, &QPushButton::clicked, this, &LogView::scroll_to_end);
}

void LogView::set_top_row(qint64 row, By by)
{
    const qint64 maximum = std::max<qint64>(0, row_count() - visible_rows());
    row = std::clamp<qint64>(row, 0, maximum);
    if (by == By::operator_move && row >= maximum)
        selection_holds_ = false;
    follow_end_ = false;
    top_block_ = layout_.block_at_row(row, &top_row_in_block_);
    // Follows from there if it reached the end and no selection holds it.
    apply_rows();
}

void LogView::stay()
{
    if (!follow_end_)
        return;
    top_block_ = layout_.block_at_row(top_row(), &top_row_in_block_);
    follow_end_ = false;
}

void LogView::apply_rows()
{
    rows_pending_ = false;
    // The last row in view and no selection: the view follows the end, also
    // when rows above it shrank (a wider window) rather than when it moved.
    if (!follow_end_ && !selection_holds_ && end_in_view())
        follow_end_ = true;
    moving_scroll_bar_ = true;
    static_cast<LogScrollBar*>(verticalScrollBar())
        ->set_rows(visible_rows(), clamp_int(row_count() - visible_rows()), clamp_int(top_row()));
    moving_scroll_bar_ = false;
    update_cue();
    viewport()->update();
}

void LogView::update_cue()
{
    if (follow_end_)
        seen_length_ = store_.length();
    const bool wanted = !follow_end_ && store_.length() > seen_length_ && !end_in_view();
    if (wanted == cue_->isVisibleTo(this))
        return;
    if (wanted) {
        place_cue();
        cue_->show();
        return;
    }
    // Its work done, the cue leaves the keyboard to the log rather than to the next control.
    if (cue_->hasFocus())
        setFocus(Qt::OtherFocusReason);
    cue_->hide();
}

// At the bottom right of the viewport, over the ends of the shortest rows.
void LogView::place_cue()
{
    const QSize size = cue_->sizeHint();
    cue_->setGeometry(viewport()->width() - size.width() - cue_margin,
                      viewport()->height() - size.height() - cue_margin, size.width(), size.height());
}

void LogView::scroll_to_end()
{
    follow_end_ = true;
    selection_holds_ = false;
    apply_rows();
}

void LogView::scrollContentsBy(int, int)
{
    if (!moving_scroll_bar_) {
        // The operator moved the view (the wheel, the scroll bar): it holds on
        // the same text from now on, unless it reached the end, which also
        // ends the hold of a selection.
        const QScrollBar* bar = verticalScrollBar();
        follow_end_ = bar->value() >= bar->maximum();
        if (follow_end_)
            selection_holds_ = false;
        top_block_ = layout_.block_at_row(bar->value(), &top_row_in_block_);
        update_cue();
    }
    viewport()->update();
}

void LogView::scroll_to_row(qint64 row, By by)
{
    const qint64 top = top_row();
    if (row < top)
        set_top_row(row, by);
    else if (row >= top + visible_rows())
        set_top_row(row - visible_rows() + 1, by);
}

void LogView::scroll_to_range(qint64 from, qint64 to)
{
    const qint64 first = layout_.row_of(store_.place_of(from));
    const qint64 last = layout_.row_of(store_.place_of(to));
    if (last - first < visible_rows())
        scroll_to_row(last);
    scroll_to_row(first);
}

void LogView::show_match(qint64 start, qint64 end)
{
    start = std::clamp<qint64>(start, 0, store_.length());
    end = std::clamp<qint64>(end, start, store_.length());
    caret_goal_x_ = -1;
    // Selected first: the selection holds the view, so that a match in the
    // last rows does not follow the end.
    select(start, end);
    scroll_to_range(start, end);
}
