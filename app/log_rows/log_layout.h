#pragma once
// The log's wrapped rows at one font and width, without any widget: which
// block and row of it holds a row, which row holds a place, what is at a
// point of a row, and each block's layout. Rows sit on a grid of the font's
// line spacing; row 0 is the first row of the log.
//
// Blocks are wrapped independently (a line longer than a block breaks at the
// block's end). A row count is exact once the block was laid out or clearly
// fits in a row, an estimate otherwise; estimates become exact when a look-up
// lays the block out, or when count_some() is called (the view calls it while
// idle). Look-ups may lay blocks out and so learn exact counts, and nothing
// else: the listener given to on_rows_changed() is told, once per look-up or
// change, and the view applies what changed in one place.

#include "app/log_rows/block_layouts.h"
#include "app/log_store/log_store.h"
#include "app/log_rows/row_counter.h"
#include "app/log_rows/row_index.h"

#include <QFont>

#include <functional>
#include <optional>

class QTextLayout;

class LogLayout {
public:
    using Place = LogStore::Place;

    explicit LogLayout(const LogStore& store);

    // A new font or width: rows are counted again, a group of blocks at a
    // time where blocks still fit in one row, estimated elsewhere.
    void set_format(const QFont& font, int width);
    const QFont& font() const { return font_; }
    int width() const { return width_; }
    int line_height() const { return line_height_; }

    // The store grew: blocks from `first_changed` on are new or changed.
    void text_appended(qint64 first_changed);

    qint64 row_count() const { return index_.total(); }
    int rows_of(qint64 block) const { return index_.rows(block); }
    bool rows_exact(qint64 block) const { return index_.exact(block); }
    qint64 first_row_of(qint64 block) const { return index_.first_row(block); }
    // The block that holds `row` (clamped to the log), and the row's place in it.
    qint64 block_at_row(qint64 row, int* row_in_block) const { return index_.block_at(row, row_in_block); }

    // A block's layout, kept for the next look-up.
    const QTextLayout& layout(qint64 block);
    // The row that holds a place.
    qint64 row_of(Place place);

    // What is at `x` (pixels from the text's left edge) in `row`: the nearest
    // place between two characters, where a click puts the caret, and the
    // character under the point, as assistive technology asks. Above the
    // first row the caret place is the start and below the last the end;
    // there is no character there.
    struct Hit {
        Place caret;
        std::optional<Place> character;
    };
    Hit hit(qint64 row, qreal x);

    // Counts exactly, now, the blocks that hold `rows` rows from the start of
    // `block` on (forward) or up to the end of `block` (backward): the rows
    // in view. Their layouts are kept, as painting needs them.
    void count_forward(qint64 block, qint64 rows);
    void count_backward(qint64 block, qint64 rows);

    // True while some row count is an estimate waiting to be counted.
    bool counting() const { return counter_.counting(); }
    // Counts waiting blocks for `budget_ns`; blocks appended between
    // `skip_first` and `skip_last` are left to painting.
    void count_some(qint64 budget_ns, qint64 skip_first = -1, qint64 skip_last = -2);
    void count_all();

    void on_rows_changed(std::function<void()> listener) { listener_ = std::move(listener); }
    // Grows with every change of a row count.
    quint64 row_changes() const { return index_.changes(); }
    // Layouts made so far, kept or not.
    quint64 layouts_made() const { return layouts_.made_count(); }
    const RowIndex& index() const { return index_; }

private:
    // Tells the listener, when it goes, if row counts changed meanwhile.
    class Telling {
    public:
        explicit Telling(LogLayout& layout) : layout_(layout), changes_(layout.index_.changes()) {}
        ~Telling();

    private:
        LogLayout& layout_;
        quint64 changes_;
    };

    const LogStore& store_;
    QFont font_;
    int width_ = 0;
    int line_height_ = 1;
    RowIndex index_;
    BlockLayouts layouts_;
    RowCounter counter_;
    std::function<void()> listener_;
};
