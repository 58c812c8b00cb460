/*
 * Text passes through two buffers: add gathers it in queued_ without a lock, flush appends that to
 * handed_ under the mutex, and run swaps handed_ out and writes it with the mutex released. A
 * failure ends run, and flush then discards what it is given.
 */
#include "app/log_save/log_recorder.h"

#include "app/log_save/background_priority.h"

#include <utility>

LogRecorder::LogRecorder(QString path, LogFileOpener open, LinePrefix prefix, WritePlace from,
                         LogStore::Snapshot gap, std::function<void(const QString&)> on_failure)
    : path_(std::move(path)), on_failure_(std::move(on_failure))
{
    added_to_ = {gap.tail_span.first_byte + gap.tail.size(), from.line_start};
    if (added_to_.byte > from.byte) {
        // What the line-start flag is at the snapshot's end is known only
        // once the gap is read; the snapshot's last byte says it.
        const std::string& tail = gap.tail;
        if (!tail.empty()) {
            added_to_.line_start = tail.back() == '\n';
        } else if (!gap.pages.empty()) {
            PageReader reader;
            const auto text = reader.text(*gap.pages.back());
            added_to_.line_start = !text->empty() && text->back() == '\n';
        }
    }
    // Started last, once the members that run uses are set and the gap, moved away here, has been
    // read for added_to_.
    thread_ = std::thread(&LogRecorder::run, this, std::move(open), std::move(prefix), from, std::move(gap));
}

LogRecorder::~LogRecorder()
{
    stop();
}

void LogRecorder::add(std::string_view text)
{
    queued_.append(text);
    added_to_.byte += text.size();
    if (!text.empty())
        added_to_.line_start = text.back() == '\n';
}

void LogRecorder::flush()
{
    if (queued_.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        // No one takes text after a failure, so keeping it would only let the buffers grow.
        if (failed_) {
            queued_.clear();
            return;
        }
        // Appended, not assigned: the thread may not have taken the previous piece yet.
        handed_.append(queued_);
    }
    queued_.clear();
    wake_.notify_one();
}

void LogRecorder::stop()
{
    if (!thread_.joinable())
        return;
    // Must come before stopping_ is set: run leaves its loop once it is stopping and handed_ is
    // empty, so text handed over later could go unwritten.
    flush();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::uint64_t LogRecorder::written() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

bool LogRecorder::failed() const
{
    std::lock_guard lock(mutex_);
    return failed_;
}

QString LogRecorder::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

bool LogRecorder::fail(const QString& error)
{
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
        error_ = error;
        handed_.clear();
    }
    // Called with the mutex released, so the callback can ask failed() or error(), which lock it.
    if (on_failure_)
        on_failure_(error);
    return false;
}

void LogRecorder::run(LogFileOpener open, LinePrefix prefix, WritePlace from, LogStore::Snapshot gap)
{
    lower_this_thread_priority();
    QString error;
    std::unique_ptr<LogFile> file = open(path_, LogFile::Mode::append, &error);
    if (!file) {
        fail(error);
        return;
    }
    std::atomic<std::uint64_t> done = 0;
    LogWriter writer(*file, std::move(prefix), nullptr, &done);
    const std::uint64_t gap_end = gap.tail_span.first_byte + gap.tail.size();
    if (writer.write(gap, from, gap_end) != LogWriter::End::written || !file->finish()) {
        fail(file->error());
        return;
    }
    gap = {};
    std::string writing;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // written_ moves on only here, after finish() has succeeded, so it can lag behind the
            // writer's own count.
            written_ = done.load();
            wake_.wait(lock, [this] { return stopping_ || !handed_.empty(); });
            if (handed_.empty())
                break;
            // The swap keeps the lock short however long the text is; writing is empty at this
            // point, so handed_ starts afresh.
            writing.swap(handed_);
        }
        if (!writer.write(writing, from) || !file->finish()) {
            fail(file->error());
            return;
        }
        writing.clear();
    }
}
