#pragma once
// The log as the search thread sees it: the sealed pages handed over so far
// (search_pages.h), then the copy of the tail, as one row of segments, the
// tail last (possibly empty). Positions here are byte offsets into the log's
// UTF-8, counted from the first page; each segment also knows its UTF-16
// offset. Page texts are read on demand and the last few kept. Owned and used
// by one thread.

#include "app/log_search/search_pages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LogSegments {
public:
    void add_pages(std::vector<SearchPage> pages);
    void set_tail(SearchTail tail);

    // Sealed pages and the tail.
    std::size_t count() const { return pages_.size() + 1; }
    std::size_t sealed() const { return pages_.size(); }
    bool is_tail(std::size_t segment) const { return segment == pages_.size(); }

    // Where a segment starts in bytes; start(count()) is the end of the log.
    std::uint64_t start(std::size_t segment) const;
    std::uint64_t end() const { return start(count()); }
    std::size_t size(std::size_t segment) const { return std::size_t(start(segment + 1) - start(segment)); }
    qint64 first_offset(std::size_t segment) const;
    // Null for the tail and for a page without a filter.
    const PageFilter* filter(std::size_t segment) const;

    // The segment that holds UTF-16 offset `offset` (the tail for the end and beyond).
    std::size_t segment_at_offset(qint64 offset) const;
    // The segment that holds byte `position` (the tail for the end and beyond).
    std::size_t segment_at(std::uint64_t position) const;

    // A segment's text.
    std::shared_ptr<const std::string> text(std::size_t segment);
    // Up to `count` bytes from `position` on, over as many segments as it takes.
    std::string bytes(std::uint64_t position, std::size_t count);

    // Page texts read so far (decompressions, for measurements).
    std::uint64_t pages_read() const { return pages_read_; }

private:
    struct Cached {
        std::size_t segment = 0;
        std::shared_ptr<std::string> text;
    };
    std::vector<SearchPage> pages_;
    // starts_[i]: byte start of page i; one more entry for the tail.
    std::vector<std::uint64_t> starts_{0};
    SearchTail tail_;
    std::shared_ptr<const std::string> tail_text_ = std::make_shared<const std::string>();
    // Most recently used first.
    std::vector<Cached> cache_;
    // A page's buffer no longer used, to read the next page into: a fresh
    // buffer of a page's size costs the kernel a page fault per 4 KB.
    std::shared_ptr<std::string> spare_;
    std::uint64_t pages_read_ = 0;
};
