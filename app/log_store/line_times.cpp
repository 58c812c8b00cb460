/*
 * Packs a page's line times and line sources into varints, seven bits a byte with the lowest
 * first, where a set high bit means that more follows. Times are stored as zigzag-coded
 * differences and sources as run lengths. No count is stored, so each decoder reads to the end of
 * its input and leaves out a number cut short.
 */
#include "app/log_store/line_times.h"

namespace {

// Puts the sign in the lowest bit, so small steps either way stay small: 0, -1, 1, -2 become 0, 1,
// 2, 3.
std::uint64_t zigzag(std::int64_t value)
{
    return (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value)
{
    return std::int64_t(value >> 1) ^ -std::int64_t(value & 1);
}

} // namespace

std::string encode_line_times(const std::vector<LineTime>& times)
{
    std::string out;
    LineTime previous = 0;
    for (const LineTime time : times) {
        // Wraps rather than overflows for times far apart: decoding wraps back.
        std::uint64_t value = zigzag(std::int64_t(std::uint64_t(time) - std::uint64_t(previous)));
        previous = time;
        while (value >= 0x80) {
            out.push_back(char(std::uint8_t(value) | 0x80));
            value >>= 7;
        }
        out.push_back(char(value));
    }
    // Kept by a page while it waits for the compressor: no spare room.
    out.shrink_to_fit();
    return out;
}

std::vector<LineTime> decode_line_times(std::string_view encoded)
{
    std::vector<LineTime> times;
    // Each time takes at least one byte, so this is always room enough.
    times.reserve(encoded.size());
    LineTime previous = 0;
    std::uint64_t value = 0;
    int shift = 0;
    for (const char c : encoded) {
        const auto byte = std::uint8_t(c);
        // Shifting a 64-bit value by 64 or more is undefined, so further bits are dropped.
        if (shift < 64)
            value |= std::uint64_t(byte & 0x7F) << shift;
        shift += 7;
        if (byte & 0x80)
            continue;
        previous = LineTime(std::uint64_t(previous) + std::uint64_t(unzigzag(value)));
        times.push_back(previous);
        value = 0;
        shift = 0;
    }
    return times;
}

namespace {

void put_varint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(char(std::uint8_t(value) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
}

} // namespace

std::string encode_line_sources(const std::vector<bool>& board)
{
    std::string out;
    bool current = false;
    std::uint64_t run = 0;
    for (const bool flag : board) {
        if (flag != current) {
            // The first run counts program lines, so flags true, true, false are written as 0, 2,
            // 1.
            put_varint(out, run);
            current = flag;
            run = 0;
        }
        ++run;
    }
    if (!board.empty())
        put_varint(out, run);
    out.shrink_to_fit();
    return out;
}

std::vector<bool> decode_line_sources(std::string_view encoded)
{
    std::vector<bool> board;
    bool current = false;
    std::uint64_t value = 0;
    int shift = 0;
    for (const char c : encoded) {
        const auto byte = std::uint8_t(c);
        if (shift < 64)
            value |= std::uint64_t(byte & 0x7F) << shift;
        shift += 7;
        if (byte & 0x80)
            continue;
        board.insert(board.end(), std::size_t(value), current);
        current = !current;
        value = 0;
        shift = 0;
    }
    return board;
}
