#include "app/log_save/save_job.h"

#include "app/log_save/background_priority.h"

#include <utility>

SaveJob::SaveJob(LogStore::Snapshot snapshot, QString path, LogFileOpener open, LinePrefix prefix,
                 std::function<void()> on_finished)
    : path_(std::move(path)),
      total_(snapshot.tail_span.first_byte + snapshot.tail.size()),
      on_finished_(std::move(on_finished))
{
    thread_ = std::thread(&SaveJob::run, this, std::move(snapshot), std::move(open), std::move(prefix));
}

SaveJob::~SaveJob()
{
    cancel();
    thread_.join();
}

void SaveJob::run(LogStore::Snapshot snapshot, LogFileOpener open, LinePrefix prefix)
{
    lower_this_thread_priority();
    {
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
