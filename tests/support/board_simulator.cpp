/*
 * Plays a serial board on a pseudo-terminal, with the master as the board's end and the slave as
 * the port a host opens. One thread runs serve(), which moves bytes both ways; the public calls
 * change shared state under mutex_, then write to a wake pipe so that a sleeping poll looks at
 * that state again. Text for the host gathers in outbound_, and running totals tell a waiting
 * send() when its own bytes have gone out. Input from the host is searched for filter presets,
 * whose answers join the same queue. Vanishing closes both ends and ends the thread, so calls that
 * touch the line check vanished_ first.
 */
#include "support/board_simulator.h"

#include <pty.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Longest a send waits for the host to make room on the line.
constexpr auto send_limit = 20s;
// Longest a Pty's send waits for the line to take anything.
constexpr auto take_limit = 10s;
// A line being filled is full once it has taken nothing for this long: the
// kernel moves bytes between its buffers a moment after a write.
constexpr int fill_quiet_ms = 300;
// fill_until_full looks at this limit after a write that took nothing, so it bounds a line that
// keeps draining and never stays full.
constexpr auto fill_limit = 20s;
// The largest size_t marks "no cap" in read_bytes_, where 0 means the board does not read and
// other values cap one read.
constexpr std::size_t take_everything = static_cast<std::size_t>(-1);

// Reads errno on entry, so call it straight after the failing call, before anything else can
// change errno.
[[noreturn]] void throw_errno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Leaves -1 behind, so closing twice is harmless: serve() closes the Pty when the board vanishes
// and the Pty's destructor closes it again.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Returns the digit of an exact seven-byte preset, or -1: ":FIL2;#" gives 2, ":FIL4;#" gives -1.
// The size is tested first because text[4] is read next.
int preset_in(std::string_view text)
{
    if (text.size() == 7 && text.substr(0, 4) == ":FIL" && text[4] >= '0' && text[4] <= '3'
        && text.substr(5) == ";#")
        return text[4] - '0';
    return -1;
}

}  // namespace

Pty::Pty()
{
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw_errno("openpty");
    // The tools a test starts must not hold the line open behind its back.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // With a non-blocking master, reads and writes return at once; send() and receive() do their
    // waiting in wait_for, where they can keep a deadline.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char name[128];
    if (const int error = ttyname_r(slave_, name, sizeof name); error != 0) {
        // A constructor that throws gets no destructor call, so both ends are closed by hand.
        // ttyname_r returns its error number, hence no throw_errno here.
        close();
        throw std::system_error(error, std::generic_category(), "ttyname_r");
    }
    path_ = name;
}

Pty::~Pty()
{
    close();
}

// The deadline starts again after each write that takes bytes, so a long text may take more than
// take_limit as long as it keeps moving.
void Pty::send(std::string_view bytes)
{
    auto give_up = std::chrono::steady_clock::now() + take_limit;
    while (!bytes.empty()) {
        const ssize_t count = ::write(master_, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            give_up = std::chrono::steady_clock::now() + take_limit;
        } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
            throw_errno("write to master");
        } else if (std::chrono::steady_clock::now() > give_up) {
            throw std::runtime_error("the line does not take the bytes");
        } else {
            wait_for(POLLOUT, 10);
        }
    }
}

// May return fewer bytes than count when the limit passes, or more, since a read takes up to 4096:
// asking for 5 while 20 wait returns 20.
std::string Pty::receive(std::size_t count, std::chrono::milliseconds limit)
{
    std::string bytes;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < count && std::chrono::steady_clock::now() < give_up) {
        if (!take_available(bytes))
            wait_for(POLLIN, 10);
    }
    return bytes;
}

bool Pty::take_available(std::string& bytes)
{
    char buffer[4096];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count <= 0)
        return false;
    bytes.append(buffer, static_cast<std::size_t>(count));
    return true;
}

