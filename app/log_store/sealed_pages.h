#pragma once
// The log's full pages: immutable once sealed, compressed with zstd by a
// thread of their own, readable from any thread.
//
// A sealed page is a SealedPage behind a shared_ptr<const>: its span (where
// it lies in the log) and its text, first raw while it waits for the
// compressor, then as a zstd frame. Compressing a page makes a new
// SealedPage with the same span; whoever still holds the raw one keeps it.
// The same work builds the page's trigram filter (page_filter.h), which lets
// a search pass over the page without decompressing it; a raw page records
// the last bytes of the log before it, which that filter needs, so that any
// thread can build it.
//
// The compressor never makes anyone wait: the appending thread hands a page
// over under a lock held for a push, and the compressor holds no lock while
// it works. Its backlog is bounded: beyond `pending_pages` pages waiting, the
// thread that seals a page compresses the oldest waiting one itself
// (`relieve_backlog`), so that a board printing faster than pages compress
// costs that thread the compression, never memory without bound.
//
// A page also keeps the times of its blocks (line_times.h), varints while it
// waits, then packed by the same compressor beside its frame, and whether
// each block's line is the board's, as a list of runs.

#include "app/log_store/line_times.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class PageFilter;
class PageFilterBuilder;

// Where a page lies in the log: its blocks, its UTF-16 units of the log's
// text and its bytes of the log's UTF-8, '\n' counted in both.
struct PageSpan {
    std::int64_t first_block = 0;
    std::int64_t block_count = 0;
    std::int64_t first_offset = 0;
    std::int64_t length = 0;
    std::uint64_t first_byte = 0;
    std::uint64_t size = 0;
};

class SealedPage {
public:
    // The page filter needs this many bytes of the log before the page.
    static constexpr std::size_t before_size = 8;

    // A page waiting for the compressor; `before`: the last `before_size`
    // bytes of the log before it (fewer at the log's start); `times`: its
    // blocks' times as encode_line_times() writes them; `board`: whether
    // their lines are the board's, as encode_line_sources() writes it.
    SealedPage(const PageSpan& span, std::shared_ptr<const std::string> raw, std::string_view before = {},
               std::string times = {}, std::string board = {});
    // A compressed page: a zstd frame of its text, and its filter (null when
    // none is worth keeping); its times as varints, or as a zstd frame of
    // them when `times_framed`.
    SealedPage(const PageSpan& span, std::string frame, std::shared_ptr<const PageFilter> filter,
               std::string times = {}, bool times_framed = false, std::string board = {});

    const PageSpan span;

    bool compressed() const { return !raw_; }
    // Bytes this page keeps of its own: the frame, or the raw text.
    std::size_t kept_size() const { return raw_ ? raw_->size() : frame_.size(); }
    // Bytes of its filter.
    std::size_t filter_size() const { return filter_size_; }
    // Bytes of its blocks' times and sources, as kept.
    std::size_t times_size() const { return times_.size() + board_.size(); }
    // The time of each of its blocks (span.block_count of them; none for a
    // page made without times). Any thread, as text().
    std::vector<LineTime> times() const;
    // Whether each of its blocks' lines is the board's (line_times.h); none
    // for a page made without. Any thread.
    std::vector<bool> board() const { return decode_line_sources(board_); }
    // The page's text, exactly the UTF-8 of its range of the log with its
    // '\n': its raw bytes while it waits, else decompressed here. Any thread;
    // a PageReader saves setting up the decompressor for each page.
    std::shared_ptr<const std::string> text() const;
    // Null while the page waits for the compressor, and when no filter is worth keeping.
    const std::shared_ptr<const PageFilter>& filter() const { return filter_; }
    // The log's last bytes before the page, while it waits.
    std::string_view before() const { return before_; }

private:
    friend class PageReader;
    friend class PageCompressor;
    std::shared_ptr<const std::string> raw_;
    std::string frame_;
    std::string before_;
    std::shared_ptr<const PageFilter> filter_;
    std::size_t filter_size_ = 0;
    std::string times_;
    bool times_framed_ = false;
    std::string board_;
};

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

