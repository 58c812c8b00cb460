#pragma once
// A small simulated USB bus: boards plugged into it, each listed with its USB
// identity behind a platform enumeration (ports()), each device a
// pseudo-terminal under a name of the bus's folder, named as Linux's cdc-acm
// driver names them:
//  - a new device takes the lowest free name …/ttyACM<n>;
//  - an unplugged device leaves the list at once, but its name stays taken
//    while a file is still open on it (in this process: the program under
//    test is the host), so a board plugged back while the host still holds
//    the old device comes up under the next name.
// A board can be unplugged and plugged back, and pressed RESET twice: its
// application goes and its boot loader comes, which the real bossac programs.
// As on the real board, the boot loader has a product id of its own and no
// serial number, and comes up on the same USB path as the application.
// The application answers the 1200-bps touch: a host that set 1200 baud and
// then let go of the port (on a pseudo-terminal, with no DTR, the host's last
// close is the touch) has the board erase the application's first row and
// reset into its boot loader 250 ms later, unless the host opens the port or
// changes the rate meanwhile (the boot loader is listed 500 ms after the
// application goes, as a USB enumeration takes); a board can be made deaf to it. The system
// reset that `bossac -R` sends brings the application back if one is in
// flash, else the boot loader again (update() does both). Flash survives the
// changes of mode; a fresh board holds a small application. A board's
// identity may reach the list late (udev fills it a moment after the device
// appears) or never (no udev).
//
// Each change of the bus is announced to a listener, as udev's monitor
// announces devices that come and go; announce() sends one by hand (udev's
// word once a late identity is in).
//
// Every method is thread-safe; ports() may be called from any thread. The
// listener is called outside the bus's lock, on the thread that made the change.

#include "bootloader_simulator.h"
#include "serial_link/same_board.h"
#include "support/board_simulator.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimulatedUsbBus {
public:
    static constexpr std::uint16_t arduino_vendor = 0x2341;
    static constexpr std::uint16_t application_product = 0x8057;
    static constexpr std::uint16_t bootloader_product = 0x0057;
    struct Board {
        // The application's identity (the boot loader's differs by its product
        // id and has no serial number). A USB path left empty is given at the
        // plug, one per board: "1-1.<board + 2>".
        UsbIdentity identity;
        // How long after each plug the list shows no identity yet.
        std::chrono::milliseconds identity_lag{0};
        // False: the list never shows an identity, as without udev.
        bool identity_listed = true;
        BootloaderOptions bootloader;
        // False: the application ignores the 1200-bps touch (a sketch built
        // without USB, or one that has crashed with USB still up).
        bool answers_touch = true;
    };
    // How long after the touch the application resets into its boot loader,
    // and how long the boot loader then takes to come up on the bus.
    static constexpr std::chrono::milliseconds touch_reset_delay{250};
    static constexpr std::chrono::milliseconds bootloader_enumeration{500};
    // An Arduino 33 IoT with this serial number, listed at once.
    static Board arduino_33_iot(std::string serial_number);

    SimulatedUsbBus();
    ~SimulatedUsbBus();
    SimulatedUsbBus(const SimulatedUsbBus&) = delete;
    SimulatedUsbBus& operator=(const SimulatedUsbBus&) = delete;

    // Plugs a new board in, its application running; returns its number.
    int plug(Board board);
    // The board is unplugged: its device goes, the host's next access fails.
    void unplug(int board);
    // Plugs an unplugged board back in, its application running.
    void plug_back(int board);
    // Two quick presses of RESET: the application's device goes and the
    // boot loader's comes. Does nothing when already in the boot loader.
    void double_tap(int board);
    // Boards whose boot loader received bossac's reset go back to their
    // application (or to the boot loader when flash holds none); applications
    // touched at 1200 baud go into their boot loader. True when one changed.
    bool update();
    // Whether the board's application area holds an application (its first
    // word, the stack pointer, is not erased).
    bool has_application(int board) const;
    // The board's identity as its application lists it.
    UsbIdentity identity(int board) const;

    // Makes the board's application deaf to the touch, or not.
    void set_answers_touch(int board, bool answers);

    bool plugged(int board) const;
    bool in_bootloader(int board) const;
    // The device's name now (…/ttyACM0); empty while unplugged.
    std::string port(int board) const;
    // The application, while it runs; null otherwise.
    BoardSimulator* application(int board) const;
    // The boot loader, while it runs; null otherwise.
    BootloaderSimulator* bootloader(int board) const;
    std::vector<std::uint8_t> flash(int board) const;

    // Called after each plug, unplug and change of mode; empty: no one.
    void on_change(std::function<void()> listener);
    void announce() const;

    // The bus's devices as the platform lists them, by name.
    std::vector<ListedPort> ports() const;
    // Whether a file is still open on the device that had this name.
    bool name_held(const std::string& name) const;

private:
    struct Slot;
    struct Gone {
        std::string name;
        dev_t device;
    };

    void unplug_locked(Slot& slot);
    void plug_application_locked(Slot& slot);
    // What a power-up or a reset starts: the application if flash holds one.
    void start_locked(Slot& slot);
    // The touch, seen by the application: true when it is due now.
    bool touched_locked(Slot& slot);
    void plug_bootloader_locked(Slot& slot);
    // The lowest name no device has and no open file holds.
    std::string free_name_locked();
    void attach_locked(Slot& slot, const std::string& device_path);
    bool held_locked(const Gone& gone) const;

    mutable std::mutex mutex_;
    mutable std::mutex listener_mutex_;
    std::function<void()> listener_;
    std::string dir_;
    std::vector<std::unique_ptr<Slot>> slots_;
    // Names of devices unplugged while a file was open on them.
    mutable std::vector<Gone> gone_;
};
