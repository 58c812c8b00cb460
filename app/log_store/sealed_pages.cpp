/*
 * Keeps a log's full pages in one growing list and swaps raw pages for zstd-compressed ones behind
 * the readers' backs. add() appends a page and queues its index; the compressor thread, or the
 * sealing thread once the backlog is too long, takes the oldest index, compresses without the lock
 * and hands the result to settle(). An index goes from waiting_ to working_ to neither, which is
 * how settled pages are told from the rest. mutex_ guards the list, both index queues, the
 * counters and the stop flag; the pages are const and are read without it.
 */
#include "app/log_store/sealed_pages.h"

#include "app/log_text/page_filter.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

// Only the tail of `before` is kept: of 20 bytes, substr(12) leaves the last 8, while 5 bytes stay
// whole. `raw` must not be null, since a null raw_ is what marks a page as compressed.
SealedPage::SealedPage(const PageSpan& span, std::shared_ptr<const std::string> raw, std::string_view before,
                       std::string times, std::string board)
    : span(span), raw_(std::move(raw)), before_(before.substr(before.size() > before_size ? before.size() - before_size : 0)),
      times_(std::move(times)), board_(std::move(board))
{
}

// Leaves raw_ null, so compressed() is true from here on. The filter's size is taken here because
// the header only declares PageFilter.
SealedPage::SealedPage(const PageSpan& span, std::string frame, std::shared_ptr<const PageFilter> filter,
                       std::string times, bool times_framed, std::string board)
    : span(span), frame_(std::move(frame)), filter_(std::move(filter)), filter_size_(filter_ ? filter_->memory_size() : 0),
      times_(std::move(times)), times_framed_(times_framed), board_(std::move(board))
{
}

std::shared_ptr<const std::string> SealedPage::text() const
{
    return PageReader().text(*this);
}

std::vector<LineTime> SealedPage::times() const
{
    return PageReader().times(*this);
}

PageReader::~PageReader()
{
    // zstd accepts null here, so a reader that met only raw pages needs no test.
    ZSTD_freeDCtx(context_);
}

std::shared_ptr<const std::string> PageReader::text(const SealedPage& page)
{
    // Shares the raw text instead of copying it; the returned pointer keeps it alive even after
    // the page's slot has been given a compressed page.
    if (page.raw_)
        return page.raw_;
    auto text = std::make_shared<std::string>();
    read(page, *text);
    return text;
}

void PageReader::read(const SealedPage& page, std::string& text)
{
    if (page.raw_) {
        text.assign(*page.raw_);
        return;
    }
    // The frame is decompressed straight into the caller's string, so it must have the full size
    // first. span.size therefore has to be the exact byte count of the text.
    text.resize(page.span.size);
    if (!context_)
        context_ = ZSTD_createDCtx();
    // If no context could be made, the one-shot call is used for this page, and the next read
    // tries again to make one.
    const std::size_t size =
        context_ ? ZSTD_decompressDCtx(context_, text.data(), text.size(), page.frame_.data(), page.frame_.size())
                 : ZSTD_decompress(text.data(), text.size(), page.frame_.data(), page.frame_.size());
    if (ZSTD_isError(size) || size != page.span.size) {
        // Every frame was read back whole before it was kept: only a memory
        // fault gets here, and no text can be shown for the page.
        std::fprintf(stderr, "norvika: page of the log unreadable (%s)\n",
                     ZSTD_isError(size) ? ZSTD_getErrorName(size) : "wrong size");
        std::abort();
    }
}

std::vector<LineTime> PageReader::times(const SealedPage& page)
{
    if (!page.times_framed_)
        return decode_line_times(page.times_);
    // The span gives the size of the text but not of the varints, so that comes from the frame's
    // header. The two values tested below are huge numbers that must not reach resize().
    const unsigned long long size = ZSTD_getFrameContentSize(page.times_.data(), page.times_.size());
    std::string varints;
    if (size != ZSTD_CONTENTSIZE_ERROR && size != ZSTD_CONTENTSIZE_UNKNOWN) {
        varints.resize(std::size_t(size));
        if (!context_)
            context_ = ZSTD_createDCtx();
        const std::size_t got =
            context_ ? ZSTD_decompressDCtx(context_, varints.data(), varints.size(), page.times_.data(), page.times_.size())
                     : ZSTD_decompress(varints.data(), varints.size(), page.times_.data(), page.times_.size());
        if (!ZSTD_isError(got) && got == varints.size())
            return decode_line_times(varints);
    }
    // Read back whole before it was kept, as the text's frame.
    std::fprintf(stderr, "norvika: times of a page of the log unreadable\n");
    std::abort();
}

PageCompressor::PageCompressor() = default;

PageCompressor::~PageCompressor()
{
    ZSTD_freeCCtx(context_);
    ZSTD_freeDCtx(check_context_);
}

