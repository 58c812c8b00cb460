#include "app/log_save/save_job.h"

#include "app/log_save/background_priority.h"

#include <utility>

SaveJob::SaveJob(const LogStore& store, QString path, LogFileOpener open, MakePrefix prefix,
                 std::function<void()> on_finished)
    : store_(store), path_(std::move(path)), total_(store.utf8_size()), on_finished_(std::move(on_finished))
{
    thread_ = std::thread(&SaveJob::run, this, std::move(open), std::move(prefix));
}

SaveJob::~SaveJob()
{
    cancel();
    thread_.join();
}

void SaveJob::run(LogFileOpener open, MakePrefix make_prefix)
{
    lower_this_thread_priority();
    // It holds the text of the job's making, and perhaps some that came since, which is not written.
    LogStore::Snapshot snapshot = store_.snapshot();
    {
        LinePrefix prefix = make_prefix ? make_prefix(snapshot) : LinePrefix();
        // The file is closed, and when not saved its temporary removed, before
        // the job says it finished.
        std::unique_ptr<LogFile> file = open(path_, LogFile::Mode::replace, &error_);
        if (file) {
            WritePlace place;
            LogWriter writer(*file, std::move(prefix), &cancel_, &done_);
            switch (writer.write(snapshot, place, total_)) {
            case LogWriter::End::written:
                if (cancel_.load()) {
                    end_ = End::cancelled;
                } else if (file->finish()) {
                    end_ = End::saved;
                    place_ = place;
                } else {
                    error_ = file->error();
                }
                break;
            case LogWriter::End::cancelled:
                end_ = End::cancelled;
                break;
            case LogWriter::End::failed:
                error_ = file->error();
                break;
            }
        }
    }
    // The pages are let go on this thread, not on the one that reads the outcome.
    snapshot = {};
    finished_.store(true, std::memory_order_release);
    if (on_finished_)
        on_finished_();
}
