#pragma once
// What the program asks of the machine it runs on. Production uses the real
// answers; tests replace them to run the Windows branches on Linux, to list a
// pseudo-terminal as a port, or to place stand-in tools in a folder of their own.

#include "serial_link/same_board.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct Platform {
    std::function<bool()> is_windows;
    // The system's serial ports, in the platform's order: each device name
    // (UTF-8) with its USB identity where the platform has one.
    std::function<std::vector<ListedPort>()> serial_ports;
    // Folder that holds the program file.
    std::function<QString()> program_dir;
    // Folder a packaged distribution unpacks its shipped files into; none for our build.
    std::function<std::optional<QString>()> resource_dir;

    static Platform production();
};

// Ports known by their names alone, as a platform without USB identities lists them.
std::vector<ListedPort> ports_without_identity(const QStringList& names);
