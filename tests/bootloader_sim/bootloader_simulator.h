#pragma once

// A simulated SAMD21 (Arduino 33 IoT) SAM-BA boot loader on a pseudo-terminal,
// good enough for the real `bossac` 1.9.1 to detect, erase, program, verify
// and reset it in USB mode (-U). Standard C++ and POSIX only.
//
// Typical use:
//     BootloaderSimulator board({.write_protect_bootloader = true});
//     run bossac --port=board.port_path() ...;
//     compare board.flash() with the image at 0x2000, check board.reset_count().

#include "support/board_simulator.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// CRC-16/XMODEM (poly 0x1021, init 0, MSB first, no final XOR), as the `Z`
// command answers it: "123456789" gives 0x31C3.
std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t size);

struct BootloaderOptions {
    // Writes and erases below 0x2000 leave flash unchanged, like a chip whose
    // BOOTPROT fuses guard the boot loader.
    bool write_protect_bootloader = false;
};

// The boot loader's command interpreter and memory, with no I/O: bytes from
// the host go in, replies come out. The simulator below wraps it in a pty and
// a thread; a board simulator with a boot-loader mode can feed it directly.
// Not thread-safe by itself.
class BootloaderProtocol {
public:
    static constexpr std::uint32_t flash_size = 256 * 1024;
    static constexpr std::uint32_t bootloader_size = 0x2000;
    static constexpr std::uint32_t sram_start = 0x20000000;
    static constexpr std::uint32_t sram_size = 32 * 1024;
    static constexpr std::uint32_t user_row_start = 0x00804000;
    static constexpr std::uint32_t user_row_size = 256;
    static constexpr char no_command = '\0';

    explicit BootloaderProtocol(BootloaderOptions options = {});

    // The 8 KB the boot loader area holds from the start: a vector table whose
    // stack pointer is 0x20007FFC, then "SAMD21 BOOTLOADER " repeated.
    static std::vector<std::uint8_t> bootloader_image();

    // Parses `size` bytes (commands and S payloads, split anywhere) and
    // appends the replies. Stops early, returning how many bytes it used,
    // when a vanish point (see below) is reached; the rest is for nobody.
    std::size_t feed(const std::uint8_t* data, std::size_t size, std::string& replies);

    // After this command letter is executed nothing more is answered or done.
    void stall_on_command(char letter) { stall_letter_ = letter; }
    bool stalled() const { return stalled_; }

    // Asks to disappear once this many (> 0) S payload bytes have arrived in
    // total (the copy routine bossac loads first counts too: 52 bytes), or
    // when a command with this letter is executed, instead of answering it.
    void vanish_after_payload_bytes(std::size_t count) { vanish_after_ = count; }
    void vanish_on_command(char letter) { vanish_letter_ = letter; }
    bool vanish_due() const { return vanish_due_; }
    // Asks to disappear once the nth (from 1) command with this letter has
    // been answered; what follows it in the input is for nobody.
    void vanish_after_answer(char letter, int occurrence)
    {
        answer_vanish_letter_ = letter;
        answer_vanish_occurrence_ = occurrence;
    }
    bool vanish_after_answer_due() const { return answer_vanish_due_; }

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    void write_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    int reset_count() const { return reset_count_; }

private:
    std::uint8_t read_byte(std::uint32_t address) const;
    std::uint32_t read_word(std::uint32_t address) const;
    void write_memory(std::uint32_t address, std::uint8_t value);
    void write_word(std::uint32_t address, std::uint32_t value);
    void program_flash(std::uint32_t address, std::uint8_t value);
    void erase_row(std::uint32_t address);
    void execute(std::string& replies);
    void run_nvm_command(std::uint32_t ctrla);

    BootloaderOptions options_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> sram_;
    std::vector<std::uint8_t> user_row_;
    std::map<std::uint32_t, std::uint32_t> registers_;

    // Parser state: hex digits shift into number_, ',' moves it into address_.
    char command_ = 0;
    std::uint32_t number_ = 0;
    std::uint32_t address_ = 0;
    std::uint32_t payload_left_ = 0;
    std::uint32_t payload_address_ = 0;
    std::uint32_t copy_source_ = 0;

    char stall_letter_ = no_command;
    bool stalled_ = false;
    std::size_t vanish_after_ = 0;
    char vanish_letter_ = no_command;
    bool vanish_due_ = false;
    char answer_vanish_letter_ = no_command;
    int answer_vanish_occurrence_ = 0;
    int answer_vanish_seen_ = 0;
    bool answer_vanish_due_ = false;
    std::size_t payload_received_ = 0;
    int reset_count_ = 0;
};

// The boot loader on a pseudo-terminal, answered from its own thread.
// The constructor returns once the thread is serving; it throws
// std::system_error if the pty cannot be made. All methods are thread-safe.
class BootloaderSimulator {
public:
    explicit BootloaderSimulator(BootloaderOptions options = {});
    ~BootloaderSimulator();
    BootloaderSimulator(const BootloaderSimulator&) = delete;
    BootloaderSimulator& operator=(const BootloaderSimulator&) = delete;

    // The slave device to hand to `bossac --port=`, e.g. /dev/pts/7.
    const std::string& port_path() const { return pty_.path(); }

    // Copy of the 256 KB flash.
    std::vector<std::uint8_t> flash() const;
    // Puts bytes straight into flash (e.g. an old application to be replaced).
    void write_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    // How many system resets (W E000ED0C,05FA0004) were received.
    int reset_count() const;

    // Faults. Stall: the command with this letter and everything after it go
    // unanswered (the board hangs). Vanish: the pty is closed, as when the
    // board is unplugged; vanish() returns once it is gone.
    //
    // What the real bossac 1.9.1 does: a stall ends it after its own time
    // limit (5 s for X, which it ignores and then fails at the first Y). A
    // vanish while it waits for an answer does NOT end it: reads on the
    // hung-up port return 0 and it retries forever, busy. Only a vanish that
    // catches it writing (EIO) or a port gone before it opens it ("No device
    // found") make it exit 1. vanish_on_command() deterministically leaves
    // it waiting; after vanish_after_bytes() it may be reading or writing.
    // vanish_after_answer() deterministically makes it fail: the board
    // answers, stops taking data from the host (its next write fails at
    // once: bossac opens the port non-blocking), and once the host has read
    // the whole answer the pty is closed (later writes fail with EIO).
    // Once gone, the /dev/pts number is free for the next pty opened anywhere
    // on the machine: a stale path may lead to another test's board.
    void stall_on_command(char letter);
    bool stalled() const;
    void vanish_after_bytes(std::size_t payload_bytes);
    void vanish_on_command(char letter);
    void vanish_after_answer(char letter, int occurrence = 1);
    void vanish();
    bool vanished() const;

private:
    void serve();
    void wake();
    bool host_took_replies() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    BootloaderProtocol protocol_;
    // Closed by the serving thread at a vanish, under mutex_.
    Pty pty_;
    int wake_read_fd_ = -1;
    int wake_write_fd_ = -1;
    bool ready_ = false;
    bool vanish_requested_ = false;
    bool vanished_ = false;
    bool host_output_stopped_ = false;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};
