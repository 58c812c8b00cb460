/*
 * Turns each board operation into one text line sent over a TCP socket, then blocks until a line
 * comes back. PtyBoard builds the request and parses the answer, while PtyDriver::request does the
 * sending, the line splitting and the error check. Payload bytes travel as hex, so a newline or
 * space in them cannot break the line format. Boards hold a reference to the driver and share its
 * socket and receive buffer without a lock, so the driver must outlive them and requests must not
 * overlap between threads.
 */
#include "tests/windows/pty_board.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace {

SOCKET as_socket(unsigned long long value)
{
    return static_cast<SOCKET>(value);
}

}  // namespace

std::string to_hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned matters here: as a signed char, 0xC3 would be negative and index outside the table.
    // As 195 it gives 12 and 3, hence "c3".
    for (const unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::string from_hex(std::string_view hex)
{
    // Handles 0-9 and lower-case a-f, the alphabet to_hex writes; 'c' gives 99 - 97 + 10 = 12.
    auto value = [](char digit) { return digit <= '9' ? digit - '0' : digit - 'a' + 10; };
    std::string bytes;
    // Stops before an unpaired last digit, so empty input gives an empty string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return bytes;
}

PtyDriver::PtyDriver()
{
    const char* address = std::getenv("NORVIKA_PTY_DRIVER");
    if (address == nullptr)
        throw std::runtime_error("NORVIKA_PTY_DRIVER is not set: run through tests/windows/pty_driver.py");
    const std::string text(address);
    const std::size_t colon = text.rfind(':');
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("WSAStartup failed");
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("socket failed");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::stoi(text.substr(colon + 1))));
    inet_pton(AF_INET, text.substr(0, colon).c_str(), &to.sin_addr);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        closesocket(s);
        throw std::runtime_error("cannot reach the pty driver at " + text);
    }
    socket_ = static_cast<unsigned long long>(s);
}

PtyDriver::~PtyDriver()
{
    closesocket(as_socket(socket_));
    WSACleanup();
}

std::string PtyDriver::request(const std::string& line)
{
    const std::string out = line + "\n";
    // send may accept only part of the line, so the loop resumes after the bytes already taken.
    for (std::size_t sent = 0; sent < out.size();) {
        const int n = ::send(as_socket(socket_), out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0)
            throw std::runtime_error("the pty driver went away");
        sent += static_cast<std::size_t>(n);
    }
    // Large reads: under Wine each call is a round trip to its server.
    std::size_t end = 0;
    // The buffer is searched before any recv, since an earlier read may have brought in more than
    // its own answer.
    while ((end = pending_.find('\n')) == std::string::npos) {
        char buffer[65536];
        const int n = ::recv(as_socket(socket_), buffer, sizeof buffer, 0);
        if (n <= 0)
            throw std::runtime_error("the pty driver went away");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string answer = pending_.substr(0, end);
    // Removes the newline too; whatever follows stays for the next call.
    pending_.erase(0, end + 1);
    if (answer.rfind("ok", 0) != 0)
        throw std::runtime_error("pty driver: " + line.substr(0, 40) + ": " + answer);
    // "ok COM41" yields "COM41", and a bare "ok" yields an empty string.
    return answer.size() > 3 ? answer.substr(3) : std::string();
}

PtyBoard::PtyBoard(PtyDriver& driver, Reading reading) : driver_(driver)
{
    port_ = driver_.request(reading == Reading::stalled ? "open stalled" : "open");
    // Drops the three-letter prefix: "COM41" leaves "41", which the later requests use to name
    // this board.
    number_ = port_.substr(3);
}

void PtyBoard::send(std::string_view bytes)
{
    driver_.request("send " + number_ + " " + to_hex(bytes));
}

std::string PtyBoard::take(std::size_t count, std::chrono::milliseconds limit)
{
    // The limit is passed on in the request; the recv on this side has no time-out of its own.
    return from_hex(driver_.request("take " + number_ + " " + std::to_string(count) + " " +
                                    std::to_string(limit.count())));
}

std::size_t PtyBoard::received()
{
    return std::stoul(driver_.request("received " + number_));
}

void PtyBoard::read_all()
{
    driver_.request("read " + number_);
}

void PtyBoard::read_slowly(std::size_t bytes, std::chrono::milliseconds every)
{
    driver_.request("read " + number_ + " " + std::to_string(bytes) + " " + std::to_string(every.count()));
}

void PtyBoard::stall()
{
    driver_.request("stall " + number_);
}

std::pair<long, long> PtyBoard::speed()
{
    const std::string answer = driver_.request("speed " + number_);
    const std::size_t space = answer.find(' ');
    // The answer is two numbers split at the first space, such as "9600 9600"; stol throws if
    // either part has no number.
    return {std::stol(answer.substr(0, space)), std::stol(answer.substr(space + 1))};
}

void PtyBoard::vanish()
{
    driver_.request("vanish " + number_);
}
