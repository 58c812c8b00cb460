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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using LineTime = std::int64_t;

// The varints of `times`, in order.
std::string encode_line_times(const std::vector<LineTime>& times);
// The times back from encode_line_times(); a list cut short, or empty, gives
// the times it holds whole.
std::vector<LineTime> decode_line_times(std::string_view encoded);
