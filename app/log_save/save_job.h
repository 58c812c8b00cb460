#pragma once
// One save of the log, on a thread of its own: the log as it is when the
// job is made, its first utf8_size() bytes, written to a file opened to
// replace its destination (log_file.h), so that the destination changes only
// when the whole log is written. The thread starts with the job and ends on
// its own; cancel() makes it stop at the next page and drop what it wrote.
//
// The job's thread takes the snapshot (LogStore::Snapshot) and makes the
// line prefix from it: copying the page list of a log of gigabytes costs
// some 15 ms, which the thread that appends (the GUI thread) is spared. The
// store must outlive the job.
//
// The thread that made the job reads its progress and, once finished() is
// true (after `on_finished` ran on the job's thread), its outcome. Destroying
// the job cancels it and waits for its thread.

#include "app/log_save/log_file.h"
#include "app/log_save/log_writer.h"
#include "app/log_store/log_store.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class SaveJob {
public:
    enum class End { saved, cancelled, failed };

    // Made on the job's thread from its snapshot; none writes the text as it is.
    using MakePrefix = std::function<LinePrefix(const LogStore::Snapshot& snapshot)>;

    // Made on the thread that appends to `store`.
    SaveJob(const LogStore& store, QString path, LogFileOpener open, MakePrefix prefix = nullptr,
            std::function<void()> on_finished = nullptr);
    ~SaveJob();
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;

    void cancel() { cancel_.store(true); }
    bool cancelled() const { return cancel_.load(); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    const QString& path() const { return path_; }
    // The log's bytes to write, and those written so far.
    std::uint64_t total() const { return total_; }
    std::uint64_t written() const { return done_.load(std::memory_order_relaxed); }

    // Once finished.
    End end() const { return end_; }
    // Why it failed, in the platform's words.
    const QString& error() const { return error_; }
    // Where the saved text ends in the log: the place a recording goes on from.
    WritePlace saved_to() const { return place_; }

private:
    void run(LogFileOpener open, MakePrefix prefix);

    const LogStore& store_;
    const QString path_;
    const std::uint64_t total_;
    std::function<void()> on_finished_;
    std::atomic<bool> cancel_ = false;
    std::atomic<std::uint64_t> done_ = 0;
    std::atomic<bool> finished_ = false;
    End end_ = End::failed;
    QString error_;
    WritePlace place_;
    std::thread thread_;
};
