// Library, no widget: the serial line over Win32 (Windows builds).

#include "serial_link/serial_connection.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr const char* not_open_message = "Port is not open";
constexpr const char* write_timeout_message = "Write timed out: the device is not reading";

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A send (write, then flush) fails once the line has taken nothing for this
// long, or once it has lasted this long plus twice its bytes' line time: a
// board that stopped reading, or takes a byte now and then, cannot hold the
// caller (the window) for good.
constexpr auto stall_limit = 2s;
// A read whose driver misses its own time-out by this much is cancelled.
constexpr auto read_grace = 200ms;
// How often a waiting send looks at the output queue.
constexpr auto send_poll = 10ms;
// Bytes per WriteFile: each completed piece shows progress, also where the
// output-queue count says nothing (a pseudo-terminal under Wine reports 0).
constexpr std::size_t write_piece = 1024;

std::string utf8_from_wide(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                            nullptr, nullptr);
    return utf8;
}

// The system's own text for `error`, in UTF-8 like every other message.
SerialError system_error(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr)
        return SerialError("Windows error " + std::to_string(error));
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return SerialError(utf8_from_wide(text));
}

SerialError last_error()
{
    return system_error(GetLastError());
}

// Owns a handle until the connection takes it, so a failed open leaks nothing.
struct HandleOwner {
    HANDLE handle = nullptr;
    ~HandleOwner()
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HANDLE release() { return std::exchange(handle, nullptr); }
};

void configure(HANDLE port, std::int64_t baud_rate, std::chrono::milliseconds read_timeout)
{
    if (baud_rate <= 0 || baud_rate > std::numeric_limits<DWORD>::max())
        throw system_error(ERROR_INVALID_PARAMETER);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb))
        throw last_error();
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(port, &dcb))
        throw last_error();

    // A read returns once all requested bytes arrived or the constant passed.
    // All zeros would mean "wait forever", so a zero timeout is "return at once".
    COMMTIMEOUTS timeouts{};
    const auto millis = std::clamp<std::int64_t>(read_timeout.count(), 0, MAXDWORD - 1);
    if (millis == 0)
        timeouts.ReadIntervalTimeout = MAXDWORD;
    else
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(millis);
    if (!SetCommTimeouts(port, &timeouts))
        throw last_error();

    // The board's USB serial sends nothing while DTR is down. Drivers without
    // modem lines refuse these; that is no reason to refuse the port.
    for (const DWORD function : {DWORD{SETDTR}, DWORD{SETRTS}}) {
        if (!EscapeCommFunction(port, function)) {
            const DWORD error = GetLastError();
            if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED)
                throw system_error(error);
        }
    }
}

DWORD milliseconds_until(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, MAXDWORD - 1));
}

// Bytes written but not yet sent by the driver; nothing when the driver cannot tell.
std::optional<DWORD> output_queue(HANDLE port)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &errors, &status))
        return std::nullopt;
    return status.cbOutQue;
}

// Ends an overlapped operation that is still pending and returns the bytes it
// moved before it ended. The system may finish it between the decision and the
// cancel: then it simply reports its own end.
DWORD cancel(HANDLE port, OVERLAPPED& overlapped)
{
    CancelIoEx(port, &overlapped);
    DWORD done = 0;
    if (!GetOverlappedResult(port, &overlapped, &done, TRUE)) {
        const DWORD error = GetLastError();
        if (error != ERROR_OPERATION_ABORTED && error != ERROR_TIMEOUT)
            throw system_error(error);
    }
    return done;
}

// The time budget of one send, shared by write and the flush after it.
struct SendBudget {
    Clock::time_point start = Clock::now();
    Clock::time_point last_progress = start;
    std::chrono::nanoseconds line_time{0};

    SendBudget(std::size_t bytes, DWORD baud_rate)
    {
        // 10 bits a byte: start bit, 8 data bits, stop bit.
        const double seconds = static_cast<double>(bytes) * 10.0 / std::max<DWORD>(baud_rate, 1);
        line_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(std::min(seconds, 86400.0)));
    }
    void progress() { last_progress = Clock::now(); }
    Clock::time_point deadline() const
    {
        return std::min(last_progress + stall_limit, start + stall_limit + 2 * line_time);
    }
    bool expired() const { return Clock::now() >= deadline(); }
};

// Drops what the line has not taken, then reports the time-out: the rest of a
// failed command must never reach the board ahead of the next one.
// Ends a send that is over its budget, or that a close from another thread
// interrupts: what the line has not taken is dropped, so the rest of the
// command never reaches the board ahead of the next one.
[[noreturn]] void fail_send(HANDLE port, bool closing)
{
    PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
    throw SerialError(closing ? not_open_message : write_timeout_message);
}

}  // namespace

struct SerialConnection::Impl {
    // Reads (in_waiting, read) and writes (write, flush) take separate locks and
    // the port is opened for overlapped I/O, so a command goes out while the
    // reader waits for input. close takes both, so it never releases the handle
    // under a call in progress.
    std::mutex read_mutex;
    std::mutex write_mutex;
    HANDLE port = INVALID_HANDLE_VALUE;  // these three change only with both locks held
    HANDLE read_event = nullptr;
    HANDLE write_event = nullptr;
    std::chrono::milliseconds read_timeout{0};
    DWORD baud_rate = 0;
    // The budget of the last write, for the flush that completes its send.
    std::optional<SendBudget> send;  // with write_mutex held
    // Cleared by close before it waits for the locks: calls that start after it
    // fail at once instead of keeping close waiting.
    std::atomic<bool> open{false};

    // With one of the locks held.
    HANDLE usable_port() const
    {
        if (!open.load() || port == INVALID_HANDLE_VALUE)
            throw SerialError(not_open_message);
        return port;
    }
};

