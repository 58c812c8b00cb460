#pragma once
// Library, no widget: the holder of the `serial_conn` field (standard C++
// only), the connection the GUI thread writes through, replaces and closes; any
// thread may look at it. A reader holds its own start's connection instead of
// reading through this slot, so it never reads a later session's port.

#include "serial_link/serial_connection.h"

#include <memory>
#include <mutex>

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
