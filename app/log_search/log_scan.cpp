// What LogScan learns of the pages: their matches scanned, where each
// page's matches may start, the count as it goes through the log in order,
// and the report. The moves are in log_scan_moves.cpp.
#include "app/log_search/log_scan.h"

#include "app/log_text/page_filter.h"

#include <algorithm>

namespace {

// Bytes scanned between two looks at the cancel flag: a few tens of
// microseconds of scanning.
constexpr std::size_t slice = 256 * 1024;

}  // namespace

// `cancelled` is asked before a scan, between its slices and between pages. An unfinished page is
// never kept as learnt, so a later call can start that page again.
LogScan::LogScan(std::function<bool()> cancelled) : cancelled_(std::move(cancelled))
{
}

// The first new page takes the index the tail had, so a count that had reached the tail steps back
// to that index and counts its bytes as a page.
void LogScan::add_pages(std::vector<SearchPage> pages)
{
    const std::size_t old_tail = log_.sealed();
    log_.add_pages(std::move(pages));
    summaries_.resize(log_.sealed());
    count_cursor_ = std::min(count_cursor_, old_tail);
    grown();
}

void LogScan::set_tail(SearchTail tail)
{
    log_.set_tail(std::move(tail));
    count_cursor_ = std::min(count_cursor_, log_.sealed());
    grown();
}

void LogScan::grown()
{
    // What was learnt without the bytes that have just come is learnt again.
    for (std::size_t segment : open_summaries_) {
        Summary& summary = summaries_[segment];
        // Only pages still counted are taken out of the sum: an entry already reset has a count of
        // -1, and subtracting it would spoil `known_sum_`.
        if (summary.count >= 0 && !summary.final) {
            known_sum_ -= summary.count;
            summary = {};
            count_cursor_ = std::min(count_cursor_, segment);
        }
    }
    open_summaries_.clear();
    tail_count_ = -1;
    count_complete_ = false;
    // Every page before the cursor is known, so where it starts is too.
    count_carry_ = count_cursor_ == 0 ? 0 : known_carry(count_cursor_).value_or(0);
    if (current_) {
        // The rank is a place within one segment, so it means nothing once the match belongs to
        // another. It goes back to -1 until `learn` or the end of `count_some` finds it again.
        const std::size_t segment = log_.segment_at(current_->start);
        if (segment != current_->segment) {
            current_->segment = segment;
            current_->rank = -1;
        }
    }
}

// Everything learnt belongs to the text before, so all of it is dropped together: a summary left
// behind would be taken for a known page and never scanned again.
void LogScan::set_text(QStringView text)
{
    matcher_ = std::make_unique<TextMatcher>(text);
    trigrams_ = trigram_hashes(*matcher_);
    summaries_.assign(log_.sealed(), Summary{});
    open_summaries_.clear();
    known_sum_ = 0;
    tail_count_ = -1;
    current_.reset();
    count_cursor_ = 0;
    count_carry_ = 0;
    count_complete_ = false;
}

// Visits, in order, the matches that start in the segment at or after `from`; their ends may lie
// in later pages. `visit` returns false to stop. A `from` past the segment's end scans nothing,
// which is what a carry beyond a short page needs.
LogScan::Scan LogScan::scan_segment(std::size_t segment, std::uint64_t from,
                                    const std::function<bool(std::uint64_t, std::uint64_t)>& visit)
{
    Scan result;
    if (cancelled()) {
        result.cancelled = true;
        return result;
    }
    const auto text = log_.text(segment);
    const std::uint64_t base = log_.start(segment);
    const std::size_t size = text->size();
    std::size_t at = from <= base ? 0 : std::size_t(std::min<std::uint64_t>(from - base, size));
    const auto longest = std::size_t(matcher_->longest_match());
    while (at < size) {
        if (cancelled()) {
            result.cancelled = true;
            return result;
        }
        const std::size_t limit = std::min(size, at + slice);
        const auto stop = matcher_->scan(*text, at, limit, [&](std::size_t start, std::size_t end) {
            result.last_end = base + end;
            return visit(base + start, base + end);
        });
        if (stop.kind == TextMatcher::StopKind::limit) {
            at = stop.at;
            continue;
        }
        if (stop.kind == TextMatcher::StopKind::stopped) {
            result.stopped = true;
            return result;
        }
        // A match may begin here and end in the pages after this one.
        const std::string joined = text->substr(stop.at) + log_.bytes(base + size, longest);
        std::size_t end = 0;
        const auto verdict = matcher_->match_at(joined, 0, &end);
        if (verdict == TextMatcher::Verdict::match) {
            result.last_end = base + stop.at + end;
            if (!visit(base + stop.at, result.last_end)) {
                result.stopped = true;
                return result;
            }
            at = stop.at + end;
        } else {
            // The log ends before the bytes can decide, so the page's count holds only until more
            // text comes.
            result.open_end = result.open_end || verdict == TextMatcher::Verdict::needs_more;
            at = stop.at + 1;
        }
    }
    return result;
}

