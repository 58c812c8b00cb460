// The Win32 serial connection run for real: under Wine, against a pty on the
// Linux side that tests/windows/pty_driver.py serves as a COM port.
// Limits are loose on purpose: the machine may be loaded.

#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include "serial_link/reader_loop.h"
#include "serial_link/serial_connection.h"
#include "tests/windows/pty_board.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto patience = 20s;  // for what should take milliseconds
const std::string not_open = "Port is not open";
const std::string write_timed_out = "Write timed out: the device is not reading";

PtyDriver& driver()
{
    static PtyDriver instance;
    return instance;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits for `condition`, polling; false when `limit` passed first.
template <typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = patience)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What the host reads within `limit` until it has `count` bytes.
std::string read_count(SerialConnection& conn, std::size_t count, std::chrono::milliseconds limit = patience)
{
    std::string got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count && Clock::now() < deadline)
        got += conn.read(count - got.size());
    return got;
}

std::string all_byte_values(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);  // every value, not in one fixed order
    return bytes;
}

// Sends 1 KB pieces to a board that reads nothing until one times out: the
// line is then full. False when it never filled.
bool fill_line(SerialConnection& conn)
{
    const std::string piece(1024, 'f');
    for (int i = 0; i < 1024; ++i) {
        try {
            conn.write(piece);
            conn.flush();
        } catch (const SerialError& error) {
            CHECK(std::string(error.what()) == write_timed_out);
            return true;
        }
    }
    return false;
}

}  // namespace

TEST_CASE("every byte value passes unchanged both ways")
{
    for (const std::size_t size : {std::size_t{256}, std::size_t{64 * 1024}}) {
        CAPTURE(size);
        PtyBoard board(driver());
        auto conn = SerialConnection::open(board.port(), 115200);
        const std::string bytes = all_byte_values(size);

        board.send(bytes);
        CHECK(read_count(*conn, size) == bytes);

        conn->write(bytes);
        conn->flush();
        CHECK(board.take(size, patience) == bytes);
        conn->close();
    }
}

TEST_CASE("in_waiting counts exactly the bytes that arrived")
{
    PtyBoard board(driver());
    auto conn = SerialConnection::open(board.port(), 115200);
    CHECK(conn->in_waiting() == 0);
    std::size_t total = 0;
    for (const std::size_t size : {std::size_t{1}, std::size_t{17}, std::size_t{300}}) {
        CAPTURE(size);
        board.send(std::string(size, 'x'));
        total += size;
        CHECK(wait_for([&] { return conn->in_waiting() >= total; }));
        CHECK(conn->in_waiting() == total);
    }
    CHECK(read_count(*conn, total) == std::string(total, 'x'));
    CHECK(conn->in_waiting() == 0);
}

TEST_CASE("a read ends at its time-out with what arrived")
{
    PtyBoard board(driver());
    auto conn = SerialConnection::open(board.port(), 115200, 100ms);

    SUBCASE("nothing arrived")
    {
        const auto start = Clock::now();
        CHECK(conn->read(10).empty());
        CHECK(seconds_since(start) >= 0.05);
        CHECK(seconds_since(start) < 3.0);
    }
    SUBCASE("fewer bytes than asked")
    {
        board.send("abc");
        REQUIRE(wait_for([&] { return conn->in_waiting() == 3; }));
        const auto start = Clock::now();
        CHECK(conn->read(10) == "abc");
        CHECK(seconds_since(start) >= 0.05);
        CHECK(seconds_since(start) < 3.0);
    }
}

TEST_CASE("a read with a long time-out returns as soon as the count is met")
{
    PtyBoard board(driver());
    auto conn = SerialConnection::open(board.port(), 115200, 15s);
    board.send("xyz");
    const auto start = Clock::now();
    CHECK(conn->read(3) == "xyz");
    CHECK(seconds_since(start) < 10.0);
}

TEST_CASE("a write completes while another thread sits in a read")
{
    PtyBoard board(driver());
    auto conn = SerialConnection::open(board.port(), 115200, 30s);
    std::atomic<bool> reading{false};
    auto reader = std::async(std::launch::async, [&] {
        reading = true;
        return conn->read(1);
    });
    REQUIRE(wait_for([&] { return reading.load(); }));
    // The reader is in (or about to enter) a read that only the board's byte ends.
    std::this_thread::sleep_for(50ms);
    conn->write(":FIL0;#");
    conn->flush();
    CHECK(reader.wait_for(0s) == std::future_status::timeout);  // the write did not wait for the read
    CHECK(board.take(7, patience) == ":FIL0;#");
    board.send("!");
    REQUIRE(reader.wait_for(patience) == std::future_status::ready);
    CHECK(reader.get() == "!");
}