// What reading pages on one thread needs, kept from page to page.
class PageReader {
public:
    PageReader() = default;
    ~PageReader();
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // As SealedPage::text().
    std::shared_ptr<const std::string> text(const SealedPage& page);
    // The same into `text`, whose memory is reused from page to page.
    void read(const SealedPage& page, std::string& text);
    // As SealedPage::times().
    std::vector<LineTime> times(const SealedPage& page);

private:
    ZSTD_DCtx_s* context_ = nullptr;
};

// What compressing pages on one thread needs, kept from page to page.
class PageCompressor {
public:
    PageCompressor();
    ~PageCompressor();
    PageCompressor(const PageCompressor&) = delete;
    PageCompressor& operator=(const PageCompressor&) = delete;

    // What is kept of a page once compressed: the one place a page's text is
    // turned into what the log keeps of it, its frame and its filter. The
    // frame is read back before it replaces the text; a page that does not
    // come back whole, or finds no memory to be compressed in, stays raw.
    std::shared_ptr<const SealedPage> compress(const SealedPage& page, int level);

private:
    bool pack_times(std::string& times);

    // Made on first use: the sealing thread's may never be needed.
    ZSTD_CCtx_s* context_ = nullptr;
    ZSTD_DCtx_s* check_context_ = nullptr;
    std::unique_ptr<PageFilterBuilder> filter_builder_;
    std::string frame_;
    std::string check_;
    std::string times_frame_;
};

class SealedPages {
public:
    struct Setup {
        int level = 1;
        int pending_pages = 16;
    };
    struct Counters {
        std::int64_t compressed_pages = 0;
        // Of those, the ones that the sealing thread compressed itself.
        std::int64_t compressed_by_sealer = 0;
        std::int64_t waiting_pages = 0;
        // Bytes of frames and of raw pages not yet compressed.
        std::uint64_t kept_bytes = 0;
        // Bytes of the compressed pages' filters.
        std::uint64_t filter_bytes = 0;
        // Bytes of the pages' times, packed or waiting.
        std::uint64_t times_bytes = 0;
    };
    // Pages from one on, for a reader that keeps them: the settled ones
    // (compressed, or kept raw for good: they never change again), then
    // those still waiting for the compressor, raw.
    struct Since {
        std::vector<std::shared_ptr<const SealedPage>> settled;
        std::vector<std::shared_ptr<const SealedPage>> waiting;
    };

    explicit SealedPages(const Setup& setup);
    // Stops the compressor; pages still waiting are dropped with the rest.
    ~SealedPages();
    SealedPages(const SealedPages&) = delete;
    SealedPages& operator=(const SealedPages&) = delete;

    // The sealing thread: the next page of the log, raw.
    void add(std::shared_ptr<const SealedPage> page);
    // The sealing thread, outside any lock of its own: compresses the oldest
    // waiting pages beyond the backlog's bound.
    void relieve_backlog();

    // Any thread.
    std::int64_t count() const;
    std::shared_ptr<const SealedPage> page(std::int64_t index) const;
    // Copied a thousand pages at a time, so that no one waits on the lock
    // for the whole list: pages sealed meanwhile are in, or not.
    std::vector<std::shared_ptr<const SealedPage>> all() const;
    // The pages from `first` on, copied as all() copies them.
    Since since(std::int64_t first) const;
    Counters counters() const;
    // Returns once no page waits or is being compressed (or, with no thread
    // to compress, once the sealing thread is done).
    void wait_until_idle() const;

private:
    void run();
    // Pages before the first that waits or is being compressed; under mutex_.
    std::int64_t settled_count() const;
    // The oldest waiting page, now being worked on; under mutex_.
    struct Taken {
        std::int64_t index = 0;
        std::shared_ptr<const SealedPage> page;
    };
    Taken take_oldest();
    // Puts a compressed page in place of the raw one.
    void settle(std::int64_t index, std::shared_ptr<const SealedPage> compressed, bool by_sealer);

    const Setup setup_;
    // Used by the sealing thread only.
    PageCompressor sealer_compressor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Grows without moving what it holds, so that sealing a page never
    // copies the list under the lock.
    std::deque<std::shared_ptr<const SealedPage>> pages_;
    std::deque<std::int64_t> waiting_;
    // Pages being compressed, by the compressor and the sealing thread.
    std::vector<std::int64_t> working_;
    bool stopping_ = false;
    Counters counters_;
    // Started with the first page, so that a short log costs no thread.
    std::thread compressor_;
};
