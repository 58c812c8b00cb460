#pragma once
// The board side of a Windows serial test: a pseudo-terminal on the Linux
// side, mapped as a COM port, that tests/windows/pty_driver.py serves over a
// local TCP connection (its address in NORVIKA_PTY_DRIVER).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class PtyDriver {
public:
    // Connects to the driver; throws std::runtime_error when it is not there.
    PtyDriver();
    ~PtyDriver();
    PtyDriver(const PtyDriver&) = delete;
    PtyDriver& operator=(const PtyDriver&) = delete;

    // Sends one request and returns the driver's answer after "ok ";
    // throws std::runtime_error with the driver's text when it fails.
    std::string request(const std::string& line);

private:
    unsigned long long socket_;
    std::string pending_;  // received after the last answer's end
};

// One board: a fresh pty and its COM port.
class PtyBoard {
public:
    enum class Reading { yes, stalled };
    explicit PtyBoard(PtyDriver& driver, Reading reading = Reading::yes);

    // The name the program opens, e.g. "COM41".
    const std::string& port() const { return port_; }

    // Queues `bytes` for the board to send; returns at once.
    void send(std::string_view bytes);
    // Waits up to `limit` for `count` bytes the host sent; returns those that came.
    std::string take(std::size_t count, std::chrono::milliseconds limit);
    // Bytes the board has taken from the line so far.
    std::size_t received();
    void read_all();
    void read_slowly(std::size_t bytes, std::chrono::milliseconds every);
    void stall();
    // Input and output rates of the pty as tcgetattr gives them.
    std::pair<long, long> speed();
    // Closes the board side for good, as when the board is unplugged.
    void vanish();

private:
    PtyDriver& driver_;
    std::string number_;
    std::string port_;
};

std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);
