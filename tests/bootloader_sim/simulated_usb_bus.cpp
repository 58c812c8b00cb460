/*
 * Keeps a table of boards, each represented on the bus by a pseudo-terminal simulator behind a
 * symlink in a temporary folder. Methods lock the table, swap a board's simulator through the
 * _locked helpers, and release the lock before announcing the change. Time-driven changes happen
 * only inside update(), so it must be called repeatedly for a touch or a boot loader reset to take
 * effect. Unplugged devices are remembered by name and device number, which lets a name stay taken
 * while this process still has the old device open.
 */
#include "simulated_usb_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

[[noreturn]] void throw_errno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// stat follows symlinks, and st_rdev is the number of the terminal itself rather than of the file
// system holding it. That number identifies a device after its name is gone.
dev_t device_of(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw_errno("stat the board's device");
    return info.st_rdev;
}

// Whether a descriptor of this process is open on the character device.
bool open_here(dev_t device)
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        throw_errno("opendir /proc/self/fd");
    bool found = false;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        // stat goes through the descriptor's link to the open file, so a device is still found
        // after its name was unlinked. Directories, such as the one being read here, fail the
        // S_ISCHR test.
        if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

constexpr std::uint32_t application_start = BootloaderProtocol::bootloader_size;
constexpr std::uint32_t row_size = 256;

// What a fresh board runs: a vector table (stack pointer, reset handler) and a name.
std::vector<std::uint8_t> factory_application()
{
    // The first four bytes must not all be 0xFF, or holds_application() would report an empty
    // board and start_locked() would bring up the boot loader.
    std::vector<std::uint8_t> image = {0x00, 0x80, 0x00, 0x20, 0xF1, 0x20, 0x00, 0x00};
    const std::string name = "FACTORY SKETCH";
    image.insert(image.end(), name.begin(), name.end());
    return image;
}

bool holds_application(const std::vector<std::uint8_t>& flash)
{
    // One programmed byte among the four is enough: 00 80 00 20 counts as an application, FF FF FF
    // FF as erased. The flash must reach at least four bytes past application_start.
    return !std::all_of(flash.begin() + application_start, flash.begin() + application_start + 4,
                        [](std::uint8_t byte) { return byte == 0xFF; });
}

}  // namespace

// One board's state, kept in the table while unplugged so that its index remains its number. The
// application and boot loader pointers are both null while it is off the bus. While a boot loader
// runs, its own flash is the current one and the copy here is stale until it is copied back.
struct SimulatedUsbBus::Slot {
    Board board;
    std::vector<std::uint8_t> flash;
    std::unique_ptr<BoardSimulator> application;
    std::unique_ptr<BootloaderSimulator> bootloader;
    // Empty while unplugged.
    std::string name;
    dev_t device = 0;
    std::chrono::steady_clock::time_point plugged_at;
    // When the application resets into its boot loader, once touched.
    std::optional<std::chrono::steady_clock::time_point> touch_reset_at;
    // When the boot loader the touch brought comes up on the bus.
    std::optional<std::chrono::steady_clock::time_point> bootloader_due_at;
};

SimulatedUsbBus::Board SimulatedUsbBus::arduino_33_iot(std::string serial_number)
{
    Board board;
    board.identity = UsbIdentity{arduino_vendor, application_product, std::move(serial_number)};
    board.identity.product_name = "Arduino NANO 33 IoT";
    return board;
}

SimulatedUsbBus::SimulatedUsbBus()
{
    char dir_template[] = "/tmp/norvika-usb-XXXXXX";
    if (!mkdtemp(dir_template))
        throw_errno("mkdtemp");
    dir_ = dir_template;
}

SimulatedUsbBus::~SimulatedUsbBus()
{
    std::lock_guard lock(mutex_);
    for (const std::unique_ptr<Slot>& slot : slots_)
        if (!slot->name.empty())
            ::unlink(slot->name.c_str());
    // The simulators go while the lock is held. The links were removed first because rmdir takes
    // only an empty folder.
    slots_.clear();
    ::rmdir(dir_.c_str());
}