// Takes bytes off the line and throws them away; the caller learns just how many, 0 also standing
// for a failed read.
std::size_t Pty::take_at_most(std::size_t count)
{
    std::string buffer(count, '\0');
    const ssize_t got = ::read(master_, buffer.data(), count);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Makes a single attempt: whatever the line has no room for is dropped, with no retry and no
// error.
void Pty::offer(std::string_view bytes)
{
    [[maybe_unused]] const ssize_t count = ::write(master_, bytes.data(), bytes.size());
}

std::size_t Pty::fill_line()
{
    // Without O_NONBLOCK the write to a full line would block instead of reporting it. The flag
    // stays set on the slave afterwards.
    fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
    return fill_until_full(slave_);
}

// Reads until a wait of up to 300 ms brings nothing more, so even an empty line costs that wait.
std::string Pty::drain()
{
    std::string bytes;
    for (;;) {
        if (take_available(bytes))
            continue;
        wait_for(POLLIN, 300);
        if (!take_available(bytes))
            return bytes;
    }
}

void Pty::close_master()
{
    close_fd(master_);
}

void Pty::close()
{
    close_fd(master_);
    close_fd(slave_);
}

// The outcome of poll is ignored on purpose: callers try their read or write again and judge by
// its result.
void Pty::wait_for(short events, int limit_ms) const
{
    pollfd end{master_, events, 0};
    ::poll(&end, 1, limit_ms);
}

BoardSimulator::BoardSimulator()
{
    // Raw, so the line discipline neither echoes nor translates; the host's
    // own settings replace these when it opens the port.
    termios raw{};
    tcgetattr(pty_.slave(), &raw);
    cfmakeraw(&raw);
    tcsetattr(pty_.slave(), TCSANOW, &raw);

    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char dir_template[] = "/tmp/norvika-board-XXXXXX";
    if (!mkdtemp(dir_template))
        throw_errno("mkdtemp");
    alias_dir_ = dir_template;
    usb_alias_ = alias_dir_ + "/ttyACM0";
    if (symlink(pty_.path().c_str(), usb_alias_.c_str()) != 0)
        throw_errno("symlink");

    // Both ends are non-blocking: wake() must not hang on a full pipe, and serve() empties it by
    // reading until nothing is left.
    int wake_pipe[2];
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        throw_errno("pipe2");
    wake_read_fd_ = wake_pipe[0];
    wake_write_fd_ = wake_pipe[1];
    // Started last, because serve() uses the line and the wake pipe at once.
    thread_ = std::thread([this] { serve(); });
}

// The pipe is closed after the join, since the thread polls it until it sees stopping_. If the
// board has vanished, the thread has already returned and the join is immediate.
BoardSimulator::~BoardSimulator()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    close_fd(wake_read_fd_);
    close_fd(wake_write_fd_);
    ::unlink(usb_alias_.c_str());
    ::rmdir(alias_dir_.c_str());
}

std::string BoardSimulator::answer_to(int preset)
{
    return "FIL" + std::to_string(preset) + " OK : filtre n°" + std::to_string(preset) + " activé\n";
}

std::string BoardSimulator::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

// Blocks until the line has taken these bytes, not until the host has read them. The target is a
// running total: with 100 bytes queued so far and 30 more, it waits for written_total_ to reach
// 130, which covers earlier text still in the queue. Throws if the board vanishes first or
// send_limit passes; after a timeout the unsent bytes stay queued.
void BoardSimulator::send(std::string_view bytes)
{
    std::unique_lock lock(mutex_);
    if (vanished_ || vanish_requested_)
        throw std::runtime_error("board simulator: vanished");
    outbound_.append(bytes);
    queued_total_ += bytes.size();
    const std::size_t target = queued_total_;
    lock.unlock();
    wake();
    lock.lock();
    if (!sent_cv_.wait_for(lock, send_limit, [&] { return written_total_ >= target || vanished_; })
        || written_total_ < target)
        throw std::runtime_error("board simulator: the host does not take the bytes");
}

std::size_t BoardSimulator::unread_by_host() const
{
    std::lock_guard lock(mutex_);
    int count = 0;
    // The lock keeps serve() from closing the slave between the vanished_ test and the ioctl.
    if (vanished_ || ioctl(pty_.slave(), FIONREAD, &count) != 0)
        return 0;
    return static_cast<std::size_t>(count);
}

