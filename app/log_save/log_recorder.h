#pragma once
// Recording: what the log gains, written at the end of a file on a thread of
// its own, so that a slow or failing disk never holds up the thread that
// appends to the log.
//
// The recording starts where a save ended (`from`): the bytes of the log
// from there to the end of `gap` (a snapshot taken when recording starts)
// are written first, then every text given to add(), which must follow on,
// byte for byte, from the snapshot's end. add() only queues; flush() hands
// what was queued to the thread, which writes it and makes sure it reached
// the file (LogFile::finish()). stop() hands over what is left, waits until
// it is written and closes the file.
//
// At the first failure the recording stops: nothing more is written, and
// `on_failure` is called, once, on the recording's thread, with the
// platform's message; after stop(), failed() and error() say it too, for a
// failure of the last text that stop() handed over. add(), flush() and
// stop() belong to one thread.

#include "app/log_save/log_file.h"
#include "app/log_save/log_writer.h"
#include "app/log_store/log_store.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class LogRecorder {
public:
    LogRecorder(QString path, LogFileOpener open, LinePrefix prefix, WritePlace from, LogStore::Snapshot gap,
                std::function<void(const QString& error)> on_failure);
    // As stop().
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    const QString& path() const { return path_; }

    void add(std::string_view text);
    void flush();
    void stop();

    // Where the text given so far ends in the log: where a later recording
    // into the same file would go on from.
    WritePlace added_to() const { return added_to_; }
    // Bytes of the log written to the file, from the recording's start.
    std::uint64_t written() const;
    bool failed() const;
    // The platform's message for the failure; empty while there is none.
    QString error() const;

private:
    void run(LogFileOpener open, LinePrefix prefix, WritePlace from, LogStore::Snapshot gap);
    bool fail(const QString& error);

    const QString path_;
    std::function<void(const QString&)> on_failure_;
    // The appending thread's own: what add() took since the last flush().
    std::string queued_;
    WritePlace added_to_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string handed_;
    bool stopping_ = false;
    bool failed_ = false;
    QString error_;
    std::uint64_t written_ = 0;
    std::thread thread_;
};
