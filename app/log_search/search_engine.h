#pragma once
// Runs the search (log_scan.h) on a thread of its own, so the GUI thread
// never waits for it. No widget, no Qt event loop needed.
//
// The owner — one thread, in practice the GUI thread — hands over the log as
// it grows and asks: a new search text (from an offset), the next or
// previous match. A new search text makes whatever is under way stale: it is
// dropped at the next look at the flag (per page, and per slice of a large
// page), along with moves still waiting. Each answer goes to `report`, on the
// search thread, in the order they are found: first the match nearest after
// the offset (the pages from there on are read first), then the count as it
// grows, at most every `report_interval` and when it is complete, and again
// whenever appended text adds matches. The destructor stops the thread and
// waits for it (a page's decompression at most).

#include "app/log_search/log_scan.h"
#include "app/log_search/search_pages.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class SearchEngine {
public:
    using Report = std::function<void(const SearchReport&)>;
    static constexpr std::chrono::milliseconds report_interval{100};

    explicit SearchEngine(Report report);
    ~SearchEngine();
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // Makes the records of pages on the search thread.
    using PageMaker = std::function<std::vector<SearchPage>()>;

    // The log grew: pages sealed since the last call (in order, following
    // those given before) and a copy of the tail as it is now.
    void log_grew(std::vector<SearchPage> new_pages, SearchTail tail);
    // The same, the pages' records made by `make_pages` on the search thread:
    // handing over a long log costs the owner's thread none of them.
    void log_grew_lazily(PageMaker make_pages, SearchTail tail);
    // Searches `text` from UTF-16 offset `from`; reports carry `generation`.
    void search(const QString& text, qint64 from, std::uint64_t generation);
    void find_next();
    void find_previous();
    // No search: drops what is under way; reports nothing more until the next search.
    void clear();

private:
    struct Job {
        QString text;
        qint64 from = 0;
        std::uint64_t generation = 0;
    };

    void run();
    bool has_work() const;
    void step(int move);
    // answer: to a search or a move, always sent; count: a changed count,
    // sent at once; progress: a changed count, at most every report_interval.
    enum class Send { answer, count, progress };
    void send(Send kind);

    Report report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Shared with the search thread, under mutex_.
    bool stopping_ = false;
    std::optional<Job> new_job_;
    bool clear_ = false;
    std::deque<int> moves_;
    std::vector<PageMaker> new_pages_;
    std::optional<SearchTail> new_tail_;
    // Bumped by every search and clear; the search thread compares it with the
    // one it works for.
    std::atomic<std::uint64_t> epoch_{0};

    // Search thread only.
    LogScan scan_;
    std::uint64_t working_epoch_ = 0;
    std::uint64_t generation_ = 0;
    bool active_ = false;
    bool need_first_ = false;
    qint64 from_ = 0;
    std::chrono::steady_clock::time_point last_report_{};
    SearchReport last_sent_;

    std::thread thread_;
};
