/*
 * Builds a table in which each row pairs a remembered board with the ports now listed and the port
 * name the rule must pick, or nullopt for no match. Two small builders make the ports: seen()
 * gives a port an identity, and bare() goes through it to make one that has been without identity
 * for a given time. The rows are grouped by what the record knows, namely ids with a serial
 * number, ids alone, or just a name, and a final row lists no port.
 */
#pragma once
// The table of the "same board" rule (serial_link/same_board.h), shared by the
// Qt test and the Windows test program so both run the very same cases.
// Standard C++ only.

#include "serial_link/same_board.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct SameBoardCase {
    // Points at a string literal in each row, so it stays valid after the table is gone.
    const char* name;
    BoardRecord board;
    std::vector<PortSighting> ports;
    // nullopt when no port may be taken for the board, as when two new ports fit equally well.
    std::optional<std::string> expected;
};

namespace same_board_fixture {

using std::chrono::milliseconds;

constexpr std::uint16_t arduino = 0x2341;
constexpr std::uint16_t application_pid = 0x8057;
// Differs from application_pid under the same vendor, so this number alone separates a board in
// its boot loader from the running application.
constexpr std::uint16_t bootloader_pid = 0x0057;
constexpr std::uint16_t ftdi = 0x0403;
constexpr std::uint16_t ftdi_pid = 0x6001;

// Leaving out the serial gives an identity with ids alone, as the "ids:" rows need.
inline UsbIdentity identity(std::uint16_t vendor, std::uint16_t product, std::string serial = {})
{
    return UsbIdentity{vendor, product, std::move(serial)};
}

// The defaults describe a new port that has its identity; a row passes false for a port listed all
// along.
inline PortSighting seen(std::string name, UsbIdentity id, bool is_new = true, milliseconds without = milliseconds(0))
{
    return PortSighting{ListedPort{std::move(name), std::move(id)}, is_new, without};
}

// Listed with no identity for `without`.
inline PortSighting bare(std::string name, milliseconds without, bool is_new = true)
{
    // The time comes before is_new here, the reverse of seen(), so the two are swapped in this
    // call.
    return seen(std::move(name), UsbIdentity{}, is_new, without);
}

}  // namespace same_board_fixture

