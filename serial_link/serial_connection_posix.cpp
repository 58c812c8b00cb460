// Library, no widget: the serial line over termios (Linux).

#include "serial_link/serial_connection.h"
#include "serial_link/serial_speed_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr const char* not_open_message = "Port is not open";
constexpr const char* write_timeout_message = "Write timed out: the device is not reading";
// A send (a write and the flush after it) fails when the line takes nothing
// for this long, or when it outlasts this plus twice its bytes' line time.
constexpr auto no_progress_limit = 2s;
// How often a waiting send looks at the output queue: a driver that empties
// it slowly gives no POLLOUT until a good share of the buffer is free.
constexpr auto queue_look_interval = 20ms;

SerialError system_error(int error_number)
{
    return SerialError(std::strerror(error_number));
}

std::optional<speed_t> standard_speed(std::int64_t rate)
{
    static constexpr std::pair<std::int64_t, speed_t> table[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
        {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
        {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
        {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
        {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
        {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
        {4000000, B4000000},
    };
    for (const auto& [value, code] : table)
        if (value == rate)
            return code;
    return std::nullopt;
}

// The descriptor stays non-blocking from the open on: a port waiting for
// carrier does not hang the open, a write to a board that stopped reading
// returns instead of holding the thread in the kernel, and poll() bounds
// every wait.
void configure(int fd, std::int64_t baud_rate)
{
    // Zero would mean "hang up" to termios; the rest cannot be carried by speed_t.
    if (baud_rate <= 0 || baud_rate > std::numeric_limits<speed_t>::max())
        throw system_error(EINVAL);

    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        throw system_error(errno);
    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // read() never blocks: it returns what is there once poll() said so.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const std::optional<speed_t> standard = standard_speed(baud_rate);
    if (standard && cfsetspeed(&settings, *standard) != 0)
        throw system_error(errno);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        throw system_error(errno);
    if (!standard) {
        if (const int error = set_custom_baud_rate(fd, static_cast<std::uint32_t>(baud_rate)); error != 0)
            throw system_error(error);
    }

    // The board's USB serial sends nothing while DTR is down. A pseudo-terminal
    // has no modem lines and says ENOTTY; that is no reason to refuse it.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        throw system_error(errno);
}

// Bytes waiting in the driver's output queue.
std::size_t queued_output(int fd)
{
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0)
        throw system_error(errno);
    return static_cast<std::size_t>(std::max(queued, 0));
}

// The time limits of one send, and how far it has gone.
struct SendBudget {
    clock::time_point last_progress;
    clock::time_point deadline;

    SendBudget(std::size_t bytes, std::int64_t baud_rate)
    {
        // 10 bits a byte on an 8N1 line; capped far beyond any real send so
        // the sum cannot overflow the clock.
        const double line_seconds = 10.0 * static_cast<double>(bytes) / static_cast<double>(baud_rate);
        const auto allowance = std::chrono::duration<double>(std::min(2.0 * line_seconds, 1e6));
        last_progress = clock::now();
        deadline = last_progress + no_progress_limit
                   + std::chrono::duration_cast<clock::duration>(allowance);
    }

    void progressed() { last_progress = clock::now(); }

    // Time left before the send fails; zero or less once it has.
    clock::duration left() const
    {
        return std::min(last_progress + no_progress_limit, deadline) - clock::now();
    }
};

int wait_ms(clock::duration limit)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
        std::clamp<clock::duration>(limit, clock::duration::zero(), queue_look_interval));
    return static_cast<int>(ms.count());
}

}  // namespace

struct SerialConnection::Impl {
    // Reads (in_waiting, read) and writes (write, flush) take separate locks so
    // a command goes out while the reader waits for input. close takes both, so
    // it never releases the descriptor under a call in progress.
    std::mutex read_mutex;
    std::mutex write_mutex;
    int fd = -1;  // changed only with both locks held
    // Cleared by close before it waits for the locks: calls that start after it
    // fail at once instead of keeping close waiting.
    std::atomic<bool> open{false};
    std::chrono::milliseconds read_timeout{0};
    std::int64_t baud_rate = 0;
    // The budget of the last write, which the flush after it continues.
    // With write_mutex held.
    std::optional<SendBudget> send;

    // With one of the locks held.
    int usable_fd() const
    {
        if (!open.load() || fd < 0)
            throw SerialError(not_open_message);
        return fd;
    }

    // With write_mutex held, between two looks at the line during a send:
    // fails when the send is over its budget, discarding what the line has not
    // taken, so the rest of the command never reaches the board ahead of the
    // next one and a later close does not wait on stuck output. A close that
    // began meanwhile ends the send at once.
    void check_send(int line, const SendBudget& budget)
    {
        if (!open.load()) {
            tcflush(line, TCOFLUSH);
            throw SerialError(not_open_message);
        }
        if (budget.left() <= clock::duration::zero()) {
            tcflush(line, TCOFLUSH);
            throw SerialError(write_timeout_message);
        }
    }
};

SerialConnection::SerialConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SerialConnection::~SerialConnection()
{
    try {
        close();
    } catch (const SerialError&) {
        // The descriptor is gone either way; nobody is left to tell.
    }
}

std::shared_ptr<SerialConnection> SerialConnection::open(
    const std::string& port, std::int64_t baud_rate, std::chrono::milliseconds read_timeout)
{
    // Close-on-exec: the flasher runs while monitoring and must not inherit the port.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        throw PortBusyError(std::strerror(EBUSY));
    if (fd < 0)
        throw system_error(errno);
    struct Owner {
        int fd;
        ~Owner()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } owner{fd};
    // One program on the port: a second open fails with EBUSY, so that no
    // other reader takes part of the board's bytes (a terminal left open).
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY)
        throw system_error(errno);
    configure(fd, baud_rate);

    auto impl = std::make_unique<Impl>();
    impl->fd = std::exchange(owner.fd, -1);
    impl->read_timeout = std::max(read_timeout, std::chrono::milliseconds(0));
    impl->baud_rate = baud_rate;
    impl->open.store(true);
    return std::shared_ptr<SerialConnection>(new SerialConnection(std::move(impl)));
}

