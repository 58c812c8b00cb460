#pragma once
// QTextLayouts of the log's blocks at one font and width, rows on a grid of
// the font's line spacing: a few recently used ones kept (those in view, and
// those the caret and assistive technology ask about), any other made on
// request and handed over. Knows the store and nothing above it; knows
// nothing of rows beyond what a layout holds.
//
// The text is laid out as drawn: a control character shows as its Unicode
// picture, a carriage return as a blank, one character for one, so that
// offsets in a layout are offsets in the block.

#include "app/log_store/log_store.h"

#include <QFont>

#include <list>
#include <memory>
#include <unordered_map>

class QTextLayout;

class BlockLayouts {
public:
    explicit BlockLayouts(const LogStore& store);
    ~BlockLayouts();

    // Forgets every layout kept.
    void set_format(const QFont& font, int width, int line_height);

    // The kept layout of a block, or null.
    const QTextLayout* find(qint64 block) const;
    // The kept layout of a block, made and kept now if there is none
    // (`*made` tells); the least recently used one goes when too many are kept.
    const QTextLayout& get(qint64 block, bool* made);
    // A layout of its own, not kept.
    std::unique_ptr<QTextLayout> make(qint64 block) const;
    // The text of blocks from `block` on changed.
    void forget_from(qint64 block);

    // Layouts made since start, kept or not: what the look-ups cost.
    quint64 made_count() const { return made_; }

private:
    static constexpr int max_kept = 128;

    const LogStore& store_;
    QFont font_;
    int width_ = 1;
    int line_height_ = 1;
    mutable quint64 made_ = 0;
    // Most recently used first.
    std::list<qint64> order_;
    std::unordered_map<qint64, std::pair<std::unique_ptr<QTextLayout>, std::list<qint64>::iterator>> kept_;
};
