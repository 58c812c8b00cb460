#pragma once
// Counts the wrapped rows of the log's blocks into a RowIndex, as cheaply as
// each block allows:
//  - a block that clearly fits in one row is counted from its characters'
//    advances, a table look-up per character, without laying it out;
//  - any other gets an estimate from its size at once (pixels per byte,
//    learnt from the layouts made so far) and its exact count later, from a
//    layout, when count_some() is called: the view calls it while idle, a
//    test calls it directly.
// After a new width every estimated block is counted again, from the end of
// the log, where the operator looks.

#include "app/log_store/sealed_pages.h"

#include <QFont>
#include <QtGlobal>

#include <deque>
#include <unordered_map>

class BlockLayouts;
class LogStore;
class QTextLayout;
class RowIndex;

class RowCounter {
public:
    RowCounter(const LogStore& store, RowIndex& index, BlockLayouts& layouts);

    // Forgets what the advances and the layouts taught.
    void set_font(const QFont& font);
    void set_width(int width) { width_ = width; }

    // Blocks from `first` to the end are new or changed: counted now when
    // that is cheap, later otherwise.
    void count_appended(qint64 first);
    // After a new width: every estimated block is to be counted again.
    void count_all_later();

    // What a layout of the block tells: its rows, exactly, and its width.
    void note_layout(qint64 block, const QTextLayout& layout);
    // Counts a block exactly now; a layout it needs is kept when `keep`.
    void count_now(qint64 block, bool keep);

    // True while some block is still estimated and waiting to be counted.
    bool counting() const { return !late_blocks_.empty() || next_ > 0; }
    // Counts waiting blocks until `budget_ns` has passed. Appended blocks
    // from `skip_first` to `skip_last` are left to painting, which lays them
    // out anyway.
    void count_some(qint64 budget_ns, qint64 skip_first = -1, qint64 skip_last = -2);

    // Estimated rows of one block, or of blocks [first, end). The second
    // reads no page: a new width asks it of every group.
    int estimated_rows(qint64 block) const;
    qint64 estimated_rows(qint64 first, qint64 end) const;

private:
    double advance_of(char32_t code);
    // Sum of advances when the block clearly fits in one row.
    bool fits_one_row(qint64 block, double* width);
    // Counts a block when that is cheap (empty, known to fit, or clearly one
    // row); otherwise estimates it and returns false.
    bool count_cheaply(qint64 block);
    double pixels_per_byte() const;
    double byte_at(qint64 block) const;

    const LogStore& store_;
    RowIndex& index_;
    BlockLayouts& layouts_;
    QFont font_;
    int width_ = 1;
    double pixels_per_byte_ = 0;
    double average_char_width_ = 1;
    // Advances of characters in the current font.
    double ascii_advance_[128];
    // Per byte: the advance of printable ASCII; for any other byte more than
    // any row is wide, so that a sum past the limit sends the bytes it
    // covers to the careful path.
    double byte_advance_[256];
    std::unordered_map<char32_t, double> other_advance_;
    // Appended blocks still estimated, and after a new width every block
    // below `next_`. A deque: a burst of long lines that idle time has not
    // caught up with grows it without copying it, and it shrinks as it drains.
    std::deque<qint64> late_blocks_;
    qint64 next_ = 0;
    // The sealed page byte_at() found last.
    mutable PageSpan span_{0, 0, 0, 0, 0, 0};
};
