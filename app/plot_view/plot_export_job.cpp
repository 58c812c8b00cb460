/*
 * Runs one export on its own thread: the constructor starts run(), which opens the file, lets
 * `produce` write through a guarded callback and calls finish() only when every byte went in and
 * no cancel came. The outcome sits in plain members written before finished_ is released, so
 * another thread must see finished() true before it reads end() or error().
 */
#include "app/plot_view/plot_export_job.h"

#include <memory>

PlotExportJob::PlotExportJob(QString path, LogFileOpener open, Produce produce, std::function<void()> on_finished)
    : path_(std::move(path)), on_finished_(std::move(on_finished))
{
    thread_ = std::thread([this, open = std::move(open), produce = std::move(produce)]() mutable {
        run(std::move(open), std::move(produce));
    });
}

PlotExportJob::~PlotExportJob()
{
    cancel();
    if (thread_.joinable())
        thread_.join();
}

void PlotExportJob::run(LogFileOpener open, Produce produce)
{
    QString error;
    std::unique_ptr<LogFile> file = open(path_, LogFile::Mode::replace, &error);
    bool written = false;
    if (file) {
        bool write_failed = false;
        const Write write = [&](std::string_view bytes) {
            // After one failed write the rest are refused without touching the file, even if
            // `produce` ignores the result.
            if (write_failed || !file->write(bytes)) {
                write_failed = true;
                return false;
            }
            return true;
        };
        written = produce(write, cancel_, done_) && !write_failed && !cancel_.load();
        if (write_failed)
            error = file->error();
        else if (written && !file->finish()) {
            written = false;
            write_failed = true;
            error = file->error();
        }
        if (!write_failed && !written)
            end_ = End::cancelled;
        // An unfinished file leaves nothing behind.
        file.reset();
    }
    if (written)
        end_ = End::saved;
    else if (end_ != End::cancelled)
        end_ = End::failed;
    error_ = error;
    // An export that stopped early keeps the share it had reached.
    done_.store(written ? 1.0 : done_.load());
    finished_.store(true, std::memory_order_release);
    if (on_finished_)
        on_finished_();
}