std::shared_ptr<const SealedPage> PageCompressor::compress(const SealedPage& page, int level)
{
    // For a raw page this shares the text, and holding the pointer keeps it valid through all the
    // steps below.
    const std::shared_ptr<const std::string> text = page.text();
    if (!context_)
        context_ = ZSTD_createCCtx();
    if (!check_context_)
        check_context_ = ZSTD_createDCtx();
    // A null result is no error to the callers: settle() then leaves the raw page in its slot.
    if (!context_ || !check_context_)
        return nullptr;
    // The worst-case size, so a text that does not shrink still fits. frame_ is scratch, of which
    // only the first `size` bytes belong to this page.
    frame_.resize(ZSTD_compressBound(text->size()));
    const std::size_t size =
        ZSTD_compressCCtx(context_, frame_.data(), frame_.size(), text->data(), text->size(), level);
    if (ZSTD_isError(size))
        return nullptr;
    check_.resize(text->size());
    const std::size_t back = ZSTD_decompressDCtx(check_context_, check_.data(), check_.size(), frame_.data(), size);
    // The length is compared before the bytes, so memcmp stays within both buffers.
    if (ZSTD_isError(back) || back != text->size() || std::memcmp(check_.data(), text->data(), back) != 0)
        return nullptr;
    // The builder's working memory is large: made for the threads that compress.
    if (!filter_builder_)
        filter_builder_ = std::make_unique<PageFilterBuilder>();
    // Copied or packed to its own size: a page keeps it for good.
    std::string times = page.times_;
    // Needs both contexts, made above, and overwrites check_, so it runs only once the text's
    // comparison is done.
    const bool times_framed = pack_times(times);
    // The new page carries no `before`, so the filter has to be built now, while the raw page can
    // still supply the bytes ahead of the cut.
    return std::make_shared<const SealedPage>(page.span, std::string(frame_.data(), size),
                                              filter_builder_->build(*text, page.before()), std::move(times),
                                              times_framed, page.board_);
}

// A page's times as a zstd frame when that is smaller and reads back whole;
// else they stay varints. Says which.
bool PageCompressor::pack_times(std::string& times)
{
    if (times.empty())
        return false;
    times_frame_.resize(ZSTD_compressBound(times.size()));
    // Level 3 costs little on a list this short, and the times of board
    // lines are most of what they weigh.
    const std::size_t size = ZSTD_compressCCtx(context_, times_frame_.data(), times_frame_.size(), times.data(), times.size(), 3);
    // A frame of equal size is refused too: it would save nothing and still cost a decompression
    // at each read.
    if (ZSTD_isError(size) || size >= times.size())
        return false;
    check_.resize(times.size());
    const std::size_t back = ZSTD_decompressDCtx(check_context_, check_.data(), check_.size(), times_frame_.data(), size);
    if (ZSTD_isError(back) || back != times.size() || std::memcmp(check_.data(), times.data(), back) != 0)
        return false;
    // A new string, not the old one's memory: that was the size of the varints.
    times = std::string(times_frame_.data(), size);
    return true;
}

SealedPages::SealedPages(const Setup& setup) : setup_(setup) {}

SealedPages::~SealedPages()
{
    {
        // Set under the lock so that the compressor cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Not joinable when no page was added or no thread could be started. Otherwise the join waits
    // for the page in work, which still settles into members that must be alive.
    if (compressor_.joinable())
        compressor_.join();
}

void SealedPages::add(std::shared_ptr<const SealedPage> page)
{
    {
        std::lock_guard lock(mutex_);
        counters_.kept_bytes += page->kept_size();
        counters_.times_bytes += page->times_size();
        // Queued before the page is pushed, so the list's size is the new page's index: with 3
        // pages held, it is 3.
        waiting_.push_back(std::int64_t(pages_.size()));
        pages_.push_back(std::move(page));
        counters_.waiting_pages = std::int64_t(waiting_.size());
        if (!compressor_.joinable()) {
            try {
                compressor_ = std::thread(&SealedPages::run, this);
            } catch (const std::system_error&) {
                // No thread to be had: the sealing thread compresses what
                // goes past the backlog's bound, and tries again next page.
            }
        }
    }
    // Both the compressor and wait_until_idle() sleep on this condition, so waking just one thread
    // could pick the wrong one.
    changed_.notify_all();
}

void SealedPages::relieve_backlog()
{
    for (;;) {
        Taken taken;
        {
            std::lock_guard lock(mutex_);
            // Pages already being compressed do not count. With a bound of 16 and 18 waiting, this
            // thread takes the two oldest, or fewer if the compressor gets to them first.
            if (std::int64_t(waiting_.size()) <= std::int64_t(setup_.pending_pages))
                return;
            taken = take_oldest();
        }
        settle(taken.index, sealer_compressor_.compress(*taken.page, setup_.level), true);
    }
}

void SealedPages::run()
{
    // Belongs to this thread alone; the sealing thread has its own, so the two can compress at the
    // same time without sharing buffers.
    PageCompressor compressor;
    for (;;) {
        Taken taken;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            // Tested before the queue, so stopping does not first work through the backlog.
            if (stopping_)
                return;
            taken = take_oldest();
        }
        settle(taken.index, compressor.compress(*taken.page, setup_.level), false);
    }
}

