/*
 * Lays the sealed pages and the tail end to end as numbered segments, and finds them by byte
 * position or by UTF-16 offset. Adding pages extends a table of running byte starts, and both
 * lookups are binary searches that need their values in ascending order. Page texts come through a
 * small cache, which the joining of bytes across segment cuts uses too.
 */
#include "app/log_search/log_segments.h"

#include <QtGlobal>

#include <algorithm>

namespace {

// Pages kept read: the one scanned, the one after it for a match that runs
// over the cut, and the one before it for a search that goes backwards.
constexpr std::size_t cached_pages = 4;

}  // namespace

void LogSegments::add_pages(std::vector<SearchPage> pages)
{
    for (SearchPage& page : pages) {
        Q_ASSERT(pages_.empty() || page.first_offset >= pages_.back().first_offset);
        // The last entry is the tail's start and becomes the new page's: pages of 10 and 20 bytes
        // give 0, 10, 30.
        starts_.push_back(starts_.back() + std::uint64_t(page.size));
        pages_.push_back(std::move(page));
    }
}

void LogSegments::set_tail(SearchTail tail)
{
    // The tail starts where the last page ends, never before that page.
    Q_ASSERT(pages_.empty() || tail.first_offset >= pages_.back().first_offset);
    // A new string replaces the old one, so a caller still holding the earlier tail text keeps it
    // unchanged.
    tail_text_ = std::make_shared<const std::string>(std::move(tail.text));
    tail_.first_offset = tail.first_offset;
}

std::uint64_t LogSegments::start(std::size_t segment) const
{
    if (segment < starts_.size())
        return starts_[segment];
    return starts_.back() + tail_text_->size();
}

qint64 LogSegments::first_offset(std::size_t segment) const
{
    Q_ASSERT(segment <= pages_.size());
    return is_tail(segment) ? tail_.first_offset : pages_[segment].first_offset;
}

const PageFilter* LogSegments::filter(std::size_t segment) const
{
    Q_ASSERT(segment <= pages_.size());
    return is_tail(segment) ? nullptr : pages_[segment].filter.get();
}

std::size_t LogSegments::segment_at_offset(qint64 offset) const
{
    if (pages_.empty() || offset >= tail_.first_offset)
        return pages_.size();
    // The last page that starts at or before `offset`.
    const auto after = std::upper_bound(pages_.begin(), pages_.end(), offset,
                                        [](qint64 value, const SearchPage& page) { return value < page.first_offset; });
    // With pages at 0, 100 and 200, offset 150 stops at the third and gives segment 1. An offset
    // before the first page gives 0.
    return after == pages_.begin() ? 0 : std::size_t(after - pages_.begin()) - 1;
}

std::size_t LogSegments::segment_at(std::uint64_t position) const
{
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
    return after == starts_.begin() ? 0 : std::min(std::size_t(after - starts_.begin()) - 1, pages_.size());
}

std::shared_ptr<const std::string> LogSegments::text(std::size_t segment)
{
    Q_ASSERT(segment <= pages_.size());
    if (is_tail(segment))
        return tail_text_;
    const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const Cached& c) { return c.segment == segment; });
    if (hit != cache_.end()) {
        std::rotate(cache_.begin(), hit, hit + 1);
        return cache_.front().text;
    }
    if (cache_.size() == cached_pages) {
        // The evicted buffer is reused only when the cache is its sole owner; otherwise the next
        // read would overwrite text that a caller still holds.
        if (cache_.back().text.use_count() == 1)
            spare_ = std::move(cache_.back().text);
        cache_.pop_back();
    }
    auto text = spare_ ? std::move(spare_) : std::make_shared<std::string>();
    pages_[segment].read(*text);
    ++pages_read_;
    cache_.insert(cache_.begin(), Cached{segment, text});
    return text;
}

std::string LogSegments::bytes(std::uint64_t position, std::size_t count)
{
    std::string out;
    std::size_t segment = segment_at(position);
    while (out.size() < count && segment < this->count() && position < end()) {
        const auto piece = text(segment);
        // Non-zero only in the first segment: afterwards `position` sits at the start of the next
        // one. At the log's end the result may be shorter than `count`.
        const std::size_t from = std::size_t(position - start(segment));
        const std::size_t take = std::min(count - out.size(), piece->size() - std::min(from, piece->size()));
        out.append(*piece, from, take);
        position += take;
        ++segment;
    }
    return out;
}
