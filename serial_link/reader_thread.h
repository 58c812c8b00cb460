#pragma once
// Library, no widget: the reader's thread, in standard C++ only. The thread is
// detached so it never keeps the process alive; everything it touches is held
// by shared ownership, so it stays valid even when the window and the
// application object are gone before the reader ends.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class ReaderThread {
public:
    // Starts `body` on a detached thread.
    static std::shared_ptr<ReaderThread> start(std::function<void()> body);

    bool is_alive() const;
    // Waits at most `limit` for the thread to end; true when it has ended.
    bool join_for(std::chrono::milliseconds limit) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
