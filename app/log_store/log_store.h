#pragma once
// The text of the response log, without any widget: what was appended, every
// byte of it, cut into blocks. A block is a line (the text between two '\n',
// without it), or a piece of at most `block_limit` bytes of a longer line,
// cut after a space near the limit when there is one, else between two
// characters (page_blocks.h).
//
// Places in the text are UTF-16 offsets into text(), as Qt counts them.
//
// The text is kept as UTF-8 in pages of about `Setup::page_size` bytes, each
// exactly the UTF-8 of its range of text() with its '\n', ending with a
// block. Only the last page, the tail, is written to; once full it is sealed
// (sealed_pages.h): immutable, compressed by a thread of its own, readable
// from any thread. Per sealed page the store keeps its span (where it lies in
// the log) and, once compressed, the page's trigram filter for the search;
// the per-block detail of a page is kept for the tail and for a few pages
// read lately, decompressed, and found again from a page's text when it is
// read. So turning an offset into a block, or reading a range, costs a
// search over the pages and the pages the range covers, never a walk of the
// log.
//
// Each block also keeps the time of its line (line_times.h): the time given
// with the append that brought the line's first byte. A sealed page keeps its
// blocks' times beside its frame, packed by the same compressor; a page read
// lately keeps them decoded. So the time of a block costs its page, never a
// walk of the log.
//
// Beside its time, each block keeps whether its line is the board's
// (line_times.h): given with each append, kept as the times are.
//
// All but snapshot(), sealed_page(), counters() and wait_for_compressor() belong to the
// thread that appends: look-ups fill the cache of read pages. A reader on
// another thread that keeps what it was given (the search) takes the log's
// growth from growth_since() instead of a whole snapshot each time.

#include "app/log_store/line_times.h"
#include "app/log_store/page_blocks.h"
#include "app/log_store/sealed_pages.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class LogStore {
public:
    // Longest block, in UTF-8 bytes: the unit of wrapping for a line without break.
    static constexpr int block_limit = PageBlocks::block_limit;
    // Blocks per group of the view's row sums (the store no longer groups).
    static constexpr qint64 group_size = 64;

    // A place in the text: a block and a UTF-16 offset in its text. The offset
    // may equal the block's length: the end of the block, before its '\n'.
    struct Place {
        qint64 block = 0;
        int offset = 0;
        auto operator<=>(const Place&) const = default;
    };

    struct Setup {
        // A page is sealed at the first end of a block at or past this size.
        qsizetype page_size = 64 * 1024;
        // Pages kept decompressed, with their blocks, once read.
        int hot_pages = 8;
        // Sealed pages that may wait for the compressor (see sealed_pages.h).
        int pending_pages = 16;
        // zstd's level.
        int level = 1;
    };

    // A copy of the log at one moment, for another thread: the sealed pages
    // (each knows its span and gives its text on any thread) and the tail's
    // text. The pages' texts and the tail, joined, are the UTF-8 of text().
    // Each page gives its blocks' times (SealedPage::times()), and
    // `tail_times` those of the tail's blocks; the last of them means
    // nothing while the last line is empty (see line_time()). Likewise
    // SealedPage::board() and `tail_board` for whether lines are the board's.
    struct Snapshot {
        std::vector<std::shared_ptr<const SealedPage>> pages;
        PageSpan tail_span;
        std::string tail;
        std::vector<LineTime> tail_times;
        std::vector<bool> tail_board;
    };

    // What the log grew by since page `first_page`, for a reader that keeps
    // its pages: the sealed pages from there on that are settled (compressed
    // with their filter, or kept raw for good: they never change again), and
    // everything after them as one text, `rest`: the pages still waiting for
    // the compressor, raw, then the tail. The next call starts at
    // `next_page`. The pages' texts and `rest`, joined after those of the
    // pages before `first_page`, are the UTF-8 of text().
    struct Growth {
        std::vector<std::shared_ptr<const SealedPage>> pages;
        qint64 next_page = 0;
        // Where `rest` starts: its UTF-16 offset and its byte in the log.
        qint64 rest_offset = 0;
        quint64 rest_byte = 0;
        std::string rest;
    };

    struct Counters {
        qint64 sealed_pages = 0;
        qint64 compressed_pages = 0;
        // Of those, the ones the appending thread compressed itself.
        qint64 compressed_by_appender = 0;
        qint64 waiting_pages = 0;
        // Bytes of compressed frames, and of sealed pages not yet compressed.
        quint64 kept_bytes = 0;
        // Sealed pages decompressed to be read by the appending thread.
        qint64 pages_read = 0;
        // Bytes of the compressed pages' filters (in memory besides kept_bytes).
        quint64 filter_bytes = 0;
        // Bytes of the sealed pages' times (likewise besides kept_bytes).
        quint64 times_bytes = 0;
    };

    // The log always has a last block, empty at first.
    LogStore();
    explicit LogStore(const Setup& setup);
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Adds `text` at the end, unchanged: a chunk without a line break
    // continues the last line. Returns the first block that changed (the
    // blocks from there to the end are new or grew, or shrank by a cut).
    // The lines that `text` starts take `time`; the line it continues keeps
    // its own. `source` wrote it: a line is the board's while all of its
    // text is.
    qint64 append(const QString& text, LineTime time, LineSource source = LineSource::program);
    // The same for text whose time does not matter: the lines it starts take
    // the time of the last append (0 before any).
    qint64 append(const QString& text) { return append(text, last_time_); }

    // Length of text() in UTF-16 code units, without building it.
    qint64 length() const { return length_; }
    // Bytes of UTF-8 kept, line breaks not counted.
    quint64 byte_size() const { return utf8_size() - line_breaks_; }
    // Bytes of the UTF-8 of text(), line breaks counted.
    quint64 utf8_size() const { return tail_span_.first_byte + tail_text_.size(); }
    // The whole log.
    QString text() const;
    // text().mid(from, to - from), for offsets clamped to the log.
    QString text(qint64 from, qint64 to) const;

    qint64 block_count() const { return tail_span_.first_block + tail_blocks_.count(); }
    // Size in UTF-8 bytes, and length in UTF-16 units, of a block's text.
    int block_size(qint64 block) const;
    int block_length(qint64 block) const;
    bool block_ends_line(qint64 block) const;
    QByteArray block_bytes(qint64 block) const;
    QString block_text(qint64 block) const;
    // The time of the line that `block` is part of: when the line's first
    // byte was appended. Nothing for the last block while the last line is
    // still empty (no byte of it has come yet).
    std::optional<LineTime> line_time(qint64 block) const;
    // Whether the line of `block`, up to the end of that block, is the
    // board's text only: for the block that ends a line, whether that line
    // is the board's.
    bool line_from_board(qint64 block) const;
    // Whether `block` starts a line (the first of its line's blocks).
    bool block_starts_line(qint64 block) const { return block == 0 || block_ends_line(block - 1); }
    // Where a block's text starts in the UTF-8 of text(), and its offset in text().
    quint64 block_start(qint64 block) const;
    qint64 block_offset(qint64 block) const;

    // The place of a text() offset (clamped to the log). An offset on a '\n'
    // is the end of the block that the '\n' ends; an offset between two
    // blocks of a long line is the start of the second.
    Place place_of(qint64 offset) const;
    qint64 offset_of(Place place) const { return block_offset(place.block) + place.offset; }
    // The end of the log.
    Place end() const { return {block_count() - 1, block_length(block_count() - 1)}; }

    // Pages: the sealed ones in order, then the tail, always last.
    qint64 page_count() const { return qint64(spans_.size()) + 1; }
    PageSpan page_span(qint64 page) const;
    qint64 page_of_block(qint64 block) const;

    // Costs the pages sealed since `first_page` and the text after them.
    Growth growth_since(qint64 first_page) const;

    // Any thread.
    Snapshot snapshot() const;
    // Sealed page `page` (below page_count() - 1). Any thread.
    std::shared_ptr<const SealedPage> sealed_page(qint64 page) const { return sealed_.page(page); }
    Counters counters() const;
    // Returns once the compressor has no page left to compress.
    void wait_for_compressor() const;