// The caller holds mutex_ and has checked that waiting_ is not empty. The index enters working_
// under the same lock; were it in neither list for a moment, settled_count() would take a raw page
// for settled.
SealedPages::Taken SealedPages::take_oldest()
{
    Taken taken;
    taken.index = waiting_.front();
    waiting_.pop_front();
    counters_.waiting_pages = std::int64_t(waiting_.size());
    taken.page = pages_[std::size_t(taken.index)];
    working_.push_back(taken.index);
    return taken;
}

void SealedPages::settle(std::int64_t index, std::shared_ptr<const SealedPage> compressed, bool by_sealer)
{
    {
        std::lock_guard lock(mutex_);
        // Looked up by index, as the two threads may each have a page in work and finish in either
        // order.
        working_.erase(std::find(working_.begin(), working_.end(), index));
        // With null the raw page stays for good and counts as settled, since its index is now in
        // neither list.
        if (compressed) {
            std::shared_ptr<const SealedPage>& slot = pages_[std::size_t(index)];
            // The totals change by the difference: a raw page of 1000 bytes replaced by a frame of
            // 300 lowers kept_bytes by 700.
            counters_.kept_bytes += compressed->kept_size();
            counters_.kept_bytes -= slot->kept_size();
            counters_.times_bytes += compressed->times_size();
            counters_.times_bytes -= slot->times_size();
            counters_.filter_bytes += compressed->filter_size();
            ++counters_.compressed_pages;
            counters_.compressed_by_sealer += by_sealer ? 1 : 0;
            // The raw page is let go of outside the lock.
            slot.swap(compressed);
        }
    }
    changed_.notify_all();
}

std::int64_t SealedPages::count() const
{
    std::lock_guard lock(mutex_);
    return std::int64_t(pages_.size());
}

std::shared_ptr<const SealedPage> SealedPages::page(std::int64_t index) const
{
    std::lock_guard lock(mutex_);
    // No range check: `index` must lie from 0 to below count(). The copied pointer stays valid
    // when the slot is swapped later.
    return pages_[std::size_t(index)];
}

std::vector<std::shared_ptr<const SealedPage>> SealedPages::all() const
{
    std::vector<std::shared_ptr<const SealedPage>> pages;
    for (bool more = true; more;) {
        std::lock_guard lock(mutex_);
        // The copy's own size is the next index to fetch. For 2500 pages the rounds end at 1024,
        // 2048 and 2500, with the lock released between them; this works because pages_ only
        // grows.
        const std::size_t end = std::min(pages_.size(), pages.size() + 1024);
        pages.insert(pages.end(), pages_.begin() + std::ptrdiff_t(pages.size()), pages_.begin() + std::ptrdiff_t(end));
        more = end < pages_.size();
    }
    return pages;
}

// waiting_ is in ascending order, so its front is its lowest index. With 10 pages, 7 to 9 waiting
// and 5 and 6 in work, the result is 5, and it stays 5 if page 6 finishes first.
std::int64_t SealedPages::settled_count() const
{
    std::int64_t first = std::int64_t(pages_.size());
    if (!waiting_.empty())
        first = std::min(first, waiting_.front());
    for (std::int64_t index : working_)
        first = std::min(first, index);
    return first;
}

SealedPages::Since SealedPages::since(std::int64_t first) const
{
    // The settled pages a thousand at a time, as all() does: they never
    // change once settled. The last lock also copies the waiting ones, whose
    // slots still hold them raw.
    Since since;
    for (std::int64_t next = first;;) {
        std::lock_guard lock(mutex_);
        const std::int64_t settled = settled_count();
        const std::int64_t end = std::min(settled, next + 1024);
        for (; next < end; ++next)
            since.settled.push_back(pages_[std::size_t(next)]);
        if (next < settled)
            continue;
        // Done under the same lock as the count above, so no page can fall between the two lists.
        // A page compressed ahead of an older one still in work lands here as well.
        for (; next < std::int64_t(pages_.size()); ++next)
            since.waiting.push_back(pages_[std::size_t(next)]);
        return since;
    }
}

SealedPages::Counters SealedPages::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

// Tests working_ besides waiting_, because a page leaves the queue before its compression ends.
void SealedPages::wait_until_idle() const
{
    std::unique_lock lock(mutex_);
    // Without a thread, pages within the backlog's bound wait for good.
    changed_.wait(lock, [this] { return (waiting_.empty() || !compressor_.joinable()) && working_.empty(); });
}
