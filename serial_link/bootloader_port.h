#pragma once
// Library, no widget: the board in its boot loader, among the ports listed.
// Standard C++ only. Beside the "same board" rule (same_board.h), whose
// identities, boot-loader table and settle time it uses.
//
// The board's boot loader enumerates with an id of `bootloader_ids` and no
// serial number, on the same USB path as its application, often under
// another name. So, after the 1200-bps touch, the boot loader is, among the
// ports new since the list taken before it and without a serial number (an
// application's port whose identity came late is new too, and is not it):
//  1. the one on the board's USB path;
//  2. else the only one with the board's vendor id;
//  3. else the only new port, once it has stayed without identity for
//     `identity_settle` (a platform that lists no identity).
// A new port still without identity may yet get one that changes the
// answer: until it has settled, rules 2 and 3 take nothing. With no match
// there is none: never "the first new port".

#include "serial_link/same_board.h"

#include <optional>
#include <string>
#include <vector>

// Whether the port answers the touch, as listed: an application of the
// board's vendor, or a port without identity (not listed, or listed bare).
// A boot loader needs none, and another kind of port (a USB-serial adapter)
// is left alone.
bool answers_touch(const std::optional<UsbIdentity>& identity);

struct BootloaderLook {
    enum class Result {
        found,     // `port` is the boot loader
        settling,  // a new port may yet be it: look again
        nothing,   // nothing new is the boot loader (yet)
    };
    Result result = Result::nothing;
    std::string port;
};

// After the touch of the board known as `board`, at one look.
BootloaderLook touched_bootloader(const UsbIdentity& board, const std::vector<PortSighting>& ports);

// The board's boot loader among the ports listed, whether new or not: one
// with a boot-loader id on the board's USB path; for a board whose USB path
// is unknown but vendor known, the only boot loader of its vendor listed.
// Nothing otherwise.
std::optional<ListedPort> bootloader_of(const UsbIdentity& board, const std::vector<ListedPort>& ports);
