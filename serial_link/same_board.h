#pragma once
// Library, no widget: the rule that tells the board back among the ports,
// whatever name it came back under. Standard C++ only.
//
// A port is known by its device name and, where the platform has one, its USB
// identity: vendor id, product id, serial number (read from udev on Linux, from
// the device registry on Windows). The same board is, in this order:
//  - the board has a serial number: the port with that serial number, under
//    any name (with the same vendor and product ids where both sides have
//    them: the board's boot loader keeps its serial number under a product id
//    of its own, and is not the application coming back);
//  - the board has vendor and product ids only: the one port with those ids
//    and no serial number that appeared (or changed identity) since the wait
//    began, under any name; two such ports are two boards, and neither is
//    taken; but the port of its own name first if it never went away;
//  - the board has no identity: the port of the same name.
// A different board is never taken. A new port listed without identity may
// still be getting it (udev fills it a moment after the device appears), so
// it is judged only once it has stayed without one for `identity_settle`; until
// then it may be the board, and no port whose choice it could change is taken.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct UsbIdentity {
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    // Empty when the device has none.
    std::string serial_number;
    // The physical USB port the device hangs on (on Linux the sysfs name of the
    // USB device, "1-1.2"): the board's boot loader comes back on the same one,
    // under a product id of its own and without a serial number. Empty when unknown.
    std::string usb_path{};
    // The product name the platform gives (udev's model), for people; empty when none.
    std::string product_name{};

    bool has_ids() const { return vendor_id.has_value() && product_id.has_value(); }
    // Identity in the sense of the rule below: ids or a serial number.
    bool empty() const { return !vendor_id && !product_id && serial_number.empty(); }
    bool operator==(const UsbIdentity&) const = default;
};

// The board's vendor (Arduino), whose application ports answer the 1200-bps touch.
inline constexpr std::uint16_t board_vendor_id = 0x2341;

// The board's boot loaders, by vendor and product id: a port with one of these
// is programmed as it is, and is never the application coming back.
struct BootloaderId {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
};
inline constexpr BootloaderId bootloader_ids[] = {
    {0x2341, 0x0057},  // Arduino NANO 33 IoT (SAM-BA)
};

bool is_bootloader_identity(const UsbIdentity& identity);

// A port as the platform lists it.
struct ListedPort {
    std::string name;
    UsbIdentity identity;

    bool operator==(const ListedPort&) const = default;
};

// A port as the watcher sees it during a wait.
struct PortSighting {
    ListedPort port;
    // Appeared, or changed identity, since the wait began (a port that went
    // away and came back under the same name counts as appeared).
    bool is_new = false;
    // How long it has been listed without identity; zero when it has one.
    std::chrono::milliseconds without_identity{0};
};

// How long a new port must stay without identity before it counts as having none.
inline constexpr std::chrono::milliseconds identity_settle{1000};

// The board followed: the name it had and its identity then.
struct BoardRecord {
    std::string name;
    UsbIdentity identity;
};

// The name of the port that is `board`, or nothing (yet).
std::optional<std::string> same_board_port(const BoardRecord& board, const std::vector<PortSighting>& ports);
