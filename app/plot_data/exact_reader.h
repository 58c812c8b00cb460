#pragma once
// Runs read_exact_samples() (exact_samples.h) on a thread of its own, so
// the GUI thread never waits for a page's decompression. A new read drops
// the one under way (looked at between pages); cancel() drops it with no
// new one. Answers come back to the owner's thread as queued calls and are
// emitted there; an answer to a read that a newer one replaced, or that
// cancel() ended, is dropped there, so what is emitted always belongs to the
// last read asked. The destructor stops the thread and waits for it (a
// page's decompression at most).

#include "app/plot_data/exact_samples.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class ExactReader : public QObject {
    Q_OBJECT
public:
    explicit ExactReader(QObject* parent = nullptr);
    ~ExactReader() override;

    // Reads `request` (its generation is set here); returns that generation.
    std::uint64_t read(ExactRequest request);
    void cancel();
    // Whether a read is under way or its answer not yet emitted.
    bool busy() const { return busy_; }

signals:
    void ready(std::shared_ptr<const ExactSamples> samples);

private slots:
    void take_answers();

private:
    void run();

    std::uint64_t generation_ = 0;
    bool busy_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Under mutex_.
    bool stopping_ = false;
    std::optional<ExactRequest> next_;
    std::deque<std::shared_ptr<const ExactSamples>> answers_;
    // Raised to drop the read under way.
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};
