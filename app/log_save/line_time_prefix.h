#pragma once
// The time of each line written to a file, as a line prefix (log_writer.h):
// for the text of a snapshot, from its pages' times (each block carries its
// line's time, line_times.h); for text appended after the snapshot, from the
// times handed over with it as it comes (a recording).
//
// add() belongs to the thread that appends to the log; the prefix, to the one
// thread that writes. Lines are asked for in the order they come.

#include "app/log_save/log_writer.h"
#include "app/log_store/line_times.h"
#include "app/log_store/log_store.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class LineTimeSource {
public:
    explicit LineTimeSource(LogStore::Snapshot snapshot);

    // A line appended after the snapshot starts at `byte` of the log and took `time`.
    void add(std::uint64_t byte, LineTime time);
    // The time of the line that starts at `byte`; 0 when none is known.
    LineTime time_at(std::uint64_t byte);

private:
    bool load(std::uint64_t byte);

    LogStore::Snapshot snapshot_;
    std::uint64_t end_;
    PageReader reader_;
    // The page of the snapshot read last (-1: the tail), its blocks and times.
    std::int64_t page_ = -2;
    std::uint64_t page_byte_ = 0;
    std::uint64_t page_end_ = 0;
    PageBlocks blocks_;
    std::vector<LineTime> times_;
    std::int64_t next_block_ = 0;
    std::string text_;

    std::mutex mutex_;
    std::deque<std::pair<std::uint64_t, LineTime>> appended_;
};

// A prefix that writes `format(time)` before each line, the times from `source`.
LinePrefix line_time_prefix(std::shared_ptr<LineTimeSource> source, std::function<std::string(LineTime)> format);
