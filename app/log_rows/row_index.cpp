/*
 * Answers a question by finding the block's group first and then looking inside that one group as
 * its kind asks: in its detail, at one row a block, or by sharing out an estimate. A change goes
 * through write_out, which turns the group into counted form, and then add_to_group, which carries
 * the difference into the group, the tree and the total together. rewrap sets the groups' rows
 * directly instead and rebuilds the tree at the end. Block numbers passed to rows, exact,
 * first_row and set_rows must exist.
 */
#include "app/log_rows/row_index.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::uint16_t rows_mask = 0x7FFF;
constexpr std::uint16_t exact_bit = 0x8000;

// Keeps only the lowest set bit, so 12 (binary 1100) gives 4. That is how many groups tree slot i
// sums, the last of them being group i - 1.
qint64 lowest_bit(qint64 i)
{
    return i & -i;
}

} // namespace

RowIndex::RowIndex(Estimate estimate) : estimate_(std::move(estimate)), tree_(1, 0) {}

// Only for a group of kind counted: the others may have no detail, or one whose rows are out of
// date.
std::uint16_t RowIndex::row_entry(qint64 block) const
{
    const Group& g = groups_[size_t(block / group_size)];
    return details_[g.detail].rows[size_t(block % group_size)];
}

int RowIndex::group_blocks(qint64 group) const
{
    return int(std::min(group_size, block_count() - group_start(group)));
}

// The remainder goes to the first blocks, so the shares add up exactly: 10 rows over 4 blocks give
// 3, 3, 2, 2. first_row and block_at work out the same split on their own and must change with it.
int RowIndex::share(const Group& group, int blocks, int i)
{
    return int(group.rows / std::uint32_t(blocks)) + (std::uint32_t(i) < group.rows % std::uint32_t(blocks) ? 1 : 0);
}

// ---------------------------------------------------------------- the tree

qint64 RowIndex::rows_before_group(qint64 group) const
{
    qint64 sum = 0;
    for (qint64 i = group; i > 0; i -= lowest_bit(i))
        sum += tree_[size_t(i)];
    return sum;
}

// Goes down the tree in halving steps; position is the number of groups passed, row what is left
// after them. The <= sends a row equal to a sum on to the next group: with groups of 64, 100 and
// 64 rows, row 64 refuses slot 2 (164), takes slot 1 (64) and ends at group 1, row 0. A row at or
// past the total would give a group that does not exist, so block_at clamps first.
qint64 RowIndex::group_at(qint64 row, qint64* row_in_group) const
{
    const qint64 groups = qint64(groups_.size());
    qint64 position = 0;
    for (qint64 step = qint64(std::bit_floor(quint64(groups))); step > 0; step >>= 1) {
        if (position + step <= groups && tree_[size_t(position + step)] <= row) {
            position += step;
            row -= tree_[size_t(position)];
        }
    }
    *row_in_group = row;
    return position;
}

void RowIndex::add_to_group(qint64 group, qint64 delta)
{
    Group& g = groups_[size_t(group)];
    g.rows = std::uint32_t(qint64(g.rows) + delta);
    total_ += delta;
    for (qint64 i = group + 1; i < qint64(tree_.size()); i += lowest_bit(i))
        tree_[size_t(i)] += delta;
}

void RowIndex::rebuild_tree()
{
    const qint64 groups = qint64(groups_.size());
    tree_.assign(size_t(groups + 1), 0);
    total_ = 0;
    for (qint64 i = 1; i <= groups; ++i) {
        const qint64 rows = groups_[size_t(i - 1)].rows;
        total_ += rows;
        tree_[size_t(i)] += rows;
        // Slot i is complete by now, as the slots that feed it have lower numbers, so passing its
        // sum on once builds the tree in a single pass.
        if (const qint64 parent = i + lowest_bit(i); parent <= groups)
            tree_[size_t(parent)] += tree_[size_t(i)];
    }
}