// A cheap test by the page filters: false spares the scan, true promises no match.
bool LogScan::may_start_in(std::size_t segment)
{
    if (trigrams_.empty())
        return true;
    // The pages a match that starts in `segment` may reach.
    std::vector<const PageFilter*> filters{log_.filter(segment)};
    // A match starting on the segment's last byte reaches furthest. With a longest match of 10
    // bytes that is 9 more, so following pages of 4 and 6 bytes are both included.
    const auto reach = std::size_t(matcher_->longest_match() - 1);
    std::size_t covered = 0;
    for (std::size_t next = segment + 1; covered < reach; ++next) {
        if (next >= log_.count())
            return true;  // the rest of such a match may still come
        filters.push_back(log_.filter(next));
        covered += log_.size(next);
    }
    return match_may_start_in(trigrams_, filters);
}

// The carry is the first byte of a segment where a match may start: its own start, or the end of a
// match that ran in from before. Searching "aa" in the pages "aaa" and "aaa", the second match
// covers bytes 2 to 4, so the second page starts at 3 but its carry is 4.
std::optional<std::uint64_t> LogScan::known_carry(std::size_t segment) const
{
    if (segment == 0)
        return log_.start(0);
    if (!log_.is_tail(segment) && summaries_[segment].count >= 0)
        return summaries_[segment].carry_in;
    if (summaries_[segment - 1].count >= 0)
        return std::max(log_.start(segment), summaries_[segment - 1].last_end);
    return std::nullopt;
}

// Gives nothing only when cancelled. The walk back ends at segment 0 at the latest, whose carry is
// known.
std::optional<std::uint64_t> LogScan::resolve_carry(std::size_t segment)
{
    if (auto known = known_carry(segment))
        return known;
    // Back to a cut whose state is known: no match runs over it, or it
    // follows a line break, or the page before it has been learnt.
    std::size_t from = segment;
    std::uint64_t carry = 0;
    for (;;) {
        if (cancelled())
            return std::nullopt;
        if (auto known = known_carry(from)) {
            carry = *known;
            break;
        }
        const std::uint64_t cut = log_.start(from);
        if (!matcher_->may_continue_into(log_.bytes(cut, std::size_t(matcher_->longest_match())))) {
            carry = cut;
            break;
        }
        const auto before = log_.text(from - 1);
        const std::size_t line_break = before->rfind('\n');
        if (line_break != std::string::npos) {
            const std::uint64_t after_break = log_.start(from - 1) + line_break + 1;
            // This covers only the end of the page, so it serves for the carry and is not kept as
            // a summary.
            const Scan scan = scan_segment(from - 1, after_break, [](std::uint64_t, std::uint64_t) { return true; });
            if (scan.cancelled)
                return std::nullopt;
            carry = std::max(cut, scan.last_end);
            break;
        }
        --from;
    }
    // Each page learnt on the way forward gives the carry of the next.
    for (; from < segment; ++from) {
        const auto next = learn(from, carry);
        if (!next)
            return std::nullopt;
        carry = *next;
    }
    return carry;
}

