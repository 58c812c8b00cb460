/*
 * Switches one board between an application simulator and a boot loader simulator and carries the
 * flash bytes across each switch. double_reset() loads flash_ into a new boot loader, and update()
 * copies it back once that boot loader has counted a reset. Both then call show_port(), which
 * publishes the port name under a mutex, so port() never has to look at the simulators.
 */
#include "simulated_board.h"

#include <cstdlib>
#include <system_error>

#include <cerrno>
#include <unistd.h>

SimulatedBoard::SimulatedBoard(BootloaderOptions options)
    : options_(options), application_(std::make_unique<BoardSimulator>())
{
    // A fresh board: its boot loader, and an erased application area.
    flash_.assign(0x40000, 0xFF);
    const std::vector<std::uint8_t> loader = BootloaderProtocol::bootloader_image();
    std::copy(loader.begin(), loader.end(), flash_.begin());
    show_port();
}

SimulatedBoard::~SimulatedBoard()
{
    remove_bootloader_alias();
}

std::string SimulatedBoard::port() const
{
    std::lock_guard lock(port_mutex_);
    return shown_port_;
}

void SimulatedBoard::show_port()
{
    // Chosen before locking: the mode and alias belong to the driving thread, and the mutex guards
    // only the published string.
    std::string port = bootloader_ ? bootloader_alias_ : application_->usb_alias();
    std::lock_guard lock(port_mutex_);
    shown_port_ = std::move(port);
}

void SimulatedBoard::double_reset()
{
    if (bootloader_)
        return;
    application_->vanish();
    application_.reset();
    bootloader_ = std::make_unique<BootloaderSimulator>(options_);
    bootloader_->write_flash(0, flash_);
    char dir_template[] = "/tmp/norvika-bootloader-XXXXXX";
    if (!mkdtemp(dir_template))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    bootloader_dir_ = dir_template;
    bootloader_alias_ = bootloader_dir_ + "/ttyACM1";
    if (symlink(bootloader_->port_path().c_str(), bootloader_alias_.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "symlink");
    show_port();
}

bool SimulatedBoard::update()
{
    if (!bootloader_ || bootloader_->reset_count() == 0)
        return false;
    // Taken before reset() below destroys the boot loader, which alone holds what was programmed.
    flash_ = bootloader_->flash();
    remove_bootloader_alias();
    bootloader_.reset();
    application_ = std::make_unique<BoardSimulator>();
    show_port();
    return true;
}

std::vector<std::uint8_t> SimulatedBoard::flash() const
{
    return bootloader_ ? bootloader_->flash() : flash_;
}

void SimulatedBoard::remove_bootloader_alias()
{
    if (bootloader_alias_.empty())
        return;
    ::unlink(bootloader_alias_.c_str());
    ::rmdir(bootloader_dir_.c_str());
    // Empty again, so a second call or the destructor does nothing.
    bootloader_alias_.clear();
    bootloader_dir_.clear();
}