TEST_CASE("close during a read: the read returns or fails with the layer's message")
{
    PtyBoard board(driver());
    auto conn = SerialConnection::open(board.port(), 115200, 100ms);
    std::atomic<int> reads{0};
    auto reader = std::async(std::launch::async, [&]() -> std::string {
        try {
            while (true) {
                conn->read(64);
                ++reads;
            }
        } catch (const SerialError& error) {
            return error.what();
        }
    });
    REQUIRE(wait_for([&] { return reads.load() >= 2; }));
    const auto start = Clock::now();
    conn->close();
    CHECK(seconds_since(start) < 5.0);
    CHECK_FALSE(conn->is_open());
    REQUIRE(reader.wait_for(patience) == std::future_status::ready);
    CHECK(reader.get() == not_open);
}

TEST_CASE("every operation after close fails with the layer's message")
{
    PtyBoard board(driver());
    auto conn = SerialConnection::open(board.port(), 115200);
    REQUIRE(conn->is_open());
    conn->close();
    CHECK_FALSE(conn->is_open());
    CHECK_THROWS_WITH_AS(conn->in_waiting(), not_open.c_str(), SerialError);
    CHECK_THROWS_WITH_AS(conn->read(1), not_open.c_str(), SerialError);
    CHECK_THROWS_WITH_AS(conn->write("x"), not_open.c_str(), SerialError);
    CHECK_THROWS_WITH_AS(conn->flush(), not_open.c_str(), SerialError);
    CHECK_NOTHROW(conn->close());
}

TEST_CASE("a vanished device fails the pending read and every later access with the system's message")
{
    PtyBoard board(driver());
    auto conn = SerialConnection::open(board.port(), 115200, 30s);
    std::atomic<bool> reading{false};
    auto reader = std::async(std::launch::async, [&]() -> std::string {
        reading = true;
        try {
            conn->read(1);
            return "(the read returned)";
        } catch (const SerialError& error) {
            return error.what();
        }
    });
    REQUIRE(wait_for([&] { return reading.load(); }));
    std::this_thread::sleep_for(50ms);
    board.vanish();
    REQUIRE(reader.wait_for(patience) == std::future_status::ready);
    const std::string message = reader.get();
    CHECK(message != "(the read returned)");
    CHECK(message != not_open);
    CHECK_FALSE(message.empty());
    CHECK_THROWS_AS(conn->in_waiting(), SerialError);
    CHECK_THROWS_AS(conn->read(1), SerialError);
    CHECK(conn->is_open());  // still ours to close
    CHECK_NOTHROW(conn->close());
}

TEST_CASE("the reader loop posts the board's text, then one error line when the board vanishes")
{
    PtyBoard board(driver());
    std::shared_ptr<SerialConnection> conn = SerialConnection::open(board.port(), 115200);
    auto monitoring = std::make_shared<std::atomic<bool>>(true);
    std::mutex posted_mutex;
    std::string posted;
    std::atomic<bool> ended{false};
    std::thread loop([&] {
        run_reader_loop(monitoring, conn, [&](ReadChunk chunk) {
            std::lock_guard lock(posted_mutex);
            posted += chunk.text;
        });
        ended = true;
    });

    std::string log;
    auto drain = [&] {
        std::lock_guard lock(posted_mutex);
        log = posted;
    };
    const std::string text = "Température : 21,5 °C\nÉtat : prêt ✓\n";
    board.send(text);
    CHECK(wait_for([&] {
        drain();
        return log.size() >= text.size();
    }));
    CHECK(log == text);

    board.send("fin\xC3");  // a character cut by the end of the line
    CHECK(wait_for([&] {
        drain();
        return log.size() >= text.size() + 3;
    }));
    board.vanish();
    CHECK(wait_for([&] { return ended.load(); }));
    loop.join();
    drain();
    const std::string prefix = "[ERREUR] Lecture série : ";
    REQUIRE(log.rfind(text + "fin\xEF\xBF\xBD" + prefix, 0) == 0);
    const std::string error_line = log.substr(text.size() + 6);
    CHECK(error_line.size() > prefix.size() + 1);
    CHECK(error_line.back() == '\n');
    CHECK(error_line.find('\n') == error_line.size() - 1);  // one line, nothing after it
    conn->close();
}