// Returns the carry of the segment after this one, or nothing when cancelled. The tail is scanned
// each time, as its summary is not kept.
std::optional<std::uint64_t> LogScan::learn(std::size_t segment, std::uint64_t carry_in)
{
    if (!log_.is_tail(segment) && summaries_[segment].count >= 0)
        return std::max(log_.start(segment + 1), summaries_[segment].last_end);
    // A page the filters rule out keeps `carry_in` as its last end, so a match running over the
    // whole page still reaches the next one.
    Summary summary{0, carry_in, carry_in, true};
    if (may_start_in(segment)) {
        const Scan scan = scan_segment(segment, carry_in, [&](std::uint64_t start, std::uint64_t) {
            // Taken before the increment, so the first match in a segment has rank 0.
            if (current_ && current_->start == start)
                current_->rank = summary.count;
            ++summary.count;
            return true;
        });
        if (scan.cancelled)
            return std::nullopt;
        summary.last_end = std::max(carry_in, scan.last_end);
        summary.final = !scan.open_end;
    }
    keep(segment, summary);
    return std::max(log_.start(segment + 1), summary.last_end);
}

void LogScan::keep(std::size_t segment, const Summary& summary)
{
    // The tail's count stays out of `known_sum_`, so that growth can forget it without a
    // subtraction.
    if (log_.is_tail(segment)) {
        tail_count_ = summary.count;
        return;
    }
    // A page may be learnt by a move and then by the count; adding it twice would double its
    // matches.
    if (summaries_[segment].count >= 0)
        return;
    summaries_[segment] = summary;
    known_sum_ += summary.count;
    if (!summary.final)
        open_summaries_.push_back(segment);
}

// Reads at most `pages` pages not yet known; known ones are passed for free. False means
// cancelled, with the cursor still on the unfinished page. True means the turn is over, and
// `count_complete_` tells whether the count is.
bool LogScan::count_some(int pages)
{
    if (!has_text()) {
        count_complete_ = true;
        return true;
    }
    int read = 0;
    while (!count_complete_ && read < pages) {
        if (cancelled())
            return false;
        const std::size_t segment = count_cursor_;
        const bool known = !log_.is_tail(segment) && summaries_[segment].count >= 0;
        const auto next = learn(segment, count_carry_);
        if (!next)
            return false;
        count_carry_ = *next;
        if (log_.is_tail(segment)) {
            count_complete_ = true;
            break;
        }
        ++count_cursor_;
        if (!known)
            ++read;
    }
    if (count_complete_ && current_ && current_->rank < 0) {
        // A move from a match whose place was not known: find its place now.
        const auto carry = known_carry(current_->segment);
        qint64 rank = 0;
        const std::uint64_t start = current_->start;
        // Counts the matches before the current one from the same carry as the page's count, so
        // both agree on where matches fall. If cancelled, the next call comes straight back here.
        const Scan scan = scan_segment(current_->segment, carry.value_or(0), [&](std::uint64_t at, std::uint64_t) {
            if (at >= start)
                return false;
            ++rank;
            return true;
        });
        if (scan.cancelled)
            return false;
        current_->rank = rank;
    }
    return true;
}

bool LogScan::covered(std::size_t segment) const
{
    return log_.is_tail(segment) ? tail_count_ >= 0 : summaries_[segment].count >= 0;
}

SearchReport LogScan::report() const
{
    SearchReport report;
    // Until the count is complete this is only what has been found so far; -1 for an unknown tail
    // adds nothing.
    report.count = known_sum_ + std::max<qint64>(tail_count_, 0);
    report.count_complete = count_complete_;
    if (!current_)
        return report;
    report.match_start = current_->offset;
    report.match_length = current_->length;
    // The current match is not yet in the sum, so it is added to keep the count from leaving it
    // out.
    if (!covered(current_->segment))
        ++report.count;
    if (current_->rank < 0)
        return report;
    qint64 before = 0;
    // The index needs every page before the match. With 5 and 3 matches in the pages before and
    // rank 1, it is 8 + 1 + 1 = 10; with one of them unknown, the report goes without an index.
    for (std::size_t segment = 0; segment < current_->segment; ++segment) {
        if (summaries_[segment].count < 0)
            return report;
        before += summaries_[segment].count;
    }
    report.index = before + current_->rank + 1;
    return report;
}
