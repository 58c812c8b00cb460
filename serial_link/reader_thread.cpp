// Library, no widget: the reader's detached thread and the wait for its end.

#include "serial_link/reader_thread.h"

#include <thread>

std::shared_ptr<ReaderThread> ReaderThread::start(std::function<void()> body)
{
    auto reader = std::make_shared<ReaderThread>();
    std::thread([state = reader->state_, body = std::move(body)] {
        // Mark the end however the body leaves, so a waiter never waits for a dead thread.
        struct EndMark {
            std::shared_ptr<State> state;
            ~EndMark()
            {
                std::lock_guard lock(state->mutex);
                state->ended = true;
                state->ended_cv.notify_all();
            }
        } mark{state};
        body();
    }).detach();
    return reader;
}

bool ReaderThread::is_alive() const
{
    std::lock_guard lock(state_->mutex);
    return !state_->ended;
}

bool ReaderThread::join_for(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(state_->mutex);
    return state_->ended_cv.wait_for(lock, limit, [this] { return state_->ended; });
}