// ---------------------------------------------------------------- look-ups

int RowIndex::rows(qint64 block) const
{
    const qint64 group = block / group_size;
    const Group& g = groups_[size_t(group)];
    switch (g.kind) {
    case Kind::counted:
        return row_entry(block) & rows_mask;
    case Kind::one_row:
        return 1;
    case Kind::estimated:
        break;
    }
    return share(g, group_blocks(group), int(block - group_start(group)));
}

bool RowIndex::exact(qint64 block) const
{
    const Group& g = groups_[size_t(block / group_size)];
    if (g.kind == Kind::counted)
        return row_entry(block) & exact_bit;
    return g.kind == Kind::one_row;
}

int RowIndex::one_row_width(qint64 block) const
{
    const Group& g = groups_[size_t(block / group_size)];
    if (g.widths_stale)
        return unknown_width;
    // Without detail every block's width is known: the group was folded, or
    // estimated after being folded.
    if (g.detail == no_detail)
        return g.unknown_widths == 0 ? g.widest : unknown_width;
    // The block's own width is not kept; the group's widest may be larger but is never smaller.
    return (details_[g.detail].width_known >> (block % group_size)) & 1 ? g.widest : unknown_width;
}

qint64 RowIndex::first_row(qint64 block) const
{
    const qint64 group = block / group_size;
    const Group& g = groups_[size_t(group)];
    const qint64 first = rows_before_group(group);
    const int i = int(block - group_start(group));
    switch (g.kind) {
    case Kind::counted:
        break;
    case Kind::one_row:
        return first + i;
    case Kind::estimated: {
        const int blocks = group_blocks(group);
        // The first i shares added up: with 10 rows over 4 blocks, block 3 starts at 3 * 2 +
        // min(3, 2) = 8.
        return first + i * (g.rows / blocks) + std::min<qint64>(i, g.rows % blocks);
    }
    }
    const Detail& d = details_[g.detail];
    qint64 row = first;
    for (int b = 0; b < i; ++b)
        row += d.rows[size_t(b)] & rows_mask;
    return row;
}

qint64 RowIndex::block_at(qint64 row, int* row_in_block) const
{
    *row_in_block = 0;
    if (total_ == 0)
        return 0;
    row = std::clamp<qint64>(row, 0, total_ - 1);
    qint64 in_group = 0;
    const qint64 group = group_at(row, &in_group);
    const Group& g = groups_[size_t(group)];
    const qint64 start = group_start(group);
    switch (g.kind) {
    case Kind::counted:
        break;
    case Kind::one_row:
        return start + in_group;
    case Kind::estimated: {
        // Inverse of share(): the first rows % blocks blocks have one row more.
        const int blocks = group_blocks(group);
        // With 10 rows over 4 blocks, base and longer are both 2, so rows 0 to 5 lie in the longer
        // blocks. Row 7 leaves 1 after them: block 2, row 1 in it. base is at least 1 because
        // rewrap gives each block a row or more.
        const qint64 base = g.rows / blocks;
        const qint64 longer = g.rows % blocks;
        if (in_group < longer * (base + 1)) {
            *row_in_block = int(in_group % (base + 1));
            return start + in_group / (base + 1);
        }
        in_group -= longer * (base + 1);
        *row_in_block = int(in_group % base);
        return start + longer + in_group / base;
    }
    }
    const Detail& d = details_[g.detail];
    int i = 0;
    const int last = group_blocks(group) - 1;
    for (int rows = d.rows[0] & rows_mask; i < last && in_group >= rows; rows = d.rows[size_t(i)] & rows_mask) {
        in_group -= rows;
        ++i;
    }
    *row_in_block = int(std::min<qint64>(in_group, (d.rows[size_t(i)] & rows_mask) - 1));
    return start + i;
}

