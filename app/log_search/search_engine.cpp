/*
 * Calls from the owner's thread note what is asked under `mutex_` and wake the search thread.
 * There run() takes all that was noted except the moves, which go one at a time, releases the
 * lock, and lets step() do one piece of work before it looks again. A search or a clear also bumps
 * `epoch_`, by which `scan_` knows its work is stale. Results leave through send(), so the
 * callback runs without the lock.
 */
#include "app/log_search/search_engine.h"

#include "app/log_text/utf8_text.h"

namespace {

// Counting gives way this often to a move or to text just appended.
constexpr std::chrono::milliseconds counting_turn{20};

}  // namespace

// `thread_` is the last member, so run() starts once everything it uses is built. Relaxed order is
// enough for the stale test: it only makes the scan give up, and the new job itself passes under
// `mutex_`.
SearchEngine::SearchEngine(Report report)
    : report_(std::move(report)),
      scan_([this] { return epoch_.load(std::memory_order_relaxed) != working_epoch_; }),
      thread_([this] { run(); })
{
}

SearchEngine::~SearchEngine()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++epoch_;
    }
    wake_.notify_one();
    thread_.join();
}

void SearchEngine::log_grew(std::vector<SearchPage> new_pages, SearchTail tail)
{
    log_grew_lazily(PageMaker([pages = std::move(new_pages)]() mutable { return std::move(pages); }), std::move(tail));
}

void SearchEngine::log_grew_lazily(PageMaker make_pages, SearchTail tail)
{
    {
        std::lock_guard lock(mutex_);
        new_pages_.push_back(std::move(make_pages));
        // Pages pile up, but a newer tail replaces one not yet taken. `epoch_` stays as it is, so
        // a search under way goes on.
        new_tail_ = std::move(tail);
    }
    wake_.notify_one();
}

void SearchEngine::search(const QString& text, qint64 from, std::uint64_t generation)
{
    {
        std::lock_guard lock(mutex_);
        new_job_ = Job{text, from, generation};
        clear_ = false;
        moves_.clear();
        ++epoch_;
    }
    wake_.notify_one();
}

void SearchEngine::find_next()
{
    {
        std::lock_guard lock(mutex_);
        moves_.push_back(+1);
    }
    wake_.notify_one();
}

void SearchEngine::find_previous()
{
    {
        std::lock_guard lock(mutex_);
        moves_.push_back(-1);
    }
    wake_.notify_one();
}

void SearchEngine::clear()
{
    {
        std::lock_guard lock(mutex_);
        new_job_.reset();
        clear_ = true;
        moves_.clear();
        ++epoch_;
    }
    wake_.notify_one();
}

bool SearchEngine::has_work() const
{
    return active_ && (need_first_ || !scan_.complete());
}

void SearchEngine::run()
{
    // The table of case variants is built on first use: here, before the
    // first keystroke waits for it.
    fold_variants('a');
    std::unique_lock lock(mutex_);
    for (;;) {
        // Moves count only while a search is active: otherwise nothing would take them off the
        // queue and the loop would spin.
        wake_.wait(lock, [&] {
            return stopping_ || new_job_ || clear_ || !new_pages_.empty() || new_tail_
                || (active_ && !moves_.empty()) || has_work();
        });
        if (stopping_)
            return;
        std::vector<PageMaker> pages = std::move(new_pages_);
        new_pages_.clear();
        std::optional<SearchTail> tail = std::move(new_tail_);
        new_tail_.reset();
        std::optional<Job> job = std::move(new_job_);
        new_job_.reset();
        const bool cleared = std::exchange(clear_, false);
        int move = 0;
        // A move waits for the first match of its search.
        if (!job && active_ && !need_first_ && !moves_.empty()) {
            move = moves_.front();
            moves_.pop_front();
        }
        // Read under the lock, where every bump is made, so it belongs to the job just taken. Read
        // after unlocking, it could take in a newer search's bump and let the old work run on.
        working_epoch_ = epoch_.load();
        lock.unlock();

        for (PageMaker& make : pages)
            scan_.add_pages(make());
        if (tail)
            scan_.set_tail(std::move(*tail));
        if (cleared)
            active_ = false;
        if (job) {
            active_ = true;
            need_first_ = true;
            generation_ = job->generation;
            from_ = job->from;
            scan_.set_text(job->text);
            last_sent_ = SearchReport{};
        }
        if (active_)
            step(move);

        lock.lock();
    }
}

void SearchEngine::step(int move)
{
    if (need_first_) {
        if (!scan_.find_first(from_))
            return;
        need_first_ = false;
        send(Send::answer);
        return;
    }
    if (move != 0) {
        if (!(move > 0 ? scan_.find_next() : scan_.find_previous()))
            return;
        send(Send::answer);
        return;
    }
    const auto turn_end = std::chrono::steady_clock::now() + counting_turn;
    while (!scan_.complete() && std::chrono::steady_clock::now() < turn_end)
        if (!scan_.count_some(1))
            return;
    send(scan_.complete() ? Send::count : Send::progress);
}

void SearchEngine::send(Send kind)
{
    SearchReport report = scan_.report();
    report.generation = generation_;
    report.answers_move = kind == Send::answer;
    const auto time = std::chrono::steady_clock::now();
    if (kind != Send::answer) {
        // The last report may have been an answer; without that mark, only a change in the rest
        // counts.
        SearchReport same = last_sent_;
        same.answers_move = false;
        if (report == same)
            return;
        // A report held back leaves `last_sent_` alone, so its change still shows later: 60 ms
        // after the last report it is dropped, at 100 ms it goes out.
        if (kind == Send::progress && time - last_report_ < report_interval)
            return;
    }
    last_report_ = time;
    last_sent_ = report;
    report_(report);
}
