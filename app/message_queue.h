#pragma once
// The reader thread's only way into the window: text chunks (UTF-8) in order,
// put by any thread, taken by the GUI thread. Unbounded; never blocks a taker.

#include <deque>
#include <mutex>
#include <optional>
#include <string>

class MessageQueue {
public:
    void put(std::string chunk)
    {
        std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(chunk));
    }

    // The oldest chunk, or nothing when the queue is empty.
    std::optional<std::string> take()
    {
        std::lock_guard lock(mutex_);
        if (chunks_.empty())
            return std::nullopt;
        std::string chunk = std::move(chunks_.front());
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
    std::deque<std::string> chunks_;
};
