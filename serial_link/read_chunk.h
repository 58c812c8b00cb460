#pragma once
// What the reader hands on at each read: the board's text, decoded (UTF-8),
// and the wall-clock time of the read, which the lines it starts keep.
// Standard C++ only, as the reader loop.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

struct ReadChunk {
    using Clock = std::chrono::system_clock;

    // A chunk made without a time was read now.
    ReadChunk(std::string text = {}, Clock::time_point read_at = Clock::now())
        : text(std::move(text)), read_at(read_at)
    {
    }
    ReadChunk(const char* text) : ReadChunk(std::string(text)) {}

    // Milliseconds since 1970-01-01 UTC, the unit of the log's line times.
    std::int64_t read_at_ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(read_at.time_since_epoch()).count();
    }

    std::string text;
    Clock::time_point read_at;
};