TEST_CASE("a port that is not there fails to open with the system's message")
{
    for (const char* kind : {"missing", "dangling"}) {
        CAPTURE(kind);
        const std::string port = driver().request(kind);
        try {
            SerialConnection::open(port, 115200);
            FAIL("opened " << port);
        } catch (const SerialError& error) {
            CHECK(std::string(error.what()) != not_open);
            CHECK_FALSE(std::string(error.what()).empty());
        }
    }
}

TEST_CASE("standard rates are set on the line")
{
    for (const long rate : {1200L, 9600L, 115200L}) {
        CAPTURE(rate);
        PtyBoard board(driver());
        auto conn = SerialConnection::open(board.port(), rate);
        CHECK(board.speed() == std::pair<long, long>(rate, rate));
    }
}

TEST_CASE("a send to a board that stopped reading fails within its bound and drops the rest")
{
    PtyBoard board(driver(), PtyBoard::Reading::stalled);
    auto conn = SerialConnection::open(board.port(), 115200);
    const std::string command(256 * 1024, 'q');
    // No progress for 2 s fails the send; far from the 2 s + 2 x 22.8 s overall bound.
    const auto start = Clock::now();
    CHECK_THROWS_WITH_AS(
        {
            conn->write(command);
            conn->flush();
        },
        write_timed_out.c_str(), SerialError);
    const double took = seconds_since(start);
    CHECK(took >= 1.9);
    CHECK(took < 15.0);

    // What the line still held (some 20 KB) is dropped, so the next command
    // follows closely. A pty keeps up to 4 KB already on the board's side,
    // out of the purge's reach.
    board.read_all();
    conn->write("next");
    conn->flush();
    CHECK(wait_for([&] {
        const std::size_t before = board.received();
        std::this_thread::sleep_for(300ms);
        return before >= 4 && board.received() == before;
    }));
    const std::string got = board.take(board.received(), patience);
    REQUIRE(got.size() >= 4);
    CHECK(got.size() <= 4096 + 4);
    CHECK(got == std::string(got.size() - 4, 'q') + "next");
    conn->close();
}

TEST_CASE("close during a send to a board that stopped reading ends the send at once")
{
    PtyBoard board(driver(), PtyBoard::Reading::stalled);
    auto conn = SerialConnection::open(board.port(), 1200);
    // At 1200 bauds this send may last 2 s + 2 x 1.7 s, and a board taking a
    // byte now and then keeps it going: a close must not wait for it.
    const std::string command(1024 * 1024, 'c');
    auto sender = std::async(std::launch::async, [&]() -> std::string {
        try {
            conn->write(command);
            conn->flush();
            return "sent";
        } catch (const SerialError& error) {
            return error.what();
        }
    });
    // Most likely the send is waiting by now; if not, it meets the closed port
    // at its start, with the same message.
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    conn->close();
    const double took = seconds_since(start);
    REQUIRE(sender.wait_for(patience) == std::future_status::ready);
    // Without the close the send would end on its own 2 s limit, with the
    // time-out message.
    CHECK(sender.get() == not_open);
    CHECK(took < 10.0);
    CHECK_FALSE(conn->is_open());
}

TEST_CASE("after a send timed out, the next one has a budget of its own and reaches a board reading slowly")
{
    PtyBoard board(driver(), PtyBoard::Reading::stalled);
    auto conn = SerialConnection::open(board.port(), 115200);
    // Under Wine the purge after the time-out empties the pty, so the command
    // does not wait for the board here, unlike on a real line.
    REQUIRE(fill_line(*conn));
    board.read_slowly(1024, 200ms);
    const std::string command = std::string(1023, 'c') + "\n";
    CHECK_NOTHROW({
        conn->write(command);
        conn->flush();
    });
    board.read_all();
    CHECK(wait_for([&] {
        const std::size_t before = board.received();
        std::this_thread::sleep_for(300ms);
        return board.received() == before;
    }));
    const std::string got = board.take(board.received(), patience);
    REQUIRE(got.size() >= command.size());
    CHECK(got.substr(got.size() - command.size()) == command);
    conn->close();
}

int main(int argc, char** argv)
{
    // Each result as it comes, not when the program ends: a hang shows where it is.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    doctest::Context context(argc, argv);
    return context.run();
}
