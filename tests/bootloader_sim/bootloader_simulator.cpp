/*
 * Plays a boot loader that takes letter commands with hex arguments, answers them from simulated
 * memory, and can hang or disappear at a chosen point. Bytes the host writes to the
 * pseudo-terminal are read by serve() on its own thread and go to feed(), which parses them and
 * calls execute(); the replies collect in a string that serve() writes back. Flash, SRAM and the
 * user row are byte arrays, and other addresses act as registers. The protocol has no lock of its
 * own, so the simulator touches it under mutex_. feed() only flags a vanish; serve() closes the
 * pty.
 */
#include "bootloader_simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What bossac checks to recognise an Arduino SAMD21G18A in its boot loader.
constexpr std::uint32_t cpuid_address = 0xE000ED00;
constexpr std::uint32_t cpuid_cortex_m0plus = 0x410CC601;
constexpr std::uint32_t dsu_did_address = 0x41002018;
constexpr std::uint32_t did_samd21g18a = 0x10010305;
constexpr std::uint32_t aircr_address = 0xE000ED0C;
constexpr std::uint32_t aircr_system_reset = 0x05FA0004;
constexpr std::uint32_t bootloader_stack_pointer = 0x20007FFC;

// Flash controller: bossac drives it directly only when it erases row by
// row (runs without -e).
constexpr std::uint32_t nvm_ctrla = 0x41004000;
constexpr std::uint32_t nvm_intflag = 0x41004014;
constexpr std::uint32_t nvm_status = 0x41004018;
constexpr std::uint32_t nvm_addr = 0x4100401C;
constexpr std::uint32_t nvm_intflag_ready = 0x1;
constexpr std::uint32_t nvm_intflag_error = 0x2;
constexpr std::uint32_t nvm_command_key = 0xA5;
constexpr std::uint32_t nvm_command_erase_row = 0x02;

// Must stay a power of two: rows are found by masking with ~(row_size - 1).
constexpr std::uint32_t row_size = 256;

// "Arduino:XYZ" turns on bossac's chip erase (X), buffer write (Y) and
// checksum (Z) commands.
constexpr char version_reply[] = "v2.0 [Arduino:XYZ] Mar 19 2019 14:49:45\n\r";

constexpr std::uint8_t user_row_head[] = {0x8A, 0xC7, 0xE0, 0xD8, 0x5D, 0xFC, 0xFF, 0xFF};