void BoardSimulator::start_flood()
{
    {
        std::lock_guard lock(mutex_);
        flooding_ = true;
    }
    wake();
}

// Needs no wake: a batch already queued still goes out, and serve() adds no other.
void BoardSimulator::stop_flood()
{
    std::lock_guard lock(mutex_);
    flooding_ = false;
}

std::size_t BoardSimulator::flood_bytes() const
{
    std::lock_guard lock(mutex_);
    return flood_bytes_;
}

speed_t BoardSimulator::host_speed() const
{
    std::lock_guard lock(mutex_);
    termios line{};
    // The master reads the settings the host gave the slave.
    if (vanished_ || tcgetattr(pty_.master(), &line) != 0)
        return B0;
    return cfgetospeed(&line);
}

// Looks through this process's own descriptors for another one open on the slave's device, so a
// port held by a different process is not seen.
bool BoardSimulator::host_holds_port() const
{
    std::lock_guard lock(mutex_);
    struct stat own {};
    if (vanished_ || ::fstat(pty_.slave(), &own) != 0)
        return false;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        throw_errno("opendir /proc/self/fd");
    bool held = false;
    while (const dirent* entry = ::readdir(fds)) {
        // Skips "." and "..", and the simulator's own slave descriptor, which would otherwise
        // count as a host.
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == pty_.slave())
            continue;
        struct stat info {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == own.st_rdev) {
            held = true;
            break;
        }
    }
    ::closedir(fds);
    return held;
}

// Returns once serve() has closed both ends. The closing is left to that thread because it polls
// and reads the master without the lock.
void BoardSimulator::vanish()
{
    {
        std::lock_guard lock(mutex_);
        vanish_requested_ = true;
    }
    wake();
    std::unique_lock lock(mutex_);
    sent_cv_.wait(lock, [this] { return vanished_; });
}

bool BoardSimulator::vanished() const
{
    std::lock_guard lock(mutex_);
    return vanished_;
}

void BoardSimulator::read_freely()
{
    set_reading(take_everything, 0ms);
}

void BoardSimulator::stop_reading()
{
    set_reading(0, 0ms);
}

// Each read takes at most this many bytes and the next waits for the interval: 16 bytes every 100
// ms is about 160 bytes a second at most.
void BoardSimulator::read_slowly(std::size_t bytes, std::chrono::milliseconds every)
{
    set_reading(bytes, every);
}

void BoardSimulator::set_reading(std::size_t bytes, std::chrono::milliseconds every)
{
    unsigned change = 0;
    {
        std::lock_guard lock(mutex_);
        read_bytes_ = bytes;
        read_every_ = every;
        next_read_ = std::chrono::steady_clock::now();
        // A counter rather than a flag lets each caller wait for its own change.
        change = ++reading_changes_;
    }
    wake();
    // The serving thread may be inside a poll that still asks for input.
    std::unique_lock lock(mutex_);
    // serve() may catch up with several changes in one round: if changes 4 and 5 are both pending,
    // it jumps to 5, and the caller waiting for 4 must pass too.
    sent_cv_.wait(lock, [&] { return reading_changes_seen_ >= change || vanished_; });
}

// The descriptor must be non-blocking, and the other end must have stopped reading. Returns the
// bytes taken, partial writes included, once poll finds no room for fill_quiet_ms.
std::size_t fill_until_full(int fd)
{
    const std::string dots(4096, '.');
    std::size_t filled = 0;
    const auto give_up = std::chrono::steady_clock::now() + fill_limit;
    for (;;) {
        const ssize_t count = ::write(fd, dots.data(), dots.size());
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            throw_errno("fill the line");
        if (std::chrono::steady_clock::now() > give_up)
            throw std::runtime_error("board simulator: the line does not fill up; is the board still reading?");
        pollfd line{fd, POLLOUT, 0};
        if (::poll(&line, 1, fill_quiet_ms) == 0)
            return filled;
    }
}