SerialConnection::SerialConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SerialConnection::~SerialConnection()
{
    try {
        close();
    } catch (const SerialError&) {
        // The handle is gone either way; nobody is left to tell.
    }
}

std::shared_ptr<SerialConnection> SerialConnection::open(
    const std::string& port, std::int64_t baud_rate, std::chrono::milliseconds read_timeout)
{
    // COM10 and above are reachable only through the device namespace.
    const std::string path = port.rfind("\\\\", 0) == 0 ? port : "\\\\.\\" + port;
    HandleOwner device{CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr)};
    if (device.handle == INVALID_HANDLE_VALUE) {
        // A COM port is opened exclusively: another program holding it makes this fail so.
        if (const DWORD code = GetLastError(); code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
            throw PortBusyError(system_error(code).what());
        throw last_error();
    }
    configure(device.handle, baud_rate, read_timeout);
    // Manual reset, as GetOverlappedResult expects.
    HandleOwner read_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (read_event.handle == nullptr)
        throw last_error();
    HandleOwner write_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (write_event.handle == nullptr)
        throw last_error();

    auto impl = std::make_unique<Impl>();
    impl->port = device.release();
    impl->read_event = read_event.release();
    impl->write_event = write_event.release();
    impl->baud_rate = static_cast<DWORD>(baud_rate);
    // A negative time-out would wrap to some 49 days once cast to a DWORD.
    impl->read_timeout = std::clamp(read_timeout, std::chrono::milliseconds(0),
                                    std::chrono::milliseconds(MAXDWORD / 2));
    impl->open.store(true);
    return std::shared_ptr<SerialConnection>(new SerialConnection(std::move(impl)));
}

std::size_t SerialConnection::in_waiting()
{
    std::lock_guard lock(impl_->read_mutex);
    const HANDLE port = impl_->usable_port();
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &errors, &status))
        throw last_error();
    return status.cbInQue;
}

std::string SerialConnection::read(std::size_t n)
{
    std::lock_guard lock(impl_->read_mutex);
    const HANDLE port = impl_->usable_port();
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD));
    std::string data(wanted, '\0');
    if (wanted == 0)
        return data;
    OVERLAPPED overlapped{};
    overlapped.hEvent = impl_->read_event;
    DWORD got = 0;
    if (!ReadFile(port, data.data(), wanted, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING)
        throw last_error();
    // The driver ends the read at the time-out it was given. One that does not
    // (Wine leaves a read pending when asked to return at once) is cancelled
    // a little later; either way the read returns what arrived.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(impl_->read_timeout + read_grace);
    if (WaitForSingleObject(impl_->read_event, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        got = cancel(port, overlapped);
    } else if (!GetOverlappedResult(port, &overlapped, &got, FALSE)) {
        // Wine ends a read at its time-out with ERROR_TIMEOUT; Windows with success.
        if (const DWORD error = GetLastError(); error != ERROR_TIMEOUT)
            throw system_error(error);
    }
    data.resize(got);
    return data;
}

void SerialConnection::write(std::string_view data)
{
    std::lock_guard lock(impl_->write_mutex);
    const HANDLE port = impl_->usable_port();
    SendBudget& budget = impl_->send.emplace(data.size(), impl_->baud_rate);
    std::optional<DWORD> queued = output_queue(port);
    while (!data.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min(data.size(), write_piece));
        OVERLAPPED overlapped{};
        overlapped.hEvent = impl_->write_event;
        if (!WriteFile(port, data.data(), piece, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING)
            throw last_error();
        // Wait for the piece in short steps; a drop of the output queue while
        // it waits is progress too. Nothing may throw while the piece is
        // pending: the system still writes into `overlapped`.
        const DWORD step = static_cast<DWORD>(send_poll.count());
        while (WaitForSingleObject(impl_->write_event, std::min(milliseconds_until(budget.deadline()), step)) !=
               WAIT_OBJECT_0) {
            const std::optional<DWORD> now_queued = output_queue(port);
            if (now_queued && queued && *now_queued < *queued)
                budget.progress();
            queued = now_queued;
            if (const bool closing = !impl_->open.load(); closing || budget.expired()) {
                cancel(port, overlapped);
                impl_->send.reset();
                fail_send(port, closing);
            }
        }
        DWORD written = 0;
        if (!GetOverlappedResult(port, &overlapped, &written, FALSE))
            throw last_error();
        if (written > 0)
            budget.progress();
        else if (budget.expired())
            fail_send(port, false);
        data.remove_prefix(written);
    }
}

void SerialConnection::flush()
{
    std::lock_guard lock(impl_->write_mutex);
    const HANDLE port = impl_->usable_port();
    // Continues the budget of the write before it; a flush on its own starts one.
    SendBudget budget = impl_->send.value_or(SendBudget(0, impl_->baud_rate));
    impl_->send.reset();
    // Polls the output queue rather than FlushFileBuffers, which waits with no limit.
    auto queue_now = [port] {
        const std::optional<DWORD> queued = output_queue(port);
        if (!queued)
            throw last_error();
        return *queued;
    };
    for (DWORD queued = queue_now(); queued > 0;) {
        if (const bool closing = !impl_->open.load(); closing || budget.expired())
            fail_send(port, closing);
        Sleep(static_cast<DWORD>(send_poll.count()));
        const DWORD now_queued = queue_now();
        if (now_queued < queued)
            budget.progress();
        queued = now_queued;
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
    if (impl_->port == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(std::exchange(impl_->read_event, nullptr));
    CloseHandle(std::exchange(impl_->write_event, nullptr));
    if (!CloseHandle(std::exchange(impl_->port, INVALID_HANDLE_VALUE)))
        throw last_error();
}
