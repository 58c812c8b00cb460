// Library, no widget: touch_at_1200_bps over Win32.

#include "serial_link/bootloader_touch.h"

#include <windows.h>

namespace {

std::string last_error_text()
{
    // Read before anything else, as the calls below may replace the thread's last error.
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                          | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // When the system has no text for the code, code 5 gives "error 5".
    std::string message = size && text ? std::string(text, size) : "error " + std::to_string(code);
    // The system allocated this text; after a failure the pointer is still null, which LocalFree
    // accepts.
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

}  // namespace

std::optional<std::string> touch_at_1200_bps(const std::string& port)
{
    // COM10 and above are reached only through the device namespace.
    const std::string path = port.rfind("\\\\.\\", 0) == 0 ? port : "\\\\.\\" + port;
    // Share mode 0: the open fails while another handle holds the port.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error_text();
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(handle, &line)) {
        // Taken before CloseHandle, which may replace the last error.
        std::string error = last_error_text();
        CloseHandle(handle);
        return error;
    }
    line.BaudRate = 1200;
    line.fDtrControl = DTR_CONTROL_DISABLE;
    if (!SetCommState(handle, &line)) {
        std::string error = last_error_text();
        CloseHandle(handle);
        return error;
    }
    // The result is ignored: SetCommState has already asked for DTR low, so a refusal here fails
    // nothing.
    EscapeCommFunction(handle, CLRDTR);
    CloseHandle(handle);
    return std::nullopt;
}