int SimulatedUsbBus::plug(Board board)
{
    std::unique_lock lock(mutex_);
    auto slot = std::make_unique<Slot>();
    slot->board = std::move(board);
    // The slot is not in the table yet, so the first board sees size 0 and gets "1-1.2", the
    // second "1-1.3".
    if (slot->board.identity.usb_path.empty())
        slot->board.identity.usb_path = "1-1." + std::to_string(slots_.size() + 2);
    // A fresh board: its boot loader, and the application it left the factory with.
    slot->flash.assign(BootloaderProtocol::flash_size, 0xFF);
    const std::vector<std::uint8_t> loader = BootloaderProtocol::bootloader_image();
    std::copy(loader.begin(), loader.end(), slot->flash.begin());
    const std::vector<std::uint8_t> factory = factory_application();
    std::copy(factory.begin(), factory.end(), slot->flash.begin() + application_start);
    // Attached before it joins the table: if this throws, no half-plugged board is left behind.
    plug_application_locked(*slot);
    slots_.push_back(std::move(slot));
    const int number = static_cast<int>(slots_.size()) - 1;
    // A listener may well call ports() or update(), which take this same mutex.
    lock.unlock();
    announce();
    return number;
}

void SimulatedUsbBus::unplug(int board)
{
    {
        std::lock_guard lock(mutex_);
        Slot& slot = *slots_.at(static_cast<std::size_t>(board));
        // Cleared before the name test: between a touch and the boot loader's arrival the board
        // already has no name, and unplugging it then must still cancel that arrival.
        slot.bootloader_due_at.reset();
        if (slot.name.empty())
            return;
        // Saved first, since unplug_locked() destroys the boot loader along with what was written
        // to it.
        if (slot.bootloader)
            slot.flash = slot.bootloader->flash();
        unplug_locked(slot);
    }
    announce();
}

void SimulatedUsbBus::plug_back(int board)
{
    {
        std::lock_guard lock(mutex_);
        Slot& slot = *slots_.at(static_cast<std::size_t>(board));
        if (!slot.name.empty())
            throw std::logic_error("simulated USB bus: the board is plugged in already");
        // A board waiting for its boot loader has no name either, so it can be plugged back. The
        // pending arrival is dropped, and as its first row is erased, start_locked() brings the
        // boot loader up at once.
        slot.bootloader_due_at.reset();
        start_locked(slot);
    }
    announce();
}

void SimulatedUsbBus::double_tap(int board)
{
    {
        std::lock_guard lock(mutex_);
        Slot& slot = *slots_.at(static_cast<std::size_t>(board));
        if (slot.bootloader || slot.name.empty())
            return;
        unplug_locked(slot);
        plug_bootloader_locked(slot);
    }
    announce();
}

// Each board takes at most one step per call. With a touch first seen at 0 ms and frequent calls,
// the application goes at about 250 ms and the boot loader appears at about 750 ms; sparse calls
// make both later.
bool SimulatedUsbBus::update()
{
    std::unique_lock lock(mutex_);
    bool changed = false;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        // unplug_locked() destroys the simulator that counted the reset, so one reset is not
        // handled twice.
        if (slot->bootloader && slot->bootloader->reset_count() > 0) {
            slot->flash = slot->bootloader->flash();
            unplug_locked(*slot);
            start_locked(*slot);
            changed = true;
        } else if (touched_locked(*slot)) {
            // The application erases its first row before it resets: the
            // boot loader then stays until an image is written.
            std::fill_n(slot->flash.begin() + application_start, row_size, 0xFF);
            unplug_locked(*slot);
            // Until this time the board has neither simulator nor name, so ports() leaves it out.
            slot->bootloader_due_at = std::chrono::steady_clock::now() + bootloader_enumeration;
            changed = true;
        } else if (slot->bootloader_due_at && std::chrono::steady_clock::now() >= *slot->bootloader_due_at) {
            slot->bootloader_due_at.reset();
            plug_bootloader_locked(*slot);
            changed = true;
        }
    }
    lock.unlock();
    if (changed)
        announce();
    return changed;
}

