/*
 * Answers the program's questions about its machine through Qt and, for a port's place on the USB
 * bus, through sysfs. production() fills Platform with functions rather than values, so ports are
 * listed afresh at each call and each call for settings makes a new object. The Windows choice is
 * fixed at build time.
 */
#include "app/platform.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QSettings>

#include <filesystem>

namespace {

// The USB device a tty hangs on, from sysfs: /sys/class/tty/ttyACM0/device is
// the interface ("1-1.2:1.0"), its parent the device on its physical port ("1-1.2").
std::string usb_path_of(const QString& port_name)
{
    std::error_code error;
    // Follows the links to the real folder, since the parent wanted is the real one. With the
    // error code, a port that has no such entry gives an empty path instead of an exception.
    const std::filesystem::path interface = std::filesystem::canonical(
        std::filesystem::path("/sys/class/tty") / port_name.toStdString() / "device", error);
    if (error)
        return {};
    const std::string device = interface.parent_path().filename().string();
    // A USB device's name is its bus and port chain ("1-1.2"); anything else is no USB port.
    if (device.find('-') == std::string::npos || device.find(':') != std::string::npos)
        return {};
    return device;
}

}  // namespace

Platform Platform::production()
{
    Platform platform;
    platform.is_windows = [] {
#ifdef Q_OS_WIN
        return true;
#else
        return false;
#endif
    };
    // Keeps its own copy of is_windows: replacing that member later does not change how this
    // function names ports.
    platform.serial_ports = [windows = platform.is_windows] {
        std::vector<ListedPort> ports;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            // Windows ports go by their short name (COM3), others by their device path
            // (/dev/ttyACM0).
            ListedPort port{(windows() ? info.portName() : info.systemLocation()).toStdString(), {}};
            if (info.hasVendorIdentifier())
                port.identity.vendor_id = info.vendorIdentifier();
            if (info.hasProductIdentifier())
                port.identity.product_id = info.productIdentifier();
            port.identity.serial_number = info.serialNumber().toStdString();
            port.identity.product_name = info.description().toStdString();
            // Takes the bare name (ttyACM0), not the path stored above, because it becomes a
            // folder name under /sys/class/tty.
            if (!windows() && !port.identity.empty())
                port.identity.usb_path = usb_path_of(info.portName());
            ports.push_back(std::move(port));
        }
        return ports;
    };
    platform.program_dir = [] { return QCoreApplication::applicationDirPath(); };
    platform.resource_dir = []() -> std::optional<QString> { return std::nullopt; };
    platform.hotplug_notices = [](std::function<void()> changed) { return system_hotplug_notices(std::move(changed)); };
    platform.settings = [] {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Norvika",
                                           "norvika-command-serie");
    };
    return platform;
}

std::vector<ListedPort> ports_without_identity(const QStringList& names)
{
    std::vector<ListedPort> ports;
    for (const QString& name : names)
        ports.push_back(ListedPort{name.toStdString(), {}});
    return ports;
}
