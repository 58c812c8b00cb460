#pragma once
// One search text over the whole log, page by page, on the thread that owns
// it (search_engine.h runs it off the GUI thread; tests call it directly).
// No widget.
//
// The matches are those a scan of the whole log from its start finds
// (text_matcher.h: from the left, none overlapping), whatever order the pages
// are read in. A page is read only when a match may start in it: its filter
// and the filters of the pages a match from it may reach admit the search
// text's trigrams (page_filter.h), or it has no filter. Which matches a page
// holds depends on where the match before it ended, which may lie in the page
// before: that is learnt from the text before the page, never assumed — when
// the page's first characters cannot end a match (the common case) nothing
// before it matters; otherwise the scan goes back to the last line break or
// to a page whose start is known. What is learnt of each page (its count of
// matches, where the last one ends) is kept, so moving and counting read each
// page at most once more. A page whose answer takes bytes the log does not
// have yet (a match begun at its very end) is learnt again when the log grows.

#include "app/log_search/log_segments.h"
#include "app/log_search/text_matcher.h"

#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the find bar shows, and the match to select.
struct SearchReport {
    // Set by the caller that asked, to drop answers to older questions.
    std::uint64_t generation = 0;
    // UTF-16 offset and length of the current match; start -1 when there is
    // none, or none found yet.
    qint64 match_start = -1;
    qint64 match_length = 0;
    // 1-based place of the current match among all; 0 while not known.
    qint64 index = 0;
    // Matches known to exist: all of them once count_complete.
    qint64 count = 0;
    bool count_complete = false;
    // Set on the answer to a search or a move (even one that lands on the
    // same match again): the view selects the match and shows it.
    bool answers_move = false;

    bool operator==(const SearchReport&) const = default;
};

class LogScan {
public:
    // `cancelled` is asked often (at least once per page, and per slice of a
    // large page); once it says true, the operation under way returns false
    // at once and what it had half learnt is dropped.
    explicit LogScan(std::function<bool()> cancelled = {});

    void add_pages(std::vector<SearchPage> pages);
    void set_tail(SearchTail tail);

    // A new search text: forgets the matches of the last one.
    void set_text(QStringView text);
    bool has_text() const { return matcher_ && !matcher_->finds_nothing(); }

    // The first match at or after UTF-16 offset `from`, wrapping round to the
    // start; none when the log has none. These return false when cancelled.
    bool find_first(qint64 from);
    // The match after (before) the current one, wrapping round.
    bool find_next();
    bool find_previous();
    // Counts on for at most `pages` more pages; complete() says when done.
    bool count_some(int pages);
    bool complete() const { return count_complete_; }

    SearchReport report() const;
    // Page texts read so far.
    std::uint64_t pages_read() const { return log_.pages_read(); }

private:
    struct Summary {
        qint64 count = -1;            // -1: not known
        std::uint64_t carry_in = 0;   // no match of this page starts before this byte
        std::uint64_t last_end = 0;   // max(carry_in, end of the page's last match)
        bool final = false;           // false: learnt before the log had the bytes after it
    };
    struct Current {
        std::size_t segment = 0;
        std::uint64_t start = 0, end = 0;
        qint64 rank = -1;  // among the matches of its segment; -1: not known
        qint64 offset = 0, length = 0;
    };
    struct Scan {
        bool cancelled = false;
        bool stopped = false;
        bool open_end = false;
        std::uint64_t last_end = 0;  // end of the last match reported, 0 if none
    };
    struct Found {
        std::uint64_t start = 0, end = 0;
        qint64 rank = -1;
    };
    struct Visit {
        bool cancelled = false;
        std::optional<Found> found;
        std::uint64_t carry_out = 0;  // where the next segment's matches may start
    };

    bool cancelled() const { return cancelled_ && cancelled_(); }
    void grown();
    Scan scan_segment(std::size_t segment, std::uint64_t from,
                      const std::function<bool(std::uint64_t start, std::uint64_t end)>& visit);
    bool may_start_in(std::size_t segment);
    std::optional<std::uint64_t> known_carry(std::size_t segment) const;
    std::optional<std::uint64_t> resolve_carry(std::size_t segment);
    std::optional<std::uint64_t> learn(std::size_t segment, std::uint64_t carry_in);
    void keep(std::size_t segment, const Summary& summary);
    Visit first_in(std::size_t segment, std::uint64_t from, bool from_carry_in, qint64 rank_base,
                   const std::function<bool(std::uint64_t start)>& accept);
    Visit last_in(std::size_t segment, std::uint64_t carry_in, std::uint64_t before);
    void make_current(std::size_t segment, const Found& found);
    bool go_on_from(std::size_t segment, Visit visit);
    bool covered(std::size_t segment) const;

    std::function<bool()> cancelled_;
    LogSegments log_;
    std::unique_ptr<TextMatcher> matcher_;
    std::vector<std::uint64_t> trigrams_;
    std::vector<Summary> summaries_;  // one per sealed page
    std::vector<std::size_t> open_summaries_;
    qint64 known_sum_ = 0;            // matches of the pages whose count is known
    qint64 tail_count_ = -1;
    std::optional<Current> current_;
    // The count goes through the log in order: the next segment, and where
    // its matches may start.
    std::size_t count_cursor_ = 0;
    std::uint64_t count_carry_ = 0;
    bool count_complete_ = false;
};
