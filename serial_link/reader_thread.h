#pragma once
// The background reader's thread and the state it shares with the GUI thread.
// The thread is detached so it never keeps the process alive; everything it
// touches is held by shared ownership, so it stays valid even when the window
// and the application object are gone before the reader ends.

#include "serial_link/serial_connection.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The `serial_conn` field: the connection the GUI thread writes through,
// replaces and closes. A reader holds its own start's connection instead of
// reading through this slot, so it never reads a later session's port.
class ConnectionSlot {
public:
    std::shared_ptr<SerialConnection> get() const
    {
        std::lock_guard lock(mutex_);
        return conn_;
    }
    void set(std::shared_ptr<SerialConnection> conn)
    {
        std::lock_guard lock(mutex_);
        conn_ = std::move(conn);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<SerialConnection> conn_;
};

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
