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
// Per-block detail is kept only where the group needs it: a full group whose
// blocks are all one row, exactly, keeps its sum and the widest of their
// natural widths (16 bytes for 64 blocks); so does a group estimated as a
// whole (keeping any detail it had, for which widths it knew). Only a group holding a block of several rows, or blocks still to be
// counted (the last group, a group being counted after a new width), keeps
// each block's rows, about 2 bytes a block. Detail pieces live in a deque
// and groups in another, so that the index grows without ever copying
// itself.
//
// A new width costs the groups, not the blocks: a group whose blocks all fit
// in one row at the new width is counted at once, any other gets an estimate
// for the whole group, shared evenly among its blocks until they are counted.
// Look-ups change nothing; only add_blocks, set_rows and rewrap do, and each
// change of a count is counted in changes().

#include <QtGlobal>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class RowIndex {
public:
    static constexpr qint64 group_size = 64;
    static constexpr int max_rows = 0x7FFF;
    // Natural width of a block that does not fit in one row, or not yet known.
    static constexpr int unknown_width = 0xFFFF;

    // Estimated rows of blocks [first, end) at the current width, asked for
    // the groups a new width cannot count, in order from the first.
    using Estimate = std::function<qint64(qint64 first, qint64 end)>;

    explicit RowIndex(Estimate estimate = {});

    qint64 block_count() const { return blocks_; }
    qint64 total() const { return total_; }
    // Blocks added at the end: one row each, exact, natural width unknown.
    void add_blocks(qint64 count);

    int rows(qint64 block) const;
    bool exact(qint64 block) const;
    // A width in pixels that the block's natural width does not exceed, when
    // it was last counted at one row (in the current font), else
    // unknown_width. The block fits in one row at any width at least this.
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

    // Groups that keep each block's rows, and the bytes the index holds
    // (for measures of memory and tests).
    qint64 detailed_groups() const { return qint64(details_.size() - free_details_.size()); }
    std::size_t kept_bytes() const
    {
        return groups_.size() * sizeof(Group) + details_.size() * sizeof(Detail) + tree_.size() * sizeof(qint64)
               + free_details_.capacity() * sizeof(std::uint32_t);
    }

private:
    enum class Kind : std::uint8_t {
        counted,   // each block's rows are in the group's detail
        one_row,   // every block is one row, exact; rows not in a detail
        estimated, // the group's rows are an estimate shared evenly; a detail
                   // it kept tells only which widths are known
    };
    static_assert(group_size <= 64, "a group's blocks are bits of a 64-bit word");
    static_assert(group_size * max_rows <= 0xFFFFFFFFLL, "a group's rows fit 32 bits");
    static constexpr std::uint32_t no_detail = 0xFFFFFFFF;
    struct Group {
        std::uint32_t rows = 0;
        std::uint32_t detail = no_detail;
        // Widest natural width among blocks counted at one row.
        std::uint16_t widest = 0;
        // Blocks whose natural width is unknown (every block of several
        // rows among them), and blocks whose count is an estimate.
        std::uint8_t unknown_widths = 0;
        std::uint8_t estimated = 0;
        Kind kind = Kind::counted;
        // The group's widths are from another font: all unknown.
        bool widths_stale = false;
    };
    // Per block of a counted group: rows (15 bits) and whether exact, and
    // whether its natural width is known (within the group's widest).
    struct Detail {
        std::array<std::uint16_t, group_size> rows;
        std::uint64_t width_known;
    };

    qint64 group_start(qint64 group) const { return group * group_size; }
    int group_blocks(qint64 group) const;
    // Rows of the `i`th block of a group whose rows are shared evenly.
    static int share(const Group& group, int blocks, int i);
    std::uint16_t row_entry(qint64 block) const;
    // Gives a group detail so that one of its blocks can change.
    void write_out(qint64 group);
    // A full group of one-row blocks, all counted, lets its detail go.
    void fold(qint64 group);
    void release_detail(Group& group);
    std::uint32_t take_detail();
    void add_to_group(qint64 group, qint64 delta);

    // Fenwick tree over the groups' rows: prefix sums and the search by row.
    qint64 rows_before_group(qint64 group) const;
    qint64 group_at(qint64 row, qint64* row_in_group) const;
    void rebuild_tree();

    Estimate estimate_;
    qint64 blocks_ = 0;
    std::deque<Group> groups_;
    std::deque<Detail> details_;
    std::vector<std::uint32_t> free_details_;
    std::deque<qint64> tree_;
    qint64 total_ = 0;
    qint64 estimated_ = 0;
    quint64 changes_ = 0;
};
