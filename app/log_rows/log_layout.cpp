/*
 * Keeps the row index, the kept layouts and the counter in step when the format or the text
 * changes, and answers look-ups from them. A change goes to the layouts and the counter, and the
 * counter writes what it learns into the index. Since a look-up may lay a block out and correct
 * its count, such calls run under a guard that compares the index's change count before and after.
 */
#include "app/log_rows/log_layout.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>
#include <limits>

LogLayout::Telling::~Telling()
{
    if (layout_.index_.changes() != changes_ && layout_.listener_)
        layout_.listener_();
}

// The index asks counter_ for its estimates, yet is constructed before it, so blocks are added
// only in the body, when both exist.
LogLayout::LogLayout(const LogStore& store)
    : store_(store),
      index_([this](qint64 first, qint64 end) { return counter_.estimated_rows(first, end); }),
      layouts_(store),
      counter_(store, index_, layouts_)
{
    // The store starts with its empty last line.
    index_.add_blocks(store_.block_count());
}

void LogLayout::set_format(const QFont& font, int width)
{
    // width_ is 0 only before the first call, which therefore counts as a new font.
    const bool new_font = width_ == 0 || font != font_;
    if (!new_font && width == width_)
        return;
    const Telling telling(*this);
    font_ = font;
    width_ = std::max(1, width);
    line_height_ = std::max(1, QFontMetrics(font).lineSpacing());
    layouts_.set_format(font_, width_, line_height_);
    if (new_font)
        counter_.set_font(font_);
    // The order matters: estimates divide by the counter's width, and count_all_later() reads how
    // many estimates the rewrap left.
    counter_.set_width(width_);
    index_.rewrap(width_, new_font);
    counter_.count_all_later();
}

void LogLayout::text_appended(qint64 first_changed)
{
    const Telling telling(*this);
    index_.add_blocks(store_.block_count() - index_.block_count());
    layouts_.forget_from(first_changed);
    counter_.count_appended(first_changed);
}

const QTextLayout& LogLayout::layout(qint64 block)
{
    const Telling telling(*this);
    bool made = false;
    const QTextLayout& layout = layouts_.get(block, &made);
    if (made)
        counter_.note_layout(block, layout);
    return layout;
}

qint64 LogLayout::row_of(Place place)
{
    const int line = std::max(0, layout(place.block).lineForTextPosition(place.offset).lineNumber());
    return first_row_of(place.block) + line;
}

LogLayout::Hit LogLayout::hit(qint64 row, qreal x)
{
    if (row < 0)
        return {{0, 0}, std::nullopt};
    if (row >= row_count())
        return {store_.end(), std::nullopt};
    int row_in_block = 0;
    const qint64 block = block_at_row(row, &row_in_block);
    const QTextLayout& text = layout(block);
    // Laying the block out may have found it has fewer rows than estimated.
    const QTextLine line = text.lineAt(std::min(row_in_block, text.lineCount() - 1));
    if (!line.isValid())
        return {{block, 0}, Place{block, 0}};
    // In left-to-right text, a point on the right half of character 4 gives caret place 5 but
    // character 4.
    return {{block, line.xToCursor(x)}, Place{block, line.xToCursor(x, QTextLine::CursorOnCharacter)}};
}

void LogLayout::count_forward(qint64 block, qint64 rows)
{
    const Telling telling(*this);
    qint64 covered = 0;
    // Goes on until more than `rows` are covered: asked for 10 rows of one-row blocks, it counts
    // 11 blocks.
    for (; block < index_.block_count() && covered <= rows; ++block) {
        if (!index_.exact(block))
            counter_.count_now(block, true);
        covered += index_.rows(block);
    }
}

void LogLayout::count_backward(qint64 block, qint64 rows)
{
    const Telling telling(*this);
    qint64 covered = 0;
    for (; block >= 0 && covered <= rows; --block) {
        if (!index_.exact(block))
            counter_.count_now(block, true);
        covered += index_.rows(block);
    }
}

void LogLayout::count_some(qint64 budget_ns, qint64 skip_first, qint64 skip_last)
{
    const Telling telling(*this);
    counter_.count_some(budget_ns, skip_first, skip_last);
}

void LogLayout::count_all()
{
    // The default skip range, -1 to -2, holds no block, so the whole queue drains.
    count_some(std::numeric_limits<qint64>::max());
}