// Walks back a group at a time, passing over those with no estimated block. A counted group may
// have its estimates only at or after `before`; the scan then finds nothing and the walk goes on
// to the group in front.
qint64 RowIndex::estimated_before(qint64 before) const
{
    qint64 block = std::min(before, block_count()) - 1;
    while (block >= 0) {
        const qint64 group = block / group_size;
        const Group& g = groups_[size_t(group)];
        if (g.estimated > 0) {
            if (g.kind == Kind::estimated)
                return block;
            const Detail& d = details_[g.detail];
            for (; block >= group_start(group); --block) {
                if (!(d.rows[size_t(block - group_start(group))] & exact_bit))
                    return block;
            }
        }
        block = group_start(group) - 1;
    }
    return -1;
}

// ---------------------------------------------------------------- changes

void RowIndex::release_detail(Group& group)
{
    if (group.detail != no_detail)
        free_details_.push_back(group.detail);
    group.detail = no_detail;
}

// A reused piece still holds its old row entries, so the taker must fill them before they are
// read; only the width bits are cleared.
std::uint32_t RowIndex::take_detail()
{
    std::uint32_t detail = 0;
    if (free_details_.empty()) {
        detail = std::uint32_t(details_.size());
        details_.emplace_back();
    } else {
        detail = free_details_.back();
        free_details_.pop_back();
    }
    details_[detail].width_known = 0;
    return detail;
}

// The group's sum stays the same, so the tree and the total need no update. Neither does
// g.estimated: it already counts all blocks of an estimated group and none of a one_row group.
void RowIndex::write_out(qint64 group)
{
    Group& g = groups_[size_t(group)];
    if (g.kind == Kind::counted)
        return;
    const int blocks = group_blocks(group);
    // Shifting a 64-bit word by 64 is undefined, so a full group gets its mask apart; 3 blocks
    // give binary 111.
    const std::uint64_t all = blocks == group_size ? ~std::uint64_t(0) : (std::uint64_t(1) << blocks) - 1;
    std::uint64_t known = 0;
    if (g.detail != no_detail) {
        known = details_[g.detail].width_known;
    } else {
        g.detail = take_detail();
        known = g.unknown_widths == 0 ? all : 0;
    }
    if (g.widths_stale)
        known = 0;
    Detail& d = details_[g.detail];
    d.width_known = known & all;
    g.unknown_widths = std::uint8_t(blocks - std::popcount(d.width_known));
    for (int i = 0; i < blocks; ++i) {
        const int rows = g.kind == Kind::estimated ? share(g, blocks, i) : 1;
        d.rows[size_t(i)] = std::uint16_t(rows | (g.kind == Kind::estimated ? 0 : exact_bit));
    }
    g.kind = Kind::counted;
    g.widths_stale = false;
}

void RowIndex::fold(qint64 group)
{
    Group& g = groups_[size_t(group)];
    // A block of several rows has no width: unknown_widths counts it too.
    if (g.kind == Kind::counted && group_blocks(group) == group_size && g.estimated == 0 && g.unknown_widths == 0) {
        release_detail(g);
        g.kind = Kind::one_row;
    }
}

void RowIndex::add_blocks(qint64 count)
{
    if (count <= 0)
        return;
    while (count > 0) {
        const qint64 block = block_count();
        const int first = int(block % group_size);
        if (first == 0) {
            // A new leaf of the tree: it also sums the groups it covers.
            const qint64 leaf = qint64(groups_.size()) + 1;
            groups_.emplace_back();
            // The new group has no rows yet, so its slot starts with those of the earlier groups
            // it covers: slot 6 covers groups 4 and 5 and starts with the rows of group 4.
            tree_.push_back(total_ - rows_before_group(leaf - lowest_bit(leaf)));
            groups_.back().detail = take_detail();
        }
        const qint64 group = qint64(groups_.size()) - 1;
        // Must come before blocks_ grows, so that an estimate is shared among the old blocks only.
        write_out(group);
        const int added = int(std::min(count, group_size - first));
        Group& g = groups_[size_t(group)];
        Detail& d = details_[g.detail];
        for (int i = first; i < first + added; ++i) {
            d.rows[size_t(i)] = std::uint16_t(1 | exact_bit);
            d.width_known &= ~(std::uint64_t(1) << i);
        }
        blocks_ += added;
        g.unknown_widths = std::uint8_t(g.unknown_widths + added);
        add_to_group(group, added);
        count -= added;
    }
    ++changes_;
}

