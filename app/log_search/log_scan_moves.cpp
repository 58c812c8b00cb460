// Finding a match and moving between matches: the part of LogScan that
// answers the operator. Pages are read in the order the answer needs, from
// where the search stands; what is learnt on the way is kept (log_scan.cpp).
#include "app/log_search/log_scan.h"

#include "app/log_text/utf8_text.h"

#include <algorithm>
#include <limits>

namespace {

bool accept_any(std::uint64_t)
{
    return true;
}

}  // namespace

// Scans from the left until `accept` takes a match. `from_carry_in` says that `from` is the
// segment's carry-in, so nothing before it is missed: only then may the kept summary and the
// filters answer for the page, and only then is its count worth keeping. find_next starts
// mid-segment and passes false.
LogScan::Visit LogScan::first_in(std::size_t segment, std::uint64_t from, bool from_carry_in, qint64 rank_base,
                                 const std::function<bool(std::uint64_t)>& accept)
{
    Visit visit;
    if (from_carry_in) {
        // The tail is ruled out first, since summaries_ has entries for sealed pages only.
        if (!log_.is_tail(segment) && summaries_[segment].count == 0) {
            visit.carry_out = std::max(log_.start(segment + 1), summaries_[segment].last_end);
            return visit;
        }
        if (!may_start_in(segment)) {
            keep(segment, Summary{0, from, from, true});
            visit.carry_out = std::max(log_.start(segment + 1), from);
            return visit;
        }
    }
    qint64 count = 0;
    const Scan scan = scan_segment(segment, from, [&](std::uint64_t start, std::uint64_t end) {
        if (accept(start)) {
            // `count` holds the matches turned down so far: with base 0 and two rejected, the rank
            // is 2. A negative base keeps the rank unknown.
            visit.found = Found{start, end, rank_base < 0 ? -1 : rank_base + count};
            return false;
        }
        ++count;
        return true;
    });
    visit.cancelled = scan.cancelled;
    if (scan.cancelled || visit.found)
        return visit;
    const std::uint64_t last_end = std::max(from, scan.last_end);
    if (from_carry_in)
        keep(segment, Summary{count, from, last_end, !scan.open_end});
    // A match may run over the cut: if the next segment starts at byte 1000 and the last match
    // ends at 1003, the next segment's matches start no earlier than 1003.
    visit.carry_out = std::max(log_.start(segment + 1), last_end);
    return visit;
}

// Matches are only defined from the left, so the last one before `before` is found by scanning
// forward from the carry-in and overwriting `found` each time. That start also makes `count` the
// true rank within the segment.
LogScan::Visit LogScan::last_in(std::size_t segment, std::uint64_t carry_in, std::uint64_t before)
{
    Visit visit;
    qint64 count = 0;
    const Scan scan = scan_segment(segment, carry_in, [&](std::uint64_t start, std::uint64_t end) {
        if (start >= before)
            return false;
        visit.found = Found{start, end, count++};
        return true;
    });
    visit.cancelled = scan.cancelled;
    // A scan stopped at `before` has counted only part of the segment, so its count is not kept.
    if (!scan.cancelled && !scan.stopped)
        keep(segment, Summary{count, carry_in, std::max(carry_in, scan.last_end), !scan.open_end});
    return visit;
}

void LogScan::make_current(std::size_t segment, const Found& found)
{
    Current current;
    current.segment = segment;
    current.start = found.start;
    current.end = found.end;
    current.rank = found.rank;
    const auto text = log_.text(segment);
    // Bytes become UTF-16 units by measuring the segment's text up to the match: after "é", a
    // match at byte 2 lies at unit 1.
    current.offset = log_.first_offset(segment)
        + utf16_length_of_utf8(std::string_view(*text).substr(0, std::size_t(found.start - log_.start(segment))));
    // Taken through bytes(), not from `text`, because the match may end in a later segment.
    current.length = utf16_length_of_utf8(log_.bytes(found.start, std::size_t(found.end - found.start)));
    current_ = current;
}