void SimulatedUsbBus::on_change(std::function<void()> listener)
{
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

void SimulatedUsbBus::announce() const
{
    // Called from a copy with no lock held, so the listener may itself call on_change() without
    // deadlock or destroying the function that is running.
    std::function<void()> listener;
    {
        std::lock_guard lock(listener_mutex_);
        listener = listener_;
    }
    if (listener)
        listener();
}

bool SimulatedUsbBus::has_application(int board) const
{
    std::lock_guard lock(mutex_);
    const Slot& slot = *slots_.at(static_cast<std::size_t>(board));
    // Reads the boot loader's live flash, so the answer can change while an image is being
    // written.
    return holds_application(slot.bootloader ? slot.bootloader->flash() : slot.flash);
}

UsbIdentity SimulatedUsbBus::identity(int board) const
{
    std::lock_guard lock(mutex_);
    return slots_.at(static_cast<std::size_t>(board))->board.identity;
}

// Works as a timer polled by update(): the first call that finds 1200 baud and a free port arms
// it, and a later call fires it. Armed at 0 ms, it returns false at 100 ms and true at 260 ms.
bool SimulatedUsbBus::touched_locked(Slot& slot)
{
    if (!slot.application || !slot.board.answers_touch)
        return false;
    BoardSimulator& application = *slot.application;
    // Any other rate, or the host back on the port (DTR up), calls the reset off.
    if (application.host_speed() != B1200 || application.host_holds_port()) {
        slot.touch_reset_at.reset();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!slot.touch_reset_at) {
        slot.touch_reset_at = now + touch_reset_delay;
        return false;
    }
    if (now < *slot.touch_reset_at)
        return false;
    // Fires once; another reset needs the timer armed anew.
    slot.touch_reset_at.reset();
    return true;
}

void SimulatedUsbBus::set_answers_touch(int board, bool answers)
{
    std::lock_guard lock(mutex_);
    Slot& slot = *slots_.at(static_cast<std::size_t>(board));
    slot.board.answers_touch = answers;
    // Drops a countdown already running, whichever way the setting goes.
    slot.touch_reset_at.reset();
}

bool SimulatedUsbBus::plugged(int board) const
{
    std::lock_guard lock(mutex_);
    return !slots_.at(static_cast<std::size_t>(board))->name.empty();
}

bool SimulatedUsbBus::in_bootloader(int board) const
{
    std::lock_guard lock(mutex_);
    return slots_.at(static_cast<std::size_t>(board))->bootloader != nullptr;
}

std::string SimulatedUsbBus::port(int board) const
{
    std::lock_guard lock(mutex_);
    return slots_.at(static_cast<std::size_t>(board))->name;
}

BoardSimulator* SimulatedUsbBus::application(int board) const
{
    std::lock_guard lock(mutex_);
    // The lock covers only the lookup. The object lasts until update(), unplug() or double_tap()
    // takes the application off the bus, so don't keep the pointer across those calls.
    return slots_.at(static_cast<std::size_t>(board))->application.get();
}

BootloaderSimulator* SimulatedUsbBus::bootloader(int board) const
{
    std::lock_guard lock(mutex_);
    return slots_.at(static_cast<std::size_t>(board))->bootloader.get();
}

std::vector<std::uint8_t> SimulatedUsbBus::flash(int board) const
{
    std::lock_guard lock(mutex_);
    const Slot& slot = *slots_.at(static_cast<std::size_t>(board));
    return slot.bootloader ? slot.bootloader->flash() : slot.flash;
}

std::vector<ListedPort> SimulatedUsbBus::ports() const
{
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::vector<ListedPort> listed;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (slot->name.empty())
            continue;
        ListedPort port{slot->name, {}};
        // The lag counts from the latest attach, so each change of mode hides the identity again.
        // With a lag of 300 ms, a board attached 200 ms ago is listed by name with an empty
        // identity.
        if (slot->board.identity_listed && now - slot->plugged_at >= slot->board.identity_lag) {
            port.identity = slot->board.identity;
            if (slot->bootloader) {
                port.identity.product_id = bootloader_product;
                // The boot loader's device descriptor has no serial number.
                port.identity.serial_number.clear();
            }
        }
        listed.push_back(std::move(port));
    }
    // ttyACM10 after ttyACM9, as udev's enumeration gives them.
    std::sort(listed.begin(), listed.end(), [](const ListedPort& a, const ListedPort& b) {
        // The names share one prefix and have no leading zeros, so the shorter one has the smaller
        // number; plain string order would put ttyACM10 before ttyACM9.
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return listed;
}

bool SimulatedUsbBus::name_held(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    // Entries whose files have since closed stay in the list until a later attach prunes them, so
    // a matching name alone proves nothing.
    for (const Gone& gone : gone_)
        if (gone.name == name && held_locked(gone))
            return true;
    return false;
}

void SimulatedUsbBus::unplug_locked(Slot& slot)
{
    // The board's own ends close: from now on only the host's files hold the device.
    if (slot.application) {
        slot.application->vanish();
        slot.application.reset();
    }
    if (slot.bootloader) {
        slot.bootloader->vanish();
        slot.bootloader.reset();
    }
    ::unlink(slot.name.c_str());
    // Recorded whether or not a file is open on it; held_locked() settles that when somebody asks.
    // The name is copied here before it is cleared.
    gone_.push_back(Gone{slot.name, slot.device});
    slot.name.clear();
}

void SimulatedUsbBus::start_locked(Slot& slot)
{
    if (holds_application(slot.flash))
        plug_application_locked(slot);
    else
        plug_bootloader_locked(slot);
}

void SimulatedUsbBus::plug_application_locked(Slot& slot)
{
    // A countdown begun under an earlier application must not reset this one.
    slot.touch_reset_at.reset();
    slot.application = std::make_unique<BoardSimulator>();
    attach_locked(slot, slot.application->port_path());
}

void SimulatedUsbBus::plug_bootloader_locked(Slot& slot)
{
    slot.bootloader = std::make_unique<BootloaderSimulator>(slot.board.bootloader);
    // Loaded before attaching, so the bus never lists a boot loader that has not received the
    // board's flash.
    slot.bootloader->write_flash(0, slot.flash);
    attach_locked(slot, slot.bootloader->port_path());
}

void SimulatedUsbBus::attach_locked(Slot& slot, const std::string& device_path)
{
    // Read first because remembered devices are matched by number. If an old entry with this
    // number stayed, files open on the new device would make the old name look held.
    slot.device = device_of(device_path);
    // A device number in use again was released by the device gone before it.
    std::erase_if(gone_, [&](const Gone& gone) { return gone.device == slot.device; });
    slot.name = free_name_locked();
    if (::symlink(device_path.c_str(), slot.name.c_str()) != 0)
        throw_errno("symlink the board's name");
    // Restarts the identity lag that ports() applies.
    slot.plugged_at = std::chrono::steady_clock::now();
}

bool SimulatedUsbBus::held_locked(const Gone& gone) const
{
    return open_here(gone.device);
}

std::string SimulatedUsbBus::free_name_locked()
{
    // Released names are free for good: their device numbers may serve others now.
    std::erase_if(gone_, [this](const Gone& gone) { return !held_locked(gone); });
    // Ends because only finitely many names are taken. If the host still has the old ttyACM0 open,
    // a board plugged back gets ttyACM1; once that file is closed, the next attach can use ttyACM0
    // again. The slot being attached has an empty name and blocks nothing.
    for (int number = 0;; ++number) {
        const std::string name = dir_ + "/ttyACM" + std::to_string(number);
        const auto has_it = [&](const std::unique_ptr<Slot>& slot) { return slot->name == name; };
        const auto held_it = [&](const Gone& gone) { return gone.name == name; };
        if (std::none_of(slots_.begin(), slots_.end(), has_it) && std::none_of(gone_.begin(), gone_.end(), held_it))
            return name;
    }
}