// Both cases count as digits, so the letters A to F and a to f can never be commands.
bool is_hex_digit(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::uint32_t hex_value(std::uint8_t c)
{
    if (c <= '9')
        return c - '0';
    // Setting bit 0x20 folds upper case into lower: 'B' (0x42) becomes 'b' (0x62), which gives 11.
    // Valid only for bytes that passed is_hex_digit().
    return (c | 0x20) - 'a' + 10;
}

// Low byte first, as the chip stores words: 0x20007FFC goes out as FC 7F 00 20.
void append_word(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Keeps the descriptor out of programs this process starts with exec.
void set_cloexec(int fd)
{
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t size)
{
    // Each byte enters at the top of the register, then eight shifts push it out; a 1 leaving at
    // the top folds the polynomial in. No data gives 0.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// ---------------------------------------------------------------------------

BootloaderProtocol::BootloaderProtocol(BootloaderOptions options)
    : options_(options),
      flash_(flash_size, 0xFF),
      sram_(sram_size, 0x00),
      user_row_(user_row_size, 0xFF)
{
    // Copied straight into the array, because program_flash() would refuse these addresses when
    // the boot loader is write-protected.
    const auto boot = bootloader_image();
    std::copy(boot.begin(), boot.end(), flash_.begin());
    std::copy(std::begin(user_row_head), std::end(user_row_head), user_row_.begin());
}

std::vector<std::uint8_t> BootloaderProtocol::bootloader_image()
{
    std::vector<std::uint8_t> image(bootloader_size);
    std::string words;
    append_word(words, bootloader_stack_pointer);
    append_word(words, 0x000005A1); // reset handler, Thumb bit set
    static constexpr char text[] = "SAMD21 BOOTLOADER ";
    // The text is indexed from the start of the image, not from the end of the two words, so byte
    // 8 is text[8], an 'O'. The - 1 leaves out the closing NUL and makes the text repeat every 18
    // bytes.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = i < words.size() ? static_cast<std::uint8_t>(words[i])
                                    : static_cast<std::uint8_t>(text[i % (sizeof text - 1)]);
    return image;
}

// Ignores write protection and replaces bytes outright, where program_flash() can only clear bits.
// Bytes past the end of flash are dropped.
void BootloaderProtocol::write_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size() && address + i < flash_size; ++i)
        flash_[address + i] = bytes[i];
}

std::uint8_t BootloaderProtocol::read_byte(std::uint32_t address) const
{
    if (address < flash_size)
        return flash_[address];
    // One comparison checks both ends: the subtraction is unsigned, so an address below the start
    // wraps to a huge value (0x1FFFFFFF gives 0xFFFFFFFF) and fails.
    if (address - sram_start < sram_size)
        return sram_[address - sram_start];
    if (address - user_row_start < user_row_size)
        return user_row_[address - user_row_start];
    // A register byte is cut out of its aligned word: 0x41002019 reads the word at 0x41002018,
    // 0x10010305, and shifts it by 8 to give 0x03. The two read functions call each other, but
    // read_byte() ends in an array for memory and read_word() ends in the switch for registers.
    return static_cast<std::uint8_t>(read_word(address & ~3u) >> (8 * (address & 3)));
}

std::uint32_t BootloaderProtocol::read_word(std::uint32_t address) const
{
    const bool in_memory = address < flash_size || address - sram_start < sram_size
                           || address - user_row_start < user_row_size;
    if (in_memory) {
        std::uint32_t value = 0;
        // Starts at the highest address so that the lowest one ends in the low 8 bits.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | read_byte(address + i);
        return value;
    }
    switch (address) {
    case cpuid_address: return cpuid_cortex_m0plus;
    case dsu_did_address: return did_samd21g18a;
    case nvm_status: return 0; // no security bit, no errors
    // Ready is always set, since commands finish inside write_word(); a host polling for it never
    // waits. Only the error bit depends on what happened before.
    case nvm_intflag: {
        const auto it = registers_.find(nvm_intflag);
        return nvm_intflag_ready | (it == registers_.end() ? 0 : it->second);
    }
    default: {
        // Looked up with find() because this method is const; a register never written reads as 0.
        const auto it = registers_.find(address);
        return it == registers_.end() ? 0 : it->second;
    }
    }
}

void BootloaderProtocol::write_memory(std::uint32_t address, std::uint8_t value)
{
    // Flash takes data only through Y or the flash controller; a plain store
    // there would land in the page buffer, which nothing on bossac's path uses.
    if (address - sram_start < sram_size)
        sram_[address - sram_start] = value;
}

void BootloaderProtocol::write_word(std::uint32_t address, std::uint32_t value)
{
    // Stored byte by byte, so a word that straddles the end of SRAM loses only the bytes beyond
    // it.
    if (address - sram_start < sram_size) {
        for (int i = 0; i < 4; ++i)
            write_memory(address + i, static_cast<std::uint8_t>(value >> (8 * i)));
        return;
    }
    switch (address) {
    case aircr_address:
        // A reset is only counted: memory, registers and parser state stay as they are.
        if (value == aircr_system_reset)
            ++reset_count_;
        return;
    case nvm_ctrla:
        run_nvm_command(value);
        return;
    case nvm_intflag:
        registers_[nvm_intflag] &= ~value; // write one to clear
        return;
    case nvm_status:
        return; // clearing error bits; none are kept here
    default:
        registers_[address] = value;
    }
}

void BootloaderProtocol::run_nvm_command(std::uint32_t ctrla)
{
    // 0xA502 splits into key 0xA5 and command 0x02. With 0x1000 in the address register the byte
    // address is 0x2000, the first row above the boot loader.
    const std::uint32_t key = (ctrla >> 8) & 0xFF;
    const std::uint32_t command = ctrla & 0x7F;
    const std::uint32_t address = registers_[nvm_addr] * 2; // ADDR counts 16-bit words
    if (key == nvm_command_key && command == nvm_command_erase_row && address < flash_size) {
        // erase_row() refuses a protected row too, but silently; testing here first is what raises
        // the error flag the host can read.
        if (options_.write_protect_bootloader && address < bootloader_size)
            registers_[nvm_intflag] |= nvm_intflag_error; // the chip reports a lock error
        else
            erase_row(address);
        return;
    }
    // Anything else (page buffer writes, fuses) is not modelled: fail loudly.
    registers_[nvm_intflag] |= nvm_intflag_error;
}

void BootloaderProtocol::program_flash(std::uint32_t address, std::uint8_t value)
{
    if (address >= flash_size)
        return;
    // Dropped without any sign: Y still answers, so the host learns of it only by reading back or
    // by checksum.
    if (options_.write_protect_bootloader && address < bootloader_size)
        return;
    flash_[address] &= value; // programming only clears bits
}

void BootloaderProtocol::erase_row(std::uint32_t address)
{
    // Rounds down to the row start: 0x2134 erases 0x2100 to 0x21FF.
    const std::uint32_t start = address & ~(row_size - 1);
    if (start >= flash_size || (options_.write_protect_bootloader && start < bootloader_size))
        return;
    std::fill_n(flash_.begin() + start, row_size, 0xFF);
}

// Works on what feed() left: "W20005000,1F#" arrives as command_ 'W', address_ 0x20005000 and
// number_ 0x1F. W, S and G add no reply. address_ is not cleared afterwards, so a command without
// a comma sees the previous one.
void BootloaderProtocol::execute(std::string& replies)
{
    switch (command_) {
    case 'N':
        replies += "\n\r";
        break;
    case 'V':
        replies += version_reply;
        break;
    case 'w':
        append_word(replies, read_word(address_));
        break;
    case 'o':
        replies.push_back(static_cast<char>(read_byte(address_)));
        break;
    case 'W':
        write_word(address_, number_);
        break;
    // Only arms the transfer; feed() takes the next number_ bytes as raw data before it parses
    // commands again.
    case 'S':
        payload_address_ = address_;
        payload_left_ = number_;
        break;
    case 'R':
        for (std::uint32_t i = 0; i < number_; ++i)
            replies.push_back(static_cast<char>(read_byte(address_ + i)));
        break;
    case 'G':
        break; // nothing to run on this path
    // "X2000#" erases 992 rows, from 0x2000 to the end of flash. "X0#" with write protection on
    // goes through the first 32 rows without effect, as erase_row() skips them.
    case 'X':
        // A single argument stays in the number, not the address.
        for (std::uint32_t row = number_ & ~(row_size - 1); row < flash_size; row += row_size)
            erase_row(row);
        replies += "X\n\r";
        break;
    // Takes two commands: "Y20005000,0#" sets the source, then "Y2000,100#" programs 256 bytes
    // from it at 0x2000. The source stays set for later copies.
    case 'Y':
        if (number_ == 0) {
            copy_source_ = address_;
        } else {
            for (std::uint32_t i = 0; i < number_; ++i)
                program_flash(address_ + i, read_byte(copy_source_ + i));
        }
        replies += "Y\n\r";
        break;
    case 'Z': {
        std::vector<std::uint8_t> bytes(number_);
        for (std::uint32_t i = 0; i < number_; ++i)
            bytes[i] = read_byte(address_ + i);
        // The reply is 12 characters and a NUL, so it fits: a checksum of 0x31C3 gives
        // "Z000031C3#" and the line end.
        char text[16];
        std::snprintf(text, sizeof text, "Z%08X#\n\r", crc16_xmodem(bytes.data(), bytes.size()));
        replies += text;
        break;
    }
    default:
        break; // auto-baud bytes and unknown letters do nothing
    }
}

std::size_t BootloaderProtocol::feed(const std::uint8_t* data, std::size_t size, std::string& replies)
{
    // The parser state lives in members, so a command or payload cut between two calls continues
    // where it stopped.
    std::size_t used = 0;
    while (used < size) {
        if (stalled_)
            return size; // a hung board swallows everything
        if (vanish_due_ || answer_vanish_due_)
            return used;
        // Comes before the parsing, as payload bytes may look like digits, letters or '#'.
        if (payload_left_ > 0) {
            std::size_t take = std::min<std::size_t>(payload_left_, size - used);
            if (vanish_after_ != 0) {
                // The limit may have been set after that many bytes had already come. Leaving here
                // also keeps the subtraction below from wrapping.
                if (payload_received_ >= vanish_after_) {
                    vanish_due_ = true;
                    return used;
                }
                take = std::min(take, vanish_after_ - payload_received_);
            }
            // Bytes aimed outside SRAM are dropped by write_memory() but still count towards the
            // vanish limit.
            for (std::size_t i = 0; i < take; ++i)
                write_memory(payload_address_ + static_cast<std::uint32_t>(i), data[used + i]);
            payload_address_ += static_cast<std::uint32_t>(take);
            payload_left_ -= static_cast<std::uint32_t>(take);
            payload_received_ += take;
            used += take;
            // With a limit of 100 and 52 bytes received, a 200-byte payload is cut to 48, and the
            // vanish falls exactly on byte 100.
            vanish_due_ = vanish_after_ != 0 && payload_received_ >= vanish_after_;
            continue;
        }
        const std::uint8_t c = data[used++];
        if (is_hex_digit(c)) {
            // "2000" builds up as 2, 0x20, 0x200, 0x2000. After eight digits the oldest ones are
            // shifted out.
            number_ = (number_ << 4) | hex_value(c);
        } else if (c == ',') {
            address_ = number_;
            number_ = 0;
        } else if (c == '#') {
            // Tested before execute(), so the command is neither run nor answered. The no_command
            // test matters because a lone '#' has command_ 0, which would match a letter that was
            // never set.
            if (stall_letter_ != no_command && command_ == stall_letter_) {
                stalled_ = true;
                return size;
            }
            if (vanish_letter_ != no_command && command_ == vanish_letter_) {
                vanish_due_ = true;
                return used;
            }
            execute(replies);
            // Evaluated left to right, so only commands with the chosen letter raise the count. It
            // runs after execute(), when the answer is already in replies.
            if (answer_vanish_letter_ != no_command && command_ == answer_vanish_letter_
                && ++answer_vanish_seen_ == answer_vanish_occurrence_)
                answer_vanish_due_ = true;
            command_ = 0;
            number_ = 0;
        } else {
            // Any other byte starts a new command and discards digits collected so far.
            command_ = static_cast<char>(c);
            number_ = 0;
        }
    }
    return used;
}

// ---------------------------------------------------------------------------

BootloaderSimulator::BootloaderSimulator(BootloaderOptions options) : protocol_(options)
{
    // Raw mode is needed because payloads and replies hold arbitrary bytes: a terminal in its
    // default mode would echo them, translate line ends and act on control characters.
    termios raw{};
    tcgetattr(pty_.slave(), &raw);
    cfmakeraw(&raw);
    tcsetattr(pty_.slave(), TCSANOW, &raw);

    int wake_fds[2];
    if (pipe(wake_fds) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    wake_read_fd_ = wake_fds[0];
    wake_write_fd_ = wake_fds[1];
    set_cloexec(wake_read_fd_);
    set_cloexec(wake_write_fd_);
    // serve() empties the pipe by reading until nothing is left; a blocking read end would hang it
    // there.
    fcntl(wake_read_fd_, F_SETFL, fcntl(wake_read_fd_, F_GETFL) | O_NONBLOCK);

    // Started last, since serve() uses the pty and the pipe at once.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
}

BootloaderSimulator::~BootloaderSimulator()
{
    // The order matters: set the flag, wake the thread out of poll(), join it, and only then close
    // the pipe it polls. The byte stays in the pipe, so the wake is not lost if the thread has not
    // reached poll() yet.
    stopping_ = true;
    wake();
    thread_.join();
    close(wake_read_fd_);
    close(wake_write_fd_);
}

void BootloaderSimulator::wake()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake_write_fd_, &byte, 1);
}

