#include "app/log_store/page_blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// How many bytes at the end of a full block go on to the next one when a line
// is cut there: those after the last space near the end, so that the forced
// row break falls where wrapping would put it; else none, or the start of the
// character that `next` continues.
int carried_after_cut(const char* block, char next)
{
    constexpr int search = PageBlocks::space_search;
    const char* tail = block + PageBlocks::block_limit - search;
    int cut = search;
    while (cut > 0 && tail[cut - 1] != ' ')
        --cut;
    if (cut == 0) {
        cut = search;
        if (is_continuation(next)) {
            cut = search - 1;
            while (cut > 0 && is_continuation(tail[cut]))
                --cut;
        }
    }
    return search - cut;
}

} // namespace

int utf16_units(const char* bytes, std::size_t size)
{
    int units = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
    }
    return units;
}

PageBlocks::PageBlocks()
{
    open_block_at(0, 0);
}

PageBlocks PageBlocks::of_text(std::string_view text)
{
    PageBlocks blocks;
    blocks.extend(text, 0, std::numeric_limits<std::size_t>::max());
    // A page ends with a block, so what is open after its last '\n' is empty.
    if (blocks.count() > 1 && blocks.size(blocks.count() - 1) == 0)
        blocks.drop_open_block();
    return blocks;
}

void PageBlocks::open_block_at(std::uint32_t byte, std::uint32_t offset)
{
    blocks_.push_back({byte, offset, 0, 0});
}

std::uint32_t PageBlocks::length() const
{
    const Block& last = blocks_.back();
    return last.offset + (last.length & length_mask) + ((last.length & ends_line_bit) ? 1 : 0);
}

std::int64_t PageBlocks::block_at(std::uint32_t offset) const
{
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                        [](std::uint32_t at, const Block& block) { return at < block.offset; });
    return std::max<std::int64_t>(0, after - blocks_.begin() - 1);
}

std::size_t PageBlocks::extend(std::string_view text, std::size_t from, std::size_t full_size)
{
    const char* const base = text.data();
    const char* const end = base + text.size();
    const char* p = base + from;
    while (p < end) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* piece_end = newline ? newline : end;
        for (;;) {
            Block& open = blocks_.back();
            const int n = int(std::min<std::ptrdiff_t>(block_limit - open.size, piece_end - p));
            // The count of UTF-16 units is right once the block holds whole
            // characters: a lead byte counts for its character.
            open.size = std::uint16_t(open.size + n);
            open.length = std::uint16_t(open.length + utf16_units(p, std::size_t(n)));
            p += n;
            if (p == piece_end)
                break;
            // The line goes on past the limit: the full block is cut, and a
            // new one starts with what follows the cut.
            const char* block = base + open.byte;
            const int carried = carried_after_cut(block, *p);
            const int carried_units = utf16_units(block + block_limit - carried, std::size_t(carried));
            open.size = std::uint16_t(block_limit - carried);
            open.length = std::uint16_t(open.length - carried_units);
            const std::uint32_t cut = open.byte + open.size;
            open_block_at(cut, open.offset + open.length);
            blocks_.back().size = std::uint16_t(carried);
            blocks_.back().length = std::uint16_t(carried_units);
            if (cut >= full_size)
                return cut;
        }
        if (newline) {
            Block& ended = blocks_.back();
            ended.length |= ends_line_bit;
            p = newline + 1;
            const auto next = std::uint32_t(p - base);
            open_block_at(next, ended.offset + (ended.length & length_mask) + 1);
            if (next >= full_size)
                return next;
        }
    }
    return not_full;
}
