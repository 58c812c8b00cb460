/*
 * Lays out blocks of the log on request and keeps the most recently used layouts. kept_ maps a
 * block to its layout and to its place in order_, a list with the latest used in front; both must
 * change together, as each map entry holds an iterator into the list.
 */
#include "app/log_rows/block_layouts.h"

#include <QTextLayout>

namespace {

// The text as drawn: control characters would otherwise draw as nothing or as
// boxes of the font's choosing. A carriage return (boards end lines with
// "\r\n") draws as a blank.
void make_drawable(QString& text)
{
    // One code unit replaces one, so positions in the layout are still positions in the block's
    // text.
    for (QChar& ch : text) {
        // Escape, 0x1B, becomes 0x241B, its picture in Unicode; delete, 0x7F, lies outside that
        // run and has its own at 0x2421.
        const char16_t code = ch.unicode();
        if (code == u'\r')
            ch = QChar(u' ');
        else if (code < 0x20 && code != u'\t')
            ch = QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            ch = QChar(char16_t(0x2421));
    }
}

} // namespace

BlockLayouts::BlockLayouts(const LogStore& store) : store_(store) {}

BlockLayouts::~BlockLayouts() = default;

void BlockLayouts::set_format(const QFont& font, int width, int line_height)
{
    font_ = font;
    width_ = width;
    line_height_ = line_height;
    kept_.clear();
    order_.clear();
}

std::unique_ptr<QTextLayout> BlockLayouts::make(qint64 block) const
{
    ++made_;
    QString text = store_.block_text(block);
    make_drawable(text);
    auto layout = std::make_unique<QTextLayout>(text, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        // The width decides where this row breaks, and so where the next createLine() starts.
        line.setLineWidth(width_);
        // Rows sit at multiples of the given height, not the font's own: with 18, the third is at
        // 36.
        line.setPosition(QPointF(0, row * line_height_));
    }
    layout->endLayout();
    return layout;
}

const QTextLayout* BlockLayouts::find(qint64 block) const
{
    // Looking here does not count as a use: order_ stays as it is.
    const auto found = kept_.find(block);
    return found == kept_.end() ? nullptr : found->second.first.get();
}

// The reference holds until the layout is dropped, by set_format(), forget_from() or a later get()
// that makes room.
const QTextLayout& BlockLayouts::get(qint64 block, bool* made)
{
    if (auto found = kept_.find(block); found != kept_.end()) {
        // splice() moves the entry without invalidating the iterator kept in the map.
        order_.splice(order_.begin(), order_, found->second.second);
        *made = false;
        return *found->second.first;
    }
    *made = true;
    auto layout = make(block);
    const QTextLayout& kept = *layout;
    order_.push_front(block);
    kept_.emplace(block, std::make_pair(std::move(layout), order_.begin()));
    while (int(kept_.size()) > max_kept) {
        // The key is read from the list, so the map entry goes before the list's.
        kept_.erase(order_.back());
        order_.pop_back();
    }
    return kept;
}

void BlockLayouts::forget_from(qint64 block)
{
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (it->first >= block) {
            // Here the list entry goes first, as its iterator is stored in the map entry.
            order_.erase(it->second.second);
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
}
