#pragma once
// The board's end of a pseudo-terminal, for the tests, the sim window and the
// serial benchmark; the host opens the other end as its serial port. Two
// fixtures, one on the other:
//  - Pty: the bare pair. Whoever holds it drives the board's end byte by byte
//    from its own thread: sends, takes what the host wrote, leaves the line
//    full, or closes it as an unplugged board.
//  - BoardSimulator: a board on a Pty that serves from its own thread: it
//    answers each preset command with a line of its own, records what the
//    host sent, sends text when told (split where the test chooses), can
//    flood the line, can stop reading or read slowly as a busy firmware does,
//    and can vanish as an unplugged board does. Every method is thread-safe.
// Standard C++ and POSIX only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <termios.h>

// A pseudo-terminal pair. Both ends stay open here, so the line survives the
// host's close and reopen; the master end, the board's, is non-blocking.
// Neither end is passed on to programs the test starts. The line keeps the
// kernel's settings for a new terminal: the host sets its own when it opens
// the port. Not thread-safe, except that one thread may send while another
// takes.
class Pty {
public:
    // Throws std::system_error when no pseudo-terminal can be made.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The device the host opens, e.g. /dev/pts/4.
    const std::string& path() const { return path_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

    // The board sends `bytes`; throws std::runtime_error once the line has
    // taken nothing for 10 s.
    void send(std::string_view bytes);
    // What the board has received, until `count` bytes or the limit.
    std::string receive(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Appends what the board has received so far; false when nothing was there.
    bool take_available(std::string& bytes);
    // Reads at most `count` bytes of what the board has received; their count.
    std::size_t take_at_most(std::size_t count);
    // Sends what the line takes at once, maybe nothing.
    void offer(std::string_view bytes);
    // For a board that does not read: fills the line from the host's side
    // until it has taken nothing for a while. Returns the count of bytes.
    std::size_t fill_line();
    // Everything the board has received so far, once nothing more comes.
    std::string drain();

    // The board is unplugged: its end closes, the host's next access fails.
    void close_master();
    // Both ends close, as when the board is unplugged and the device goes.
    void close();

private:
    void wait_for(short events, int limit_ms) const;

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Writes '.' through `fd` (non-blocking, towards a board that is not reading)
// until the line has taken nothing more for a while: the kernel moves bytes
// between its buffers a moment after a write. Returns the count of bytes.
std::size_t fill_until_full(int fd);

class BoardSimulator {
public:
    // Throws std::system_error when no pseudo-terminal can be made.
    BoardSimulator();
    ~BoardSimulator();
    BoardSimulator(const BoardSimulator&) = delete;
    BoardSimulator& operator=(const BoardSimulator&) = delete;

    // The device the host opens, e.g. /dev/pts/4.
    const std::string& port_path() const { return pty_.path(); }
    // A link to it named like a USB serial device (…/ttyACM0), so the port
    // list offers it. Removed with the simulator.
    const std::string& usb_alias() const { return usb_alias_; }

    // The line the board answers to ":FIL<preset>;#" (preset 0 to 3).
    static std::string answer_to(int preset);

    // Every byte the host has sent so far.
    std::string received() const;
    // Sends `bytes` and returns once they are on the line. Throws
    // std::runtime_error if the board has vanished or the host stops reading.
    void send(std::string_view bytes);
    // Bytes sent by the board that the host has not read yet.
    std::size_t unread_by_host() const;

    // Sends numbered lines of text with accents as fast as the host takes them.
    void start_flood();
    void stop_flood();
    // Bytes sent while flooding.
    std::size_t flood_bytes() const;

    // How the board's firmware takes what the host sends: everything as it
    // comes (the default); nothing (a busy loop, a crash with USB still up);
    // or at most `bytes` every `every`. Each returns once the board has
    // switched, so nothing more is read after stop_reading returns.
    void read_freely();
    void stop_reading();
    void read_slowly(std::size_t bytes, std::chrono::milliseconds every);
    // For a board that has stopped reading: fills the line towards it from the
    // host's side, through a descriptor of its own on the port, until the line
    // has taken nothing more for a while. Returns the count of bytes, all '.'.
    std::size_t fill_line();

    // What the board sees of the host on its USB line: the rate the host set
    // last (a termios speed: B1200…), and whether a descriptor of this
    // process other than the board's own holds the port (the host is this
    // process). A pseudo-terminal keeps its settings after the last close.
    speed_t host_speed() const;
    bool host_holds_port() const;

    // Closes the pseudo-terminal for good, as when the board is unplugged:
    // the host's next access to the port fails.
    void vanish();
    bool vanished() const;

private:
    void serve();
    void take_input(std::string_view bytes);
    void wake();
    void set_reading(std::size_t bytes, std::chrono::milliseconds every);

    mutable std::mutex mutex_;
    std::condition_variable sent_cv_;
    // Closed by the serving thread at a vanish, under mutex_.
    Pty pty_;
    int wake_read_fd_ = -1;
    int wake_write_fd_ = -1;
    std::string alias_dir_;
    std::string usb_alias_;

    // Guarded by mutex_.
    std::string received_;
    std::size_t scanned_ = 0;
    std::string outbound_;
    std::size_t queued_total_ = 0;
    std::size_t written_total_ = 0;
    bool flooding_ = false;
    std::size_t flood_bytes_ = 0;
    unsigned flood_line_ = 0;
    // Bytes taken at each read (0: none, SIZE_MAX: all there is) and how often.
    std::size_t read_bytes_ = static_cast<std::size_t>(-1);
    std::chrono::milliseconds read_every_{0};
    std::chrono::steady_clock::time_point next_read_;
    unsigned reading_changes_ = 0;
    unsigned reading_changes_seen_ = 0;
    bool vanish_requested_ = false;
    bool vanished_ = false;
    bool stopping_ = false;

    std::thread thread_;
};