std::size_t BoardSimulator::fill_line()
{
    // A fresh open has its own flags, so O_NONBLOCK here leaves pty_.slave() as it was; O_NOCTTY
    // keeps the line from becoming the process's controlling terminal.
    const int fd = ::open(pty_.path().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw_errno("open the port to fill it");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return fill_until_full(fd);
}

void BoardSimulator::wake()
{
    const char byte = 1;
    // A write refused by a full pipe loses nothing: the bytes already there will wake the poll.
    [[maybe_unused]] ssize_t ignored = ::write(wake_write_fd_, &byte, 1);
}

void BoardSimulator::take_input(std::string_view bytes)
{
    // Called with mutex_ held. Presets may arrive split across reads.
    received_.append(bytes);
    // scanned_ marks the first position not yet ruled out. After ":FI" fewer than seven bytes are
    // there, so it stays at 0; when "L2;#" follows, the preset matches and it moves to 7. A
    // mismatch moves it one byte, so a preset after stray bytes is still found.
    while (scanned_ + 7 <= received_.size()) {
        const int preset = preset_in(std::string_view(received_).substr(scanned_, 7));
        if (preset < 0) {
            ++scanned_;
            continue;
        }
        const std::string answer = answer_to(preset);
        outbound_.append(answer);
        queued_total_ += answer.size();
        scanned_ += 7;
    }
}

void BoardSimulator::serve()
{
    char buffer[4096];
    for (;;) {
        bool want_write = false;
        bool want_read = true;
        std::size_t read_max = sizeof buffer;
        // No timeout by default: the thread sleeps until the line is ready or wake() is called.
        int wait_ms = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            if (reading_changes_seen_ != reading_changes_) {
                reading_changes_seen_ = reading_changes_;
                sent_cv_.notify_all();
            }
            if (read_bytes_ == 0) {
                want_read = false;
            } else if (read_bytes_ != take_everything) {
                const auto now = std::chrono::steady_clock::now();
                if (now < next_read_) {
                    want_read = false;
                    // Rounded up: 0.4 ms left would otherwise become a wait of 0 and the loop
                    // would spin until next_read_.
                    wait_ms = static_cast<int>(
                        std::chrono::ceil<std::chrono::milliseconds>(next_read_ - now).count());
                } else {
                    read_max = std::min(read_max, read_bytes_);
                }
            }
            if (vanish_requested_) {
                // Both ends go: the host's port is hung up, as after an unplug.
                pty_.close();
                vanished_ = true;
                sent_cv_.notify_all();
                return;
            }
            // Refills just when the queue is empty, so a host that stops reading does not make it
            // grow. A line is 60 bytes in UTF-8 with a six-digit number, so a batch is 35 lines,
            // 2100 bytes.
            if (flooding_ && outbound_.empty()) {
                std::string batch;
                while (batch.size() < 2048) {
                    char line[96];
                    std::snprintf(line, sizeof line, "Mesure %06u : température 21,5 °C — état nominal ✓\n",
                                  flood_line_++);
                    batch += line;
                }
                outbound_ += batch;
                queued_total_ += batch.size();
                // Counts flood bytes when they are queued, before the line has taken them.
                flood_bytes_ += batch.size();
            }
            want_write = !outbound_.empty();
        }

        pollfd fds[2] = {{pty_.master(), static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0},
                         {wake_read_fd_, POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            // Left unread, the wake bytes would make each following poll return at once.
            while (::read(wake_read_fd_, buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            // Done without the lock, which is sound because this same thread is the one that
            // closes the master on vanishing.
            const ssize_t got = ::read(pty_.master(), buffer, read_max);
            if (got > 0) {
                std::lock_guard lock(mutex_);
                take_input(std::string_view(buffer, static_cast<std::size_t>(got)));
                next_read_ = std::chrono::steady_clock::now() + read_every_;
            }
        }
        if (fds[0].revents & POLLOUT) {
            std::lock_guard lock(mutex_);
            if (!outbound_.empty()) {
                // The line may take part of the queue; the rest stays at the front for the next
                // round, which keeps the order that send() relies on for its target.
                const ssize_t put = ::write(pty_.master(), outbound_.data(), outbound_.size());
                if (put > 0) {
                    outbound_.erase(0, static_cast<std::size_t>(put));
                    written_total_ += static_cast<std::size_t>(put);
                    sent_cv_.notify_all();
                }
            }
        }
    }
}
