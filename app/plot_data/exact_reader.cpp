/*
 * Passes reads from the owner's thread to one worker and brings the answers back. A request waits
 * in a single slot, where a newer one replaces it; the worker takes it, reads without holding the
 * lock, then queues take_answers(). generation_ and busy_ stay on the owner's thread and need no
 * lock.
 */
#include "app/plot_data/exact_reader.h"

#include <QMetaObject>

ExactReader::ExactReader(QObject* parent) : QObject(parent) {}

ExactReader::~ExactReader()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
        cancelled_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

std::uint64_t ExactReader::read(ExactRequest request)
{
    request.generation = ++generation_;
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(request);
        cancelled_ = true;
    }
    wake_.notify_one();
    // Started with the first read: a plot never looked at closely costs no thread.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    busy_ = true;
    return generation_;
}

void ExactReader::cancel()
{
    ++generation_;
    {
        std::lock_guard lock(mutex_);
        next_.reset();
        cancelled_ = true;
    }
    busy_ = false;
}

void ExactReader::run()
{
    for (;;) {
        ExactRequest request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || next_; });
            if (stopping_)
                return;
            request = std::move(*next_);
            next_.reset();
            // Cleared in the same locked step that takes the request, so a later read() or
            // cancel() raises it again for this read.
            cancelled_ = false;
        }
        auto samples = std::make_shared<ExactSamples>(read_exact_samples(request, cancelled_));
        // Pages and the tail's copy are let go here, not on the GUI thread.
        request = ExactRequest();
        if (samples->cancelled)
            continue;
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(samples));
        }
        // The destructor joins this thread before the object goes.
        QMetaObject::invokeMethod(this, "take_answers", Qt::QueuedConnection);
    }
}

void ExactReader::take_answers()
{
    std::deque<std::shared_ptr<const ExactSamples>> answers;
    {
        std::lock_guard lock(mutex_);
        answers.swap(answers_);
    }
    for (const auto& answer : answers) {
        // An answer may already be queued when a newer read is asked: with 5 asked, answer 4 is
        // dropped and busy_ stays true.
        if (answer->generation != generation_)
            continue;
        busy_ = false;
        emit ready(answer);
    }
}