std::size_t SerialConnection::in_waiting()
{
    std::lock_guard lock(impl_->read_mutex);
    const int fd = impl_->usable_fd();
    int waiting = 0;
    // On a line that has been hung up (an unplugged board) this fails with EIO,
    // which is what ends a reader that only reads what is waiting.
    if (ioctl(fd, FIONREAD, &waiting) != 0)
        throw system_error(errno);
    return static_cast<std::size_t>(waiting);
}

std::string SerialConnection::read(std::size_t n)
{
    std::lock_guard lock(impl_->read_mutex);
    const int fd = impl_->usable_fd();
    std::string data(n, '\0');
    std::size_t got = 0;
    const clock::time_point deadline = clock::now() + impl_->read_timeout;
    while (got < n) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        pollfd line{fd, POLLIN, 0};
        const int ready = poll(&line, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throw system_error(errno);
        if (ready == 0)
            break;
        if (line.revents & POLLNVAL)
            throw system_error(EBADF);
        const ssize_t count = ::read(fd, data.data() + got, n - got);
        if (count > 0) {
            got += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Ready but nothing to read, or an error: the device has gone
        // (an unplugged board hangs the line up). What already arrived is
        // handed over; the next call meets the same failure.
        if (got > 0)
            break;
        throw system_error(count < 0 ? errno : EIO);
    }
    data.resize(got);
    return data;
}

void SerialConnection::write(std::string_view data)
{
    std::lock_guard lock(impl_->write_mutex);
    const int fd = impl_->usable_fd();
    impl_->send.reset();
    SendBudget budget(data.size(), impl_->baud_rate);
    while (!data.empty()) {
        const ssize_t count = ::write(fd, data.data(), data.size());
        if (count > 0) {
            data.remove_prefix(static_cast<std::size_t>(count));
            budget.progressed();
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN)
            throw system_error(errno);
        if (count == 0)
            throw system_error(EIO);
        // The line is full: wait for room, counting the driver's queue going
        // down as progress too.
        std::size_t queued = queued_output(fd);
        for (;;) {
            impl_->check_send(fd, budget);
            pollfd line{fd, POLLOUT, 0};
            const int ready = poll(&line, 1, wait_ms(budget.left()));
            if (ready < 0 && errno != EINTR)
                throw system_error(errno);
            if (line.revents & (POLLHUP | POLLERR | POLLNVAL))
                throw system_error((line.revents & POLLNVAL) ? EBADF : EIO);
            if (line.revents & POLLOUT)
                break;
            if (const std::size_t now_queued = queued_output(fd); now_queued != queued) {
                if (now_queued < queued)
                    budget.progressed();
                queued = now_queued;
            }
        }
    }
    impl_->send = budget;
}

void SerialConnection::flush()
{
    std::lock_guard lock(impl_->write_mutex);
    const int fd = impl_->usable_fd();
    std::size_t queued = queued_output(fd);
    // Continues the budget of the write before it; a flush on its own gets
    // one for what is queued. Polls the queue count rather than tcdrain(),
    // which waits without a limit.
    SendBudget budget = impl_->send.value_or(SendBudget(queued, impl_->baud_rate));
    impl_->send.reset();
    while (queued > 0) {
        impl_->check_send(fd, budget);
        // About the time the queue takes to go out, so a short command is
        // not held for a whole look interval.
        const auto line_time = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
            10.0 * static_cast<double>(queued) / static_cast<double>(impl_->baud_rate)));
        std::this_thread::sleep_for(
            std::clamp<clock::duration>(std::min(line_time, budget.left()), 1ms, queue_look_interval));
        if (const std::size_t now_queued = queued_output(fd); now_queued != queued) {
            if (now_queued < queued)
                budget.progressed();
            queued = now_queued;
        }
    }
}

bool SerialConnection::is_open() const
{
    return impl_->open.load();
}

void SerialConnection::close()
{
    impl_->open.store(false);
    std::scoped_lock lock(impl_->read_mutex, impl_->write_mutex);
    if (impl_->fd < 0)
        return;
    const int fd = std::exchange(impl_->fd, -1);
    // The exclusive mode stays with the terminal while anyone else has it open
    // (a root program beside us): give the port back as we found it.
    ioctl(fd, TIOCNXCL);
    // Linux releases the descriptor even when close reports an error.
    if (::close(fd) != 0 && errno != EINTR)
        throw system_error(errno);
}