// Whether the host has read every reply written so far. Polling the slave
// first moves bytes still in flight in the kernel into its input queue.
bool BootloaderSimulator::host_took_replies() const
{
    pollfd slave{pty_.slave(), POLLIN, 0};
    poll(&slave, 1, 0);
    int queued = 0;
    // A failed query counts as not read, so the pty stays open and serve() asks again.
    return ioctl(pty_.slave(), FIONREAD, &queued) == 0 && queued == 0;
}

void BootloaderSimulator::serve()
{
    {
        std::lock_guard lock(mutex_);
        ready_ = true;
    }
    changed_.notify_all();

    std::string pending; // replies not yet taken by the pty
    std::uint8_t buffer[4096];
    while (!stopping_) {
        // Room to write is asked for only while replies wait; otherwise poll() would return at
        // once, over and over.
        pollfd fds[2] = {
            {pty_.master(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
            {wake_read_fd_, POLLIN, 0},
        };
        const int nfds = pty_.master() >= 0 ? 2 : 1;
        // Once the pty is gone only the wake pipe is polled, and the thread sleeps until it is
        // woken. The unpolled entry keeps revents 0.
        pollfd* first = pty_.master() >= 0 ? &fds[0] : &fds[1];
        // Nothing signals on the master when the host reads the last reply:
        // look again every millisecond while a vanish waits for that.
        const int wait_ms = host_output_stopped_ && pty_.master() >= 0 ? 1 : -1;
        // Called without the mutex, so other threads can use the simulator while this one sleeps.
        if (poll(first, nfds, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            // The number of wake bytes means nothing; the flags they announce are checked below
            // and in the loop condition.
            while (read(wake_read_fd_, buffer, sizeof buffer) > 0) {
            }
        }

        std::unique_lock lock(mutex_);
        if (pty_.master() >= 0 && (fds[0].revents & POLLIN)) {
            // The count feed() returns is not needed: what follows a vanish point is dropped.
            const ssize_t got = read(pty_.master(), buffer, sizeof buffer);
            if (got > 0)
                protocol_.feed(buffer, static_cast<std::size_t>(got), pending);
        }
        if (pty_.master() >= 0 && protocol_.vanish_after_answer_due() && !host_output_stopped_) {
            // Stopped before the answer goes out, so the host cannot slip
            // another command in and start waiting for its answer: reads of
            // a hung-up port return nothing and bossac would retry forever.
            tcflow(pty_.slave(), TCOOFF);
            host_output_stopped_ = true;
        }
        // The pty may accept only part of the replies; the rest stays in pending for a later pass.
        if (pty_.master() >= 0 && !pending.empty()) {
            const ssize_t put = write(pty_.master(), pending.data(), pending.size());
            if (put > 0)
                pending.erase(0, static_cast<std::size_t>(put));
        }
        // host_took_replies() comes last, because an empty input queue proves nothing while
        // replies are still in pending.
        const bool answered_then_gone =
            pty_.master() >= 0 && host_output_stopped_ && pending.empty() && host_took_replies();
        // A requested vanish or one flagged by vanish_due() throws away unsent replies; the third
        // kind waits until the host has read them.
        if (pty_.master() >= 0 && (vanish_requested_ || protocol_.vanish_due() || answered_then_gone)) {
            pty_.close();
            pending.clear();
            vanished_ = true;
            // Released first so that a thread woken in vanish() can take the mutex at once.
            lock.unlock();
            changed_.notify_all();
        }
    }
}

std::vector<std::uint8_t> BootloaderSimulator::flash() const
{
    // The protocol hands out a reference to live flash; the copy returned is made before the lock
    // is released.
    std::lock_guard lock(mutex_);
    return protocol_.flash();
}

void BootloaderSimulator::write_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    protocol_.write_flash(address, bytes);
}

int BootloaderSimulator::reset_count() const
{
    std::lock_guard lock(mutex_);
    return protocol_.reset_count();
}

void BootloaderSimulator::stall_on_command(char letter)
{
    std::lock_guard lock(mutex_);
    protocol_.stall_on_command(letter);
}

bool BootloaderSimulator::stalled() const
{
    std::lock_guard lock(mutex_);
    return protocol_.stalled();
}

// The count runs from construction, so payload bytes already received are included. If the limit
// is already passed, the vanish comes with the next payload byte, not at once.
void BootloaderSimulator::vanish_after_bytes(std::size_t payload_bytes)
{
    std::lock_guard lock(mutex_);
    protocol_.vanish_after_payload_bytes(payload_bytes);
}

void BootloaderSimulator::vanish_on_command(char letter)
{
    std::lock_guard lock(mutex_);
    protocol_.vanish_on_command(letter);
}

// Commands executed before the first call are not counted.
void BootloaderSimulator::vanish_after_answer(char letter, int occurrence)
{
    std::lock_guard lock(mutex_);
    protocol_.vanish_after_answer(letter, occurrence);
}

void BootloaderSimulator::vanish()
{
    std::unique_lock lock(mutex_);
    // Set under the mutex before the wake, so the thread sees it on the pass that follows. The
    // wait releases the mutex, without which serve() could not close the pty. A second call
    // returns at once, as vanished_ stays true.
    vanish_requested_ = true;
    wake();
    changed_.wait(lock, [this] { return vanished_; });
}

bool BootloaderSimulator::vanished() const
{
    std::lock_guard lock(mutex_);
    return vanished_;
}
