#pragma once
// The time of the log's lines, as a page keeps it. Every block carries the
// time of its line: the wall-clock time at which the line's first byte
// arrived, in milliseconds since 1970-01-01 UTC. A clock that went backwards
// is kept as it was: times need not grow from one line to the next.
//
// A page keeps the times of its blocks as one list of varints: the first
// block's time, then each block's difference from the block before it,
// zigzag-coded so that a step back costs as little as a step forward. A
// board's lines come a few hundred milliseconds apart and the blocks of a
// long line repeat its time, so most entries take one or two bytes, and the
// compressor makes little of what is left.
//
// Beside its time, every block keeps whether its line is the board's: text
// the reader read, rather than the program's own (its start and stop lines,
// the commands sent, a programming run's story). A line that holds text of
// both is the program's. The flag of a line is that of its last block: a
// line's first blocks may be kept before the program's text continues it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using LineTime = std::int64_t;

// Who wrote the text of an append.
enum class LineSource : std::uint8_t { program, board };

// The varints of `times`, in order.
std::string encode_line_times(const std::vector<LineTime>& times);
// The times back from encode_line_times(); a list cut short, or empty, gives
// the times it holds whole.
std::vector<LineTime> decode_line_times(std::string_view encoded);

// Whether each block's line is the board's, as a page keeps it: the lengths
// of the runs of equal flags as varints, the first run the program's (empty
// when the first block is the board's). A page of board lines costs a byte
// or two.
std::string encode_line_sources(const std::vector<bool>& board);
// The flags back from encode_line_sources(); an empty list gives none.
std::vector<bool> decode_line_sources(std::string_view encoded);
