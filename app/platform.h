#pragma once
// What the program asks of the machine it runs on. Production uses the real
// answers; tests replace them to run the Windows branches on Linux, to list a
// pseudo-terminal as a port, or to place stand-in tools in a folder of their own.

#include "serial_link/hotplug_notices.h"
#include "serial_link/same_board.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSettings;

struct Platform {
    std::function<bool()> is_windows;
    // The system's serial ports, in the platform's order: each device name
    // (UTF-8) with its USB identity where the platform has one.
    std::function<std::vector<ListedPort>()> serial_ports;
    // Folder that holds the program file.
    std::function<QString()> program_dir;
    // Folder a packaged distribution unpacks its shipped files into; none for our build.
    std::function<std::optional<QString>()> resource_dir;
    // The system's word that serial devices came or went (hotplug_notices.h):
    // sets it up, `changed` to be called at each notice.
    std::function<std::unique_ptr<HotplugNotices>(std::function<void()> changed)> hotplug_notices;
    // Where the settings kept between runs live: the user's, organization
    // "Norvika", application "norvika-command-serie".
    std::function<std::unique_ptr<QSettings>()> settings;

    static Platform production();
};

// Ports known by their names alone, as a platform without USB identities lists them.
std::vector<ListedPort> ports_without_identity(const QStringList& names);
