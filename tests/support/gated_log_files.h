#pragma once
// Log files whose writes wait for the test: each write is held until the
// test lets one pass (or the save it belongs to is cancelled), and writes
// can be made to fail from a given one on. For saves that are still under
// way when the test acts.

#include "app/log_save/log_file.h"
#include "app/log_save/save_job.h"

#include <QSemaphore>
#include <QString>

#include <atomic>
#include <memory>
#include <string_view>

inline const QString injected_error = QStringLiteral("Plus de place sur le périphérique (injecté)");

// The real file, each write held until the test lets it go, and a write
// that fails from a given one on.
struct Gate {
    QSemaphore passes{1000000};
    std::atomic<int> writes = 0;
    std::atomic<int> fail_from = -1;
    // A write waiting here also goes on once this job is cancelled. Only the
    // job's own writer looks at it, so the job is alive whenever it is read.
    std::atomic<const SaveJob*> opens_on_cancel_of = nullptr;
};

class GatedFile : public LogFile {
public:
    GatedFile(std::unique_ptr<LogFile> real, std::shared_ptr<Gate> gate) : real_(std::move(real)), gate_(gate) {}
    bool write(std::string_view bytes) override
    {
        while (!gate_->passes.tryAcquire(1, 1)) {
            const SaveJob* job = gate_->opens_on_cancel_of.load();
            if (job && job->cancelled())
                break;
        }
        const int write = gate_->writes++;
        failed_ = gate_->fail_from >= 0 && write >= gate_->fail_from;
        return !failed_ && real_->write(bytes);
    }
    bool finish() override { return real_->finish(); }
    QString error() const override { return failed_ ? injected_error : real_->error(); }

private:
    std::unique_ptr<LogFile> real_;
    std::shared_ptr<Gate> gate_;
    bool failed_ = false;
};

inline LogFileOpener gated_files(std::shared_ptr<Gate> gate)
{
    return [gate](const QString& path, LogFile::Mode mode, QString* error) -> std::unique_ptr<LogFile> {
        std::unique_ptr<LogFile> real = real_log_files()(path, mode, error);
        if (!real)
            return nullptr;
        return std::make_unique<GatedFile>(std::move(real), gate);
    };
}

