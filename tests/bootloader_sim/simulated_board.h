#pragma once
// A whole simulated board: its application (the serial board simulator) or,
// after two presses of RESET, its boot loader, each on a pseudo-terminal of
// its own named like a USB serial device. Entering the boot loader unplugs
// the application's port (a running reader fails) and brings up a new one;
// the system reset that `bossac -R` sends brings the application back on yet
// another port. Flash contents survive the changes of mode.
//
// Not thread-safe: drive it from one thread (the GUI thread of a test or of
// the sim window), calling update() from time to time to notice the reset.
// Only port() may be called from another (the window's port listing thread).

#include "bootloader_simulator.h"
#include "support/board_simulator.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimulatedBoard {
public:
    explicit SimulatedBoard(BootloaderOptions options = {});
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    bool in_bootloader() const { return bootloader_ != nullptr; }
    // The device the port list shows now (…/ttyACM0 for the application,
    // …/ttyACM1 for the boot loader). Any thread.
    std::string port() const;

    // The application; null while in the boot loader.
    BoardSimulator* application() const { return application_.get(); }
    // The boot loader; null while the application runs.
    BootloaderSimulator* bootloader() const { return bootloader_.get(); }

    // Two quick presses of RESET: the application's port goes away and the
    // boot loader comes up. Does nothing when already in the boot loader.
    void double_reset();
    // Leaves the boot loader for the application once `bossac` has reset the
    // board. Returns true when the mode changed.
    bool update();

    std::vector<std::uint8_t> flash() const;

private:
    void remove_bootloader_alias();
    // Makes port() give the device of the mode the board is in now.
    void show_port();

    BootloaderOptions options_;
    std::unique_ptr<BoardSimulator> application_;
    std::unique_ptr<BootloaderSimulator> bootloader_;
    std::string bootloader_dir_;
    std::string bootloader_alias_;
    std::vector<std::uint8_t> flash_;
    mutable std::mutex port_mutex_;
    std::string shown_port_;
};
