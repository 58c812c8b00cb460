#pragma once
// The log's text turned into what a saved file holds: a range of the log's
// UTF-8 written to a LogFile (log_file.h), exactly as it is, or with a prefix
// before every line (the time a line arrived, when the operator shows them).
// No widget: the save and the recording call it on their threads, and a
// range of sealed pages is decompressed a few pages ahead on two more.
//
// Places are bytes of the log's UTF-8 (LogStore::utf8_size()). A line starts
// at byte 0 and after every '\n'; a range that starts within a line gets no
// prefix until the next line starts.

#include "app/log_save/log_file.h"
#include "app/log_store/log_store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Adds to `out` what goes before the line whose first byte in the log is
// `line_start`. Called on the writing thread: it may read only what is safe
// there (what a snapshot holds, or a copy made for it).
using LinePrefix = std::function<void(std::uint64_t line_start, std::string& out)>;

// Where writing stands between two pieces of text: the byte of the log it
// has reached, and whether that byte starts a line.
struct WritePlace {
    std::uint64_t byte = 0;
    bool line_start = true;
};

// Appends `text`, the log's bytes from `place.byte` on, to `out`, with
// `prefix` (when set) before each line that starts in it; moves `place` past it.
void add_prefixed(std::string_view text, const LinePrefix& prefix, WritePlace& place, std::string& out);

class LogWriter {
public:
    enum class End { written, cancelled, failed };

    // `cancel`, when given, is checked between pieces of at most a page;
    // `done`, when given, counts the log's bytes written so far.
    LogWriter(LogFile& file, LinePrefix prefix, const std::atomic<bool>* cancel = nullptr,
              std::atomic<std::uint64_t>* done = nullptr);

    // Writes the log's bytes from `from.byte` up to `to`, as the snapshot
    // holds them; `from` moves along. Stops at the first failure (which
    // file.error() tells) or once cancelled.
    End write(const LogStore::Snapshot& snapshot, WritePlace& from, std::uint64_t to);
    // Writes `text`, the log's bytes from `from.byte` on.
    bool write(std::string_view text, WritePlace& from);

private:
    LogFile& file_;
    LinePrefix prefix_;
    const std::atomic<bool>* cancel_;
    std::atomic<std::uint64_t>* done_;
    std::string page_;
    std::string out_;
};
