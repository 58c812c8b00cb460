/*
 * Finds a line's time from the byte where it starts. Before end_ the answer is in the snapshot:
 * load brings in the page or tail that holds the byte, and time_at walks its blocks. From end_ on
 * it is in the queue that add fills, the only state both threads touch, under the mutex. The page
 * read last is kept, so lines asked for in order cost one read a page.
 */
#include "app/log_save/line_time_prefix.h"

#include <algorithm>

LineTimeSource::LineTimeSource(LogStore::Snapshot snapshot)
    : snapshot_(std::move(snapshot)), end_(snapshot_.tail_span.first_byte + snapshot_.tail.size())
{
}

void LineTimeSource::add(std::uint64_t byte, LineTime time)
{
    std::lock_guard lock(mutex_);
    appended_.emplace_back(byte, time);
}

bool LineTimeSource::load(std::uint64_t byte)
{
    if (page_ > -2 && byte >= page_byte_ && byte < page_end_)
        return true;
    const auto& pages = snapshot_.pages;
    // Finds the first page that ends after the byte, which needs the pages in log order.
    auto page = std::partition_point(pages.begin(), pages.end(), [&](const auto& sealed) {
        return sealed->span.first_byte + sealed->span.size <= byte;
    });
    blocks_ = PageBlocks();
    if (page != pages.end()) {
        page_ = page - pages.begin();
        page_byte_ = (*page)->span.first_byte;
        page_end_ = page_byte_ + (*page)->span.size;
        reader_.read(**page, text_);
        blocks_ = PageBlocks::of_text(text_);
        times_ = reader_.times(**page);
    } else {
        page_ = -1;
        page_byte_ = snapshot_.tail_span.first_byte;
        page_end_ = end_;
        // The tail's last block may be open: cut as the store cuts it while it grows.
        blocks_.extend(snapshot_.tail, 0, PageBlocks::not_full);
        times_ = snapshot_.tail_times;
    }
    next_block_ = 0;
    // False for a byte that no page holds, such as one before the first page, and time_at then
    // gives 0.
    return byte >= page_byte_ && byte < page_end_;
}

LineTime LineTimeSource::time_at(std::uint64_t byte)
{
    if (byte >= end_) {
        std::lock_guard lock(mutex_);
        // Entries before the line asked for are dropped for good, so going back finds nothing; a
        // match stays in front and can be asked for again.
        while (!appended_.empty() && appended_.front().first < byte)
            appended_.pop_front();
        if (!appended_.empty() && appended_.front().first == byte)
            return appended_.front().second;
        return 0;
    }
    if (!load(byte))
        return 0;
    // Lines come in order: the blocks are walked on from the last line's.
    const std::uint64_t in_page = byte - page_byte_;
    if (next_block_ >= blocks_.count() || blocks_.byte(next_block_) > in_page)
        next_block_ = 0;
    while (next_block_ + 1 < blocks_.count() && blocks_.byte(next_block_ + 1) <= in_page)
        ++next_block_;
    if (std::size_t(next_block_) >= times_.size())
        return 0;
    return times_[std::size_t(next_block_)];
}

LinePrefix line_time_prefix(std::shared_ptr<LineTimeSource> source, std::function<std::string(LineTime)> format)
{
    return [source = std::move(source), format = std::move(format)](std::uint64_t line_start, std::string& out) {
        out += format(source->time_at(line_start));
    };
}