private:
    // A page whose text and blocks are at hand: the tail, or one read lately.
    struct Loaded {
        const PageSpan* span;
        const char* text;
        const PageBlocks* blocks;
    };
    struct HotPage {
        qint64 page = -1;
        std::shared_ptr<const std::string> text;
        PageBlocks blocks;
        quint64 used = 0;
        // Decoded when first asked for: most reads want only the text.
        std::vector<LineTime> times;
        bool has_times = false;
        std::vector<bool> board;
        bool has_board = false;
    };

    void append_bytes(const char* bytes, qsizetype size);
    void take_in(std::size_t from);
    void time_new_blocks();
    void seal(std::size_t end);
    PageSpan tail_span() const;
    HotPage& hot_slot() const;
    HotPage* hot_page(qint64 page) const;
    Loaded loaded(qint64 page) const;
    Loaded loaded_block(qint64 block, qint64* index) const;
    qint64 page_of_offset(qint64 offset) const;
    qint64 page_of_byte(quint64 byte) const;
    template <typename T>
    qint64 page_at(T at, T PageSpan::*start) const;
    std::size_t tail_capacity() const;
    QByteArray utf8(quint64 from, quint64 to) const;

    const Setup setup_;
    // Spans of the sealed pages, for look-ups without a lock. A deque grows
    // without moving what it holds: no append copies the whole index.
    std::deque<PageSpan> spans_;
    // The tail: its span (its counts are those of its blocks), text and blocks.
    // The appending thread changes the text under `tail_mutex_`, which
    // snapshot() takes to copy it.
    PageSpan tail_span_;
    std::string tail_text_;
    PageBlocks tail_blocks_;
    // The time of each of the tail's blocks; the blocks from `untimed_` on
    // are still to be given theirs.
    std::vector<LineTime> tail_times_;
    // Whether each of the tail's blocks' lines is the board's, given with the times.
    std::vector<bool> tail_board_;
    std::size_t untimed_ = 0;
    // The append under way: its time, and the time of the line it continues
    // (its own when that line was empty), which the block that was last
    // before it, `continued_block_` of the tail (-1 once sealed), carries on.
    LineTime last_time_ = 0;
    LineTime continued_time_ = 0;
    // The same for the board's flag: the append's, and the continued line's.
    bool last_board_ = false;
    bool continued_board_ = false;
    qint64 continued_block_ = -1;
    // Whether the last line has a byte yet.
    bool line_started_ = false;
    mutable std::mutex tail_mutex_;
    qint64 length_ = 0;
    quint64 line_breaks_ = 0;
    // The last bytes of the last sealed page, which the next one records.
    std::string last_sealed_end_;
    mutable std::vector<HotPage> hot_;
    mutable quint64 hot_clock_ = 0;
    mutable std::atomic<qint64> pages_read_ = 0;
    mutable PageReader reader_;
    SealedPages sealed_;
};
