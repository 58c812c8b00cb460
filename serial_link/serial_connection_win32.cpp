// The serial line over Win32 (Windows builds).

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
#include <utility>

namespace {

constexpr const char* not_open_message = "Port is not open";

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

// Runs one overlapped transfer on `port` and waits for its end.
template <typename Start>
DWORD transfer(HANDLE port, HANDLE event, Start start)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD done = 0;
    if (!start(&overlapped) && GetLastError() != ERROR_IO_PENDING)
        throw last_error();
    if (!GetOverlappedResult(port, &overlapped, &done, TRUE))
        throw last_error();
    return done;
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
    if (device.handle == INVALID_HANDLE_VALUE)
        throw last_error();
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
    const DWORD got = transfer(port, impl_->read_event, [&](OVERLAPPED* overlapped) {
        return ReadFile(port, data.data(), wanted, nullptr, overlapped);
    });
    data.resize(got);
    return data;
}

void SerialConnection::write(std::string_view data)
{
    std::lock_guard lock(impl_->write_mutex);
    const HANDLE port = impl_->usable_port();
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
        const DWORD written = transfer(port, impl_->write_event, [&](OVERLAPPED* overlapped) {
            return WriteFile(port, data.data(), chunk, nullptr, overlapped);
        });
        if (written == 0)
            throw system_error(ERROR_WRITE_FAULT);
        data.remove_prefix(written);
    }
}

void SerialConnection::flush()
{
    std::lock_guard lock(impl_->write_mutex);
    if (!FlushFileBuffers(impl_->usable_port()))
        throw last_error();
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
