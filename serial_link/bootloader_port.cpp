// Library, no widget: the board's boot loader among the ports listed.

#include "serial_link/bootloader_port.h"

bool answers_touch(const std::optional<UsbIdentity>& identity)
{
    if (!identity || identity->empty())
        return true;
    return identity->vendor_id == board_vendor_id && !is_bootloader_identity(*identity);
}

BootloaderLook touched_bootloader(const UsbIdentity& board, const std::vector<PortSighting>& ports)
{
    const PortSighting* of_vendor = nullptr;
    const PortSighting* settled_bare = nullptr;
    int vendor_count = 0;
    int new_count = 0;
    bool settling = false;
    for (const PortSighting& sighting : ports) {
        if (!sighting.is_new)
            continue;
        ++new_count;
        const UsbIdentity& identity = sighting.port.identity;
        // The boot loader has no serial number: a port with one is an
        // application (maybe the board's own, its identity listed late).
        if (!identity.serial_number.empty())
            continue;
        // A USB path is one physical port: nothing else can come up there.
        if (!board.usb_path.empty() && identity.usb_path == board.usb_path)
            return {BootloaderLook::Result::found, sighting.port.name};
        if (identity.empty()) {
            if (sighting.without_identity < identity_settle)
                settling = true;
            else
                settled_bare = &sighting;
        }
        if (identity.vendor_id == board_vendor_id) {
            of_vendor = &sighting;
            ++vendor_count;
        }
    }
    if (settling)
        return {BootloaderLook::Result::settling, {}};
    if (vendor_count == 1)
        return {BootloaderLook::Result::found, of_vendor->port.name};
    if (vendor_count == 0 && new_count == 1 && settled_bare)
        return {BootloaderLook::Result::found, settled_bare->port.name};
    return {};
}

std::optional<ListedPort> bootloader_of(const UsbIdentity& board, const std::vector<ListedPort>& ports)
{
    const ListedPort* only = nullptr;
    int count = 0;
    for (const ListedPort& port : ports) {
        if (!is_bootloader_identity(port.identity))
            continue;
        if (!board.usb_path.empty()) {
            if (port.identity.usb_path == board.usb_path)
                return port;
            continue;
        }
        // A board known by its name alone cannot be told in its boot loader.
        if (!board.vendor_id || board.vendor_id != port.identity.vendor_id)
            continue;
        only = &port;
        ++count;
    }
    if (count == 1)
        return *only;
    return std::nullopt;
}
