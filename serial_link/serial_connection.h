#pragma once
// Library, no widget: the serial line to the board. Standard C++ only (no Qt,
// no ICU): the same interface is implemented over termios
// (serial_connection_posix.cpp) and over Win32 (serial_connection_win32.cpp).
//
// One connection is shared between the GUI thread (write, flush, close) and the
// reader thread (in_waiting, read): every operation is safe to call from any
// thread at any time, and every operation on a closed connection throws
// SerialError (except is_open, and close, which then does nothing). A close
// that comes while another thread is inside in_waiting or read waits for that
// call to return (at most the read timeout) and never acts on a released
// descriptor.
//
// A send (write, then flush) never holds its thread for long: it fails with
// SerialError "Write timed out: the device is not reading" once the line has
// taken nothing for 2 s (no byte accepted, no drop of the output queue), or
// once it has lasted longer than 2 s plus twice its bytes' line time at the
// open rate. On that failure what the line has not taken is discarded, so the
// rest of a failed command never reaches the board ahead of the next one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port is held by another program (on Linux: opened exclusively, EBUSY).
class PortBusyError : public SerialError {
public:
    using SerialError::SerialError;
};

class SerialConnection {
public:
    // Opens `port` raw 8N1 without flow control at `baud_rate` and asserts DTR
    // and RTS. The port is ours alone: on Linux it is opened exclusively
    // (TIOCEXCL, which root is not held to), and Windows opens a COM port so
    // already; a port another program holds so throws PortBusyError. Rates the system refuses (zero, negative, too large, unknown)
    // throw SerialError with the system's message.
    static std::shared_ptr<SerialConnection> open(
        const std::string& port, std::int64_t baud_rate,
        std::chrono::milliseconds read_timeout = std::chrono::milliseconds(100));

    ~SerialConnection();
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    // Count of bytes waiting to be read.
    std::size_t in_waiting();
    // Returns once `n` bytes arrived or the read timeout passed (maybe fewer bytes).
    std::string read(std::size_t n);
    // Writes every byte, looping over partial writes, within the send's limits.
    void write(std::string_view data);
    // Waits until the written bytes have left the output queue, continuing the
    // limits of the write before it; discards only when those run out.
    void flush();
    bool is_open() const;
    void close();

    struct Impl;

private:
    explicit SerialConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