void RowIndex::set_rows(qint64 block, int rows, bool exact, int width)
{
    rows = std::clamp(rows, 1, max_rows);
    // A width is kept only for a block of one row; fold relies on this when it takes known widths
    // to mean single rows.
    width = rows == 1 ? std::clamp(width, 0, unknown_width) : unknown_width;
    const qint64 group = block / group_size;
    write_out(group);
    Group& g = groups_[size_t(group)];
    Detail& d = details_[g.detail];
    const int i = int(block % group_size);
    std::uint16_t& entry = d.rows[size_t(i)];
    const bool was_exact = entry & exact_bit;
    if (was_exact != exact) {
        const int step = was_exact ? 1 : -1;
        g.estimated = std::uint8_t(g.estimated + step);
        estimated_ += step;
    }
    const std::uint64_t bit = std::uint64_t(1) << i;
    const bool was_known = d.width_known & bit;
    const bool known = width != unknown_width;
    if (was_known != known) {
        g.unknown_widths = std::uint8_t(g.unknown_widths + (known ? -1 : 1));
        d.width_known ^= bit;
    }
    // widest never shrinks here, since the other blocks' widths are not kept to compare. If a
    // block goes from 300 to 200 it stays 300, and a rewrap to 250 then estimates the group.
    if (known)
        g.widest = std::max(g.widest, std::uint16_t(width));
    const int old_rows = entry & rows_mask;
    entry = std::uint16_t(rows | (exact ? exact_bit : 0));
    if (const int delta = rows - old_rows; delta != 0) {
        add_to_group(group, delta);
        ++changes_;
    }
    // Comes last because it may give back for reuse the detail that d and entry refer to.
    fold(group);
}

// Decides each group from unknown_widths and widest, which outlast an estimate: a full group with
// widest 500 is estimated at width 400 and, if not counted in between, is one_row again at 600.
void RowIndex::rewrap(int width, bool widths_unknown)
{
    estimated_ = 0;
    for (qint64 group = 0; group < qint64(groups_.size()); ++group) {
        Group& g = groups_[size_t(group)];
        const int blocks = group_blocks(group);
        if (widths_unknown) {
            g.widths_stale = true;
            g.unknown_widths = std::uint8_t(blocks);
            g.widest = 0;
            // Detail kept for the widths it knew has nothing left to tell.
            release_detail(g);
        }
        // Blocks that fitted in one row at their natural width still do.
        if (g.unknown_widths == 0 && g.widest <= width) {
            g.kind = Kind::one_row;
            g.rows = std::uint32_t(blocks);
            g.estimated = 0;
            if (blocks == group_size)
                release_detail(g);
        } else {
            // An estimated group keeps any detail it had, for which of its
            // blocks were known to fit in one row.
            const qint64 start = group_start(group);
            const qint64 guess = estimate_ ? estimate_(start, start + blocks) : blocks;
            g.kind = Kind::estimated;
            // At least one row a block keeps block_at from dividing by zero; at most max_rows a
            // block keeps each share within its 15 bits.
            g.rows = std::uint32_t(std::clamp<qint64>(guess, blocks, qint64(blocks) * max_rows));
            g.estimated = std::uint8_t(blocks);
        }
        estimated_ += g.estimated;
    }
    // tree_ and total_ hold the old sums until this call, also while estimate_ runs.
    rebuild_tree();
    ++changes_;
}
