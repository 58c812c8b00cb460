#pragma once
// The blocks of one page of the log, and the rule that cuts them. A page's
// text is a run of UTF-8 that starts at a block's start; a block is a line
// without its '\n', or a piece of at most `block_limit` bytes of a longer
// line, cut after a space among its last `space_search` bytes when there is
// one, else between two characters.
//
// The cut depends on the bytes alone, never on how they arrived, so that the
// blocks of a page kept compressed are found again from its text: `of_text`
// gives the same blocks that `extend` built a chunk at a time.
//
// Per block: where it starts in the page, in bytes and in UTF-16 units, its
// size and length, and whether a '\n' ends it (12 bytes). Kept only for the
// page being written and for the few pages read lately.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class PageBlocks {
public:
    static constexpr int block_limit = 4096;
    static constexpr int space_search = 256;
    // Returned by `extend` while the page is not full.
    static constexpr std::size_t not_full = std::size_t(-1);

    // One block, empty, that the text will fill.
    PageBlocks();
    // The blocks of a page that is complete: its text ends at the end of a block.
    static PageBlocks of_text(std::string_view text);

    // Takes in text[from, end): `text` is the page's text so far, of which the
    // blocks already cover [0, from). Once a block ends and the page holds at
    // least `full_size` bytes, stops and returns the page's end: what follows
    // it belongs to the next page, whose blocks start there. Else returns
    // `not_full`, the last block open to what comes next.
    std::size_t extend(std::string_view text, std::size_t from, std::size_t full_size);
    // Once full, the open block that follows the page's end is not the page's.
    void drop_open_block() { blocks_.pop_back(); }

    std::int64_t count() const { return std::int64_t(blocks_.size()); }
    // Where a block starts in the page's text, and in its UTF-16 units.
    std::uint32_t byte(std::int64_t block) const { return at(block).byte; }
    std::uint32_t offset(std::int64_t block) const { return at(block).offset; }
    int size(std::int64_t block) const { return at(block).size; }
    int length(std::int64_t block) const { return at(block).length & length_mask; }
    bool ends_line(std::int64_t block) const { return at(block).length & ends_line_bit; }
    // UTF-16 units of the page up to the end of its last block.
    std::uint32_t length() const;
    // The block holding a UTF-16 offset of the page: the one whose text or
    // '\n' it falls on, or the last when it is the end.
    std::int64_t block_at(std::uint32_t offset) const;

private:
    static constexpr std::uint16_t ends_line_bit = 0x8000;
    static constexpr std::uint16_t length_mask = 0x7FFF;

    struct Block {
        std::uint32_t byte;
        std::uint32_t offset;
        std::uint16_t size;
        std::uint16_t length; // with the ends-line bit
    };

    const Block& at(std::int64_t block) const { return blocks_[std::size_t(block)]; }
    void open_block_at(std::uint32_t byte, std::uint32_t offset);

    std::vector<Block> blocks_;
};

// UTF-16 units that whole UTF-8 characters take: one per character, two for
// those written with four bytes.
int utf16_units(const char* bytes, std::size_t size);
