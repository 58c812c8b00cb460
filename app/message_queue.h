#pragma once
// The reader thread's only way into the window: the chunks it read (UTF-8
// text and the time of the read) in order, put by any thread, taken by the
// GUI thread. Unbounded; never blocks a taker.

#include "serial_link/read_chunk.h"

#include <deque>
#include <mutex>
#include <optional>

class MessageQueue {
public:
    void put(ReadChunk chunk)
    {
        std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(chunk));
    }

    // The oldest chunk, or nothing when the queue is empty.
    std::optional<ReadChunk> take()
    {
        std::lock_guard lock(mutex_);
        if (chunks_.empty())
            return std::nullopt;
        ReadChunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }

    bool empty() const
    {
        std::lock_guard lock(mutex_);
        return chunks_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::deque<ReadChunk> chunks_;
};
