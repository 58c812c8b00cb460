// Library, no widget: run_reader_loop, the body of the reader thread.

#include "serial_link/reader_loop.h"

#include "serial_link/utf8_decoder.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr auto poll_pause = 10ms;
// Plain text, not a std::string: a reader still running while the process
// exits must not read an object that static destruction has already freed.
constexpr std::string_view read_error_prefix = "[ERREUR] Lecture série : ";

}  // namespace

void run_reader_loop(std::shared_ptr<std::atomic<bool>> monitoring,
                     std::shared_ptr<SerialConnection> conn,
                     ChunkSink post)
{
    Utf8Decoder decoder;
    // A character cut off by the end of reading shows as one U+FFFD.
    auto put_tail = [&] {
        if (std::string rest = decoder.finish(); !rest.empty())
            post(ReadChunk(std::move(rest)));
    };
    while (monitoring->load()) {
        try {
            // Asked once a turn: each asking is a system call, a hundred a second.
            if (const std::size_t waiting = conn ? conn->in_waiting() : 0; waiting > 0) {
                // Taken before the read, which may wait: the bytes were there.
                const auto read_at = ReadChunk::Clock::now();
                std::string text = decoder.decode(conn->read(waiting));
                if (!text.empty())
                    post(ReadChunk(std::move(text), read_at));
            }
        } catch (const std::exception& error) {
            put_tail();
            post(ReadChunk(std::string(read_error_prefix) + error.what() + "\n"));
            return;
        }
        std::this_thread::sleep_for(poll_pause);
    }
    put_tail();
}
