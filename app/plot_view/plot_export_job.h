#pragma once
// One export of the plot, on a thread of its own, written as the log's saves
// are: into a file opened to replace its destination (log_file.h), so that
// the destination appears, or changes, only once everything is written. A
// cancel or a failure leaves the folder as it was.
//
// What goes into the file comes from `produce`, run on the job's thread: it
// hands bytes to `write` in order, watches `cancel`, and tells the share done
// so far in `done` (0 to 1); it returns false when it stopped early. The
// thread that made the job reads progress() and, once finished() is true
// (after `on_finished` ran on the job's thread), the outcome. Destroying the
// job cancels it and waits for its thread.

#include "app/log_save/log_file.h"

#include <QString>

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

class PlotExportJob {
public:
    enum class End { saved, cancelled, failed };
    using Write = std::function<bool(std::string_view bytes)>;
    using Produce =
        std::function<bool(const Write& write, const std::atomic<bool>& cancel, std::atomic<double>& done)>;

    PlotExportJob(QString path, LogFileOpener open, Produce produce, std::function<void()> on_finished = nullptr);
    ~PlotExportJob();
    PlotExportJob(const PlotExportJob&) = delete;
    PlotExportJob& operator=(const PlotExportJob&) = delete;

    void cancel() { cancel_.store(true); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    double progress() const { return done_.load(std::memory_order_relaxed); }
    const QString& path() const { return path_; }

    // Once finished.
    End end() const { return end_; }
    // Why it failed, in the platform's words.
    const QString& error() const { return error_; }

private:
    void run(LogFileOpener open, Produce produce);

    const QString path_;
    std::function<void()> on_finished_;
    std::atomic<bool> cancel_ = false;
    std::atomic<double> done_ = 0;
    std::atomic<bool> finished_ = false;
    End end_ = End::failed;
    QString error_;
    std::thread thread_;
};