inline std::vector<SameBoardCase> same_board_cases()
{
    using namespace same_board_fixture;
    const UsbIdentity ours = identity(arduino, application_pid, "A1B2C3D4");
    // Shares the serial number of ours, so a rule that compared serial numbers alone would fail
    // the boot loader rows.
    const UsbIdentity ours_in_bootloader = identity(arduino, bootloader_pid, "A1B2C3D4");
    // Same ids as ours, so only the serial number tells the two boards apart.
    const UsbIdentity another = identity(arduino, application_pid, "FFEE0011");
    const UsbIdentity ids_only = identity(arduino, application_pid);
    const BoardRecord with_serial{"/dev/ttyACM0", ours};
    const BoardRecord with_ids{"/dev/ttyACM0", ids_only};
    // Without an identity on record, the port name is all the "none:" rows can go by.
    const BoardRecord anonymous{"/dev/ttyACM0", {}};
    // Has to stay shorter than identity_settle, because rows using it expect that the port may
    // still get its identity.
    const milliseconds moment(300);
    // Exactly the limit, so the rows check that the wait is over at identity_settle itself and not
    // only beyond it.
    const milliseconds settled = identity_settle;

    // With ids alone on record, a matching ttyACM1 beside a bare ttyACM2 gives nullopt at 300 ms,
    // since the second port may yet show the same ids; once ttyACM2 has been bare for
    // identity_settle, the answer is ttyACM1. With a serial number on record the bare port does
    // not matter, because the serial match decides. An id missing on the port does not spoil that
    // match, but a differing product id does.
    return {
        {"serial: back under another name", with_serial, {seen("/dev/ttyACM1", ours)}, "/dev/ttyACM1"},
        {"serial: back under its own name", with_serial, {seen("/dev/ttyACM0", ours)}, "/dev/ttyACM0"},
        {"serial: listed all along (no unplug seen)", with_serial, {seen("/dev/ttyACM0", ours, false)}, "/dev/ttyACM0"},
        {"serial: found among other ports",
         with_serial,
         {seen("/dev/ttyUSB0", identity(ftdi, ftdi_pid, "FT1")), seen("/dev/ttyACM1", another),
          seen("/dev/ttyACM2", ours)},
         "/dev/ttyACM2"},
        {"serial: another board of the same kind is not it", with_serial, {seen("/dev/ttyACM1", another)}, std::nullopt},
        {"serial: another board under our old name is not it", with_serial, {seen("/dev/ttyACM0", another)}, std::nullopt},
        {"serial: its boot loader is not the application",
         with_serial,
         {seen("/dev/ttyACM1", ours_in_bootloader)},
         std::nullopt},
        {"serial: the application beside its boot loader",
         with_serial,
         {seen("/dev/ttyACM1", ours_in_bootloader), seen("/dev/ttyACM2", ours)},
         "/dev/ttyACM2"},
        {"serial: same serial number, ids not known on the port", with_serial,
         {seen("/dev/ttyACM3", UsbIdentity{std::nullopt, std::nullopt, "A1B2C3D4"})}, "/dev/ttyACM3"},
        {"serial: a port still getting its identity changes nothing",
         with_serial,
         {bare("/dev/ttyACM1", moment), seen("/dev/ttyACM2", ours)},
         "/dev/ttyACM2"},
        {"serial: a port without identity under our old name is not it",
         with_serial,
         {bare("/dev/ttyACM0", settled * 3)},
         std::nullopt},
        {"ids: the one new port with the ids, under another name", with_ids, {seen("/dev/ttyACM1", ids_only)}, "/dev/ttyACM1"},
        {"ids: two new ports with the ids are two boards",
         with_ids,
         {seen("/dev/ttyACM1", ids_only), seen("/dev/ttyACM2", ids_only)},
         std::nullopt},
        {"ids: a port listed since before the wait is not new", with_ids, {seen("/dev/ttyACM1", ids_only, false)}, std::nullopt},
        {"ids: its own name, never gone", with_ids, {seen("/dev/ttyACM0", ids_only, false)}, "/dev/ttyACM0"},
        {"ids: its own name never gone, not a new port beside it",
         with_ids,
         {seen("/dev/ttyACM0", ids_only, false), seen("/dev/ttyACM2", ids_only)},
         "/dev/ttyACM0"},
        {"ids: the one new port beside another board of the kind listed all along",
         with_ids,
         {seen("/dev/ttyACM2", ids_only, false), seen("/dev/ttyACM1", ids_only)},
         "/dev/ttyACM1"},
        {"ids: a new port with a serial number is another board",
         with_ids,
         {seen("/dev/ttyACM1", identity(arduino, application_pid, "FFEE0011"))},
         std::nullopt},
        {"ids: other ids are another board", with_ids, {seen("/dev/ttyACM1", identity(arduino, bootloader_pid))}, std::nullopt},
        {"ids: another vendor is another board", with_ids, {seen("/dev/ttyUSB0", identity(ftdi, ftdi_pid))}, std::nullopt},
        {"ids: not while another new port may still get the same ids",
         with_ids,
         {seen("/dev/ttyACM1", ids_only), bare("/dev/ttyACM2", moment)},
         std::nullopt},
        {"ids: a new port that stayed without identity is not a second board",
         with_ids,
         {seen("/dev/ttyACM1", ids_only), bare("/dev/ttyACM2", settled)},
         "/dev/ttyACM1"},
        {"none: the same name, once it stayed without identity", anonymous, {bare("/dev/ttyACM0", settled)}, "/dev/ttyACM0"},
        {"none: the same name, not while it may still get an identity",
         anonymous,
         {bare("/dev/ttyACM0", moment)},
         std::nullopt},
        {"none: the same name listed all along", anonymous, {bare("/dev/ttyACM0", moment, false)}, "/dev/ttyACM0"},
        {"none: the same name, with an identity after all", anonymous, {seen("/dev/ttyACM0", ours)}, "/dev/ttyACM0"},
        {"none: another name is never it", anonymous, {bare("/dev/ttyACM1", settled * 3)}, std::nullopt},
        {"no port at all", with_serial, {}, std::nullopt},
    };
}