bool LogScan::find_first(qint64 from)
{
    current_.reset();
    if (!has_text())
        return true;
    from = std::max<qint64>(from, 0);
    const std::size_t start_segment = log_.segment_at_offset(from);
    const auto carry = resolve_carry(start_segment);
    if (!carry)
        return false;
    // The byte where `from` lies, found only if that page is scanned.
    std::optional<std::uint64_t> from_byte;
    auto at_or_after_from = [&](std::uint64_t start) {
        // Worked out at the first match offered, then reused, so a page ruled out by its summary
        // or filter is not read just to place `from`.
        if (!from_byte) {
            const auto text = log_.text(start_segment);
            from_byte = log_.start(start_segment)
                + utf8_position_of_utf16(*text, from - log_.first_offset(start_segment));
        }
        return start >= *from_byte;
    };
    return go_on_from(start_segment, first_in(start_segment, *carry, true, 0, at_or_after_from));
}

bool LogScan::find_next()
{
    if (!current_)
        return true;
    const Current current = *current_;
    // Starting at the current match's end keeps matches from overlapping. A known rank of 4 makes
    // the next match in this segment rank 5.
    return go_on_from(current.segment, first_in(current.segment, current.end, false,
                                                current.rank < 0 ? -1 : current.rank + 1, accept_any));
}

// What `visit` of `segment` gave, or else the first match of the segments
// after it to the log's end, then from the start round to `segment` again.
// False when cancelled.
bool LogScan::go_on_from(std::size_t segment, Visit visit)
{
    std::uint64_t next = visit.carry_out;
    auto settled = [&](std::size_t at) {
        if (visit.found)
            make_current(at, *visit.found);
        next = visit.carry_out;
        return visit.cancelled || visit.found;
    };
    if (settled(segment))
        return !visit.cancelled;
    for (std::size_t at = segment + 1; at < log_.count(); ++at) {
        visit = first_in(at, next, true, 0, accept_any);
        if (settled(at))
            return !visit.cancelled;
    }
    next = 0;
    // The starting segment is visited again, this time from its carry-in, to reach matches before
    // the point where the search began. A log with a single match thus finds that same match
    // again.
    for (std::size_t at = 0; at <= segment; ++at) {
        visit = first_in(at, next, true, 0, accept_any);
        if (settled(at))
            return !visit.cancelled;
    }
    return true;
}

bool LogScan::find_previous()
{
    if (!current_)
        return true;
    const Current current = *current_;
    // Returns whether the search is over (found, or cancelled).
    bool cancelled_here = false;
    auto last_match_in = [&](std::size_t segment, std::uint64_t before) {
        // The current segment holds a match, so the checks that could skip it are left out.
        if (segment != current.segment) {
            if (!log_.is_tail(segment) && summaries_[segment].count == 0)
                return false;
            if (!may_start_in(segment))
                return false;
        }
        const auto carry = resolve_carry(segment);
        if (!carry) {
            cancelled_here = true;
            return true;
        }
        const Visit visit = last_in(segment, *carry, before);
        if (visit.cancelled) {
            cancelled_here = true;
            return true;
        }
        if (visit.found)
            make_current(segment, *visit.found);
        return bool(visit.found);
    };
    if (last_match_in(current.segment, current.start))
        return !cancelled_here;
    for (std::size_t segment = current.segment; segment-- > 0;)
        if (last_match_in(segment, std::numeric_limits<std::uint64_t>::max()))
            return !cancelled_here;
    // Wraps from the tail down to the current segment itself: with 5 segments and current 3, it
    // visits 4, then 3. The last visit has no upper bound, so it can land on a later match there
    // or on the current one again.
    for (std::size_t segment = log_.count(); segment-- > current.segment;)
        if (last_match_in(segment, std::numeric_limits<std::uint64_t>::max()))
            return !cancelled_here;
    return true;
}
