#pragma once
// Wrapped rows of the log's blocks at one width, and where each block's rows
// start, without any widget or text: a block has at least one row, and its
// count is either exact (counted from the text) or an estimate.
//
// Callers ask for a block's rows, the first row of a block, the block at a
// row, the total, and set a block's rows; nothing else walks the blocks.
// Inside, blocks are summed per group (`group_size` blocks) in a Fenwick tree,
// so that every question and every change costs a search over the groups
// and a walk of one group, never a walk of the log.
//
// A new width costs the groups, not the blocks: a group whose blocks all fit
// in one row at the new width is counted at once, any other gets an estimate
// for the whole group, shared evenly among its blocks until they are counted.
// For that the index keeps, per block, its natural width when it fits in one
// row. Look-ups change nothing; only add_blocks, set_rows and rewrap do, and
// each change of a count is counted in changes().

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <vector>

class RowIndex {
public:
    static constexpr qint64 group_size = 64;
    static constexpr int max_rows = 0x7FFF;
    // Natural width of a block that does not fit in one row, or not yet known.
    static constexpr int unknown_width = 0xFFFF;

    // Estimated rows of blocks [first, end) at the current width, asked for
    // the groups a new width cannot count.
    using Estimate = std::function<qint64(qint64 first, qint64 end)>;

    explicit RowIndex(Estimate estimate = {});

    qint64 block_count() const { return qint64(rows_.size()); }
    qint64 total() const { return total_; }
    // Blocks added at the end: one row each, exact, natural width unknown.
    void add_blocks(qint64 count);

    int rows(qint64 block) const;
    bool exact(qint64 block) const;
    // Natural width in pixels when the block fits in one row, else unknown_width.
    int one_row_width(qint64 block) const;
    qint64 first_row(qint64 block) const;
    // The block that holds `row` (clamped to the log) and the row's place in it.
    qint64 block_at(qint64 row, int* row_in_block) const;

    // A block's rows (clamped to 1..max_rows); `width` is its natural width
    // when `rows` is one, else unknown_width.
    void set_rows(qint64 block, int rows, bool exact, int width = unknown_width);

    // Rows at a new width. With `widths_unknown` (a new font) no block's
    // natural width is known any more.
    void rewrap(int width, bool widths_unknown);

    // The last block before `before` whose count is an estimate, or -1.
    qint64 estimated_before(qint64 before) const;
    // Blocks whose count is an estimate.
    qint64 estimated_count() const { return estimated_; }

    // Grows by one at every change of a row count.
    quint64 changes() const { return changes_; }

private:
    enum class Kind : std::uint8_t {
        counted,   // each block's rows are in rows_
        one_row,   // every block is one row, exact; rows_ not written
        estimated, // the group's rows are an estimate shared evenly; rows_ not written
    };
    static_assert(group_size <= 255, "per-group counts of blocks are bytes");
    struct Group {
        qint64 rows = 0;
        // Widest natural width among blocks that fit in one row.
        std::uint16_t widest = 0;
        // Blocks whose natural width is unknown, and blocks whose count is an estimate.
        std::uint8_t unknown_widths = 0;
        std::uint8_t estimated = 0;
        Kind kind = Kind::counted;
        // Widths in widths_ are from another font: all unknown.
        bool widths_stale = false;
    };

    qint64 group_start(qint64 group) const { return group * group_size; }
    int group_blocks(qint64 group) const;
    // Rows of the `i`th block of a group whose rows are shared evenly.
    static int share(const Group& group, int blocks, int i);
    // Writes a group's blocks into rows_ so that one of them can change.
    void write_out(qint64 group);
    void add_to_group(qint64 group, qint64 delta);

    // Fenwick tree over the groups' rows: prefix sums and the search by row.
    qint64 rows_before_group(qint64 group) const;
    qint64 group_at(qint64 row, qint64* row_in_group) const;
    void rebuild_tree();

    Estimate estimate_;
    // Per block: rows (15 bits) and whether exact; natural width or unknown.
    std::vector<std::uint16_t> rows_;
    std::vector<std::uint16_t> widths_;
    std::vector<Group> groups_;
    std::vector<qint64> tree_;
    qint64 total_ = 0;
    qint64 estimated_ = 0;
    quint64 changes_ = 0;
};
