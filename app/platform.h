#pragma once
// What the program asks of the machine it runs on. Production uses the real
// answers; tests replace them to run the Windows branches on Linux, to list a
// pseudo-terminal as a port, or to place stand-in tools in a folder of their own.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct Platform {
    std::function<bool()> is_windows;
    // Device names of the system's serial ports, in the platform's order.
    std::function<QStringList()> serial_port_names;
    // Folder that holds the program file.
    std::function<QString()> program_dir;
    // Folder a packaged distribution unpacks its shipped files into; none for our build.
    std::function<std::optional<QString>()> resource_dir;

    static Platform production();
};
