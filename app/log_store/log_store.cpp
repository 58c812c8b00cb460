#include "app/log_store/log_store.h"

#include <algorithm>
#include <cstring>

LogStore::LogStore() : LogStore(Setup{}) {}

LogStore::LogStore(const Setup& setup)
    // A page's blocks count its bytes in 32 bits.
    : setup_{std::clamp<qsizetype>(setup.page_size, 1, qsizetype(1) << 30), std::max(1, setup.hot_pages),
             std::max(0, setup.pending_pages), setup.level},
      hot_(std::size_t(setup_.hot_pages)),
      sealed_(SealedPages::Setup{setup_.level, setup_.pending_pages})
{
    tail_text_.reserve(tail_capacity());
}

// A tail is sealed at the first end of a block past its size, which comes
// within a block and the byte that decides its cut.
std::size_t LogStore::tail_capacity() const
{
    return std::size_t(setup_.page_size) + 2 * block_limit + 2;
}

LogStore::~LogStore() = default;

// ---------------------------------------------------------------- appending

qint64 LogStore::append(const QString& text, LineTime time, LineSource source)
{
    const qint64 first_changed = block_count() - 1;
    if (text.isEmpty())
        return first_changed;
    const QByteArray bytes = text.toUtf8();
    last_time_ = time;
    // The last block goes on with its line: one that had a byte keeps its
    // time, an empty one starts now.
    continued_time_ = line_started_ ? tail_times_.back() : time;
    last_board_ = source == LineSource::board;
    // A line stays the board's only while every append to it is.
    continued_board_ = line_started_ ? tail_board_.back() && last_board_ : last_board_;
    continued_block_ = tail_blocks_.count() - 1;
    untimed_ = std::size_t(continued_block_);
    {
        std::lock_guard lock(tail_mutex_);
        append_bytes(bytes.constData(), bytes.size());
    }
    line_started_ = !text.endsWith(QLatin1Char('\n'));
    sealed_.relieve_backlog();
    line_breaks_ += quint64(std::count(bytes.begin(), bytes.end(), '\n'));
    // Counted from what was stored, so that a lone surrogate (which Qt
    // writes as '?') keeps offsets and text() in step.
    length_ = tail_span_.first_offset + tail_blocks_.length();
    return first_changed;
}

void LogStore::append_bytes(const char* bytes, qsizetype size)
{
    // Taken in by pieces that reach just past where the tail can be sealed, so
    // that what follows a seal and moves on to the next tail stays small.
    while (size > 0) {
        const qsizetype short_of_full = std::max<qsizetype>(0, setup_.page_size - qsizetype(tail_text_.size()));
        const qsizetype n = std::min(size, short_of_full + block_limit + 1);
        const std::size_t from = tail_text_.size();
        tail_text_.append(bytes, std::size_t(n));
        bytes += n;
        size -= n;
        take_in(from);
    }
}

void LogStore::take_in(std::size_t from)
{
    for (;;) {
        const std::size_t end = tail_blocks_.extend(tail_text_, from, std::size_t(setup_.page_size));
        time_new_blocks();
        if (end == PageBlocks::not_full)
            return;
        seal(end);
        from = 0;
    }
}

// Each block the last extend made or changed takes the time of its line: the
// continued line's, the previous block's for a piece of a long line, else
// the append's, since every other line it holds started with it. The open
// block is timed again next time: a cut may move its start, never its line.
void LogStore::time_new_blocks()
{
    const auto count = std::size_t(tail_blocks_.count());
    tail_times_.resize(count);
    tail_board_.resize(count);
    for (std::size_t i = untimed_; i < count; ++i) {
        if (qint64(i) == continued_block_) {
            tail_times_[i] = continued_time_;
            tail_board_[i] = continued_board_;
        } else if (i == 0 || tail_blocks_.ends_line(qint64(i) - 1)) {
            tail_times_[i] = last_time_;
            tail_board_[i] = last_board_;
        } else {
            tail_times_[i] = tail_times_[i - 1];
            tail_board_[i] = tail_board_[i - 1];
        }
    }
    untimed_ = count - 1;
}

// The tail's text up to `end` becomes a sealed page; what follows it starts
// the next tail, whose blocks are cut again from its start.
void LogStore::seal(std::size_t end)
{
    PageBlocks blocks = std::move(tail_blocks_);
    blocks.drop_open_block();
    std::vector<LineTime> times = std::move(tail_times_);
    times.resize(std::size_t(blocks.count()));
    std::vector<bool> board = std::move(tail_board_);
    board.resize(std::size_t(blocks.count()));
    // A line cut by the seal goes on at the next tail's start with its time.
    const bool cut_line = !blocks.ends_line(blocks.count() - 1);
    continued_block_ = cut_line ? 0 : -1;
    if (cut_line) {
        continued_time_ = times.back();
        continued_board_ = board.back();
    }
    tail_times_ = {};
    tail_board_ = {};
    untimed_ = 0;
    PageSpan span = tail_span_;
    span.block_count = blocks.count();
    span.length = blocks.length();
    span.size = end;

    std::string next;
    next.reserve(std::max(tail_capacity(), tail_text_.size() - end));
    next.append(tail_text_, end);
    tail_text_.resize(end);
    auto text = std::make_shared<const std::string>(std::move(tail_text_));
    tail_text_ = std::move(next);
    tail_blocks_ = PageBlocks();
    tail_span_ = {span.first_block + span.block_count, 0, span.first_offset + span.length, 0,
                  span.first_byte + span.size, 0};

    const auto page = qint64(spans_.size());
    spans_.push_back(span);
    sealed_.add(std::make_shared<const SealedPage>(span, text, last_sealed_end_, encode_line_times(times),
                                                   encode_line_sources(board)));
    last_sealed_end_.assign(*text, text->size() - std::min(text->size(), SealedPage::before_size));
    // Just written, so likely to be read: it joins the read pages as it is.
    HotPage& slot = hot_slot();
    slot = {page, std::move(text), std::move(blocks), ++hot_clock_, std::move(times), true, std::move(board), true};
}

// ---------------------------------------------------------------- pages

PageSpan LogStore::tail_span() const
{
    PageSpan span = tail_span_;
    span.block_count = tail_blocks_.count();
    span.length = tail_blocks_.length();
    span.size = tail_text_.size();
    return span;
}

PageSpan LogStore::page_span(qint64 page) const
{
    Q_ASSERT(page >= 0 && page < page_count());
    return page < qint64(spans_.size()) ? spans_[std::size_t(page)] : tail_span();
}

// The page whose span starts at or before `at`, by the span's `start`.
template <typename T>
qint64 LogStore::page_at(T at, T PageSpan::*start) const
{
    if (at >= tail_span_.*start)
        return qint64(spans_.size());
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), at,
                                        [start](T value, const PageSpan& span) { return value < span.*start; });
    return qint64(after - spans_.begin()) - 1;
}

qint64 LogStore::page_of_block(qint64 block) const
{
    Q_ASSERT(block >= 0 && block < block_count());
    return page_at<std::int64_t>(block, &PageSpan::first_block);
}

qint64 LogStore::page_of_byte(quint64 byte) const
{
    return page_at<std::uint64_t>(byte, &PageSpan::first_byte);
}

qint64 LogStore::page_of_offset(qint64 offset) const
{
    return page_at<std::int64_t>(offset, &PageSpan::first_offset);
}

// The least lately used slot of the read pages.
LogStore::HotPage& LogStore::hot_slot() const
{
    return *std::min_element(hot_.begin(), hot_.end(),
                             [](const HotPage& a, const HotPage& b) { return a.used < b.used; });
}

LogStore::HotPage* LogStore::hot_page(qint64 page) const
{
    for (HotPage& hot : hot_)
        if (hot.page == page)
            return &hot;
    return nullptr;
}

LogStore::Loaded LogStore::loaded(qint64 page) const
{
    Q_ASSERT(page >= 0 && page < page_count());
    if (page == qint64(spans_.size()))
        return {&tail_span_, tail_text_.data(), &tail_blocks_};
    const PageSpan* span = &spans_[std::size_t(page)];
    for (HotPage& hot : hot_) {
        if (hot.page == page) {
            hot.used = ++hot_clock_;
            return {span, hot.text->data(), &hot.blocks};
        }
    }
    std::shared_ptr<const std::string> text = reader_.text(*sealed_.page(page));
    PageBlocks blocks = PageBlocks::of_text(*text);
    pages_read_.fetch_add(1, std::memory_order_relaxed);
    HotPage& slot = hot_slot();
    slot = {page, std::move(text), std::move(blocks), ++hot_clock_, {}, false, {}, false};
    return {span, slot.text->data(), &slot.blocks};
}

// Every look-up of a block's text or counts comes through here.
LogStore::Loaded LogStore::loaded_block(qint64 block, qint64* index) const
{
    Q_ASSERT(block >= 0 && block < block_count());
    const Loaded page = loaded(page_of_block(block));
    *index = block - page.span->first_block;
    return page;
}

LogStore::Snapshot LogStore::snapshot() const
{
    // The long copy of the pages is made before the tail is locked, so that
    // an append waits at most for a copy of the tail; the pages sealed in
    // between are added under the lock, in step with the tail.
    Snapshot snapshot{sealed_.all(), {}, {}, {}, {}};
    std::lock_guard lock(tail_mutex_);
    for (auto page = qint64(snapshot.pages.size()); page < sealed_.count(); ++page)
        snapshot.pages.push_back(sealed_.page(page));
    snapshot.tail_span = tail_span();
    snapshot.tail = tail_text_;
    snapshot.tail_times = tail_times_;
    snapshot.tail_board = tail_board_;
    return snapshot;
}

LogStore::Growth LogStore::growth_since(qint64 first_page) const
{
    SealedPages::Since since = sealed_.since(first_page);
    Growth growth;
    growth.next_page = first_page + qint64(since.settled.size());
    growth.pages = std::move(since.settled);
    PageSpan first = tail_span_;
    if (!since.waiting.empty())
        first = since.waiting.front()->span;
    growth.rest_offset = first.first_offset;
    growth.rest_byte = first.first_byte;
    std::size_t size = tail_text_.size();
    for (const auto& page : since.waiting)
        size += page->span.size;
    growth.rest.reserve(size);
    // Pages that wait are raw: their text is at hand, nothing is decompressed.
    for (const auto& page : since.waiting)
        growth.rest += *page->text();
    growth.rest += tail_text_;
    return growth;
}

LogStore::Counters LogStore::counters() const
{
    const SealedPages::Counters sealed = sealed_.counters();
    return {sealed_.count(),   sealed.compressed_pages, sealed.compressed_by_sealer,
            sealed.waiting_pages, sealed.kept_bytes,    pages_read_.load(std::memory_order_relaxed),
            sealed.filter_bytes, sealed.times_bytes};
}

void LogStore::wait_for_compressor() const
{
    sealed_.wait_until_idle();
}

// ---------------------------------------------------------------- blocks

int LogStore::block_size(qint64 block) const
{
    qint64 i = 0;
    return loaded_block(block, &i).blocks->size(i);
}

int LogStore::block_length(qint64 block) const
{
    qint64 i = 0;
    return loaded_block(block, &i).blocks->length(i);
}

bool LogStore::block_ends_line(qint64 block) const
{
    qint64 i = 0;
    return loaded_block(block, &i).blocks->ends_line(i);
}

std::optional<LineTime> LogStore::line_time(qint64 block) const
{
    Q_ASSERT(block >= 0 && block < block_count());
    if (block == block_count() - 1 && !line_started_)
        return std::nullopt;
    const qint64 page = page_of_block(block);
    const qint64 index = block - page_span(page).first_block;
    if (page == qint64(spans_.size()))
        return tail_times_[std::size_t(index)];
    loaded(page);
    HotPage* hot = hot_page(page);
    if (!hot->has_times) {
        hot->times = reader_.times(*sealed_.page(page));
        hot->has_times = true;
    }
    Q_ASSERT(qint64(hot->times.size()) == page_span(page).block_count);
    if (index >= qint64(hot->times.size()))
        return std::nullopt;
    return hot->times[std::size_t(index)];
}

bool LogStore::line_from_board(qint64 block) const
{
    Q_ASSERT(block >= 0 && block < block_count());
    const qint64 page = page_of_block(block);
    const qint64 index = block - page_span(page).first_block;
    // The tail's open block has no flag before the first append.
    if (page == qint64(spans_.size()))
        return std::size_t(index) < tail_board_.size() && tail_board_[std::size_t(index)];
    loaded(page);
    HotPage* hot = hot_page(page);
    if (!hot->has_board) {
        hot->board = sealed_.page(page)->board();
        hot->has_board = true;
    }
    return index < qint64(hot->board.size()) && hot->board[std::size_t(index)];
}

quint64 LogStore::block_start(qint64 block) const
{
    qint64 i = 0;
    const Loaded page = loaded_block(block, &i);
    return page.span->first_byte + page.blocks->byte(i);
}

qint64 LogStore::block_offset(qint64 block) const
{
    qint64 i = 0;
    const Loaded page = loaded_block(block, &i);
    return page.span->first_offset + page.blocks->offset(i);
}

QByteArray LogStore::block_bytes(qint64 block) const
{
    qint64 i = 0;
    const Loaded page = loaded_block(block, &i);
    return QByteArray(page.text + page.blocks->byte(i), page.blocks->size(i));
}

QString LogStore::block_text(qint64 block) const
{
    qint64 i = 0;
    const Loaded page = loaded_block(block, &i);
    return QString::fromUtf8(page.text + page.blocks->byte(i), page.blocks->size(i));
}

LogStore::Place LogStore::place_of(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, length_);
    const Loaded page = loaded(page_of_offset(offset));
    const auto in_page = std::uint32_t(offset - page.span->first_offset);
    const qint64 i = page.blocks->block_at(in_page);
    return {page.span->first_block + i, int(in_page - page.blocks->offset(i))};
}

// ---------------------------------------------------------------- ranges

QString LogStore::text() const
{
    return text(0, length_);
}

QString LogStore::text(qint64 from, qint64 to) const
{
    from = std::clamp<qint64>(from, 0, length_);
    to = std::clamp<qint64>(to, from, length_);
    if (from == to)
        return {};
    // The bytes of the whole blocks, decoded once; then the ends are trimmed
    // in UTF-16 units.
    const Place first = place_of(from);
    const quint64 start = block_start(first.block);
    const Place last = place_of(to);
    const quint64 end = block_start(last.block) + quint64(block_size(last.block));
    return QString::fromUtf8(utf8(start, end)).mid(first.offset, to - from);
}

// Bytes [from, to) of the UTF-8 of text(), from the pages at hand, and from
// the others read for this once: a long range passes through the cache of
// read pages without emptying it.
QByteArray LogStore::utf8(quint64 from, quint64 to) const
{
    QByteArray bytes(qsizetype(to - from), Qt::Uninitialized);
    char* out = bytes.data();
    for (qint64 page = page_of_byte(from); from < to; ++page) {
        const quint64 first_byte = page < qint64(spans_.size()) ? spans_[std::size_t(page)].first_byte
                                                                : tail_span_.first_byte;
        const quint64 page_end = page < qint64(spans_.size()) ? first_byte + spans_[std::size_t(page)].size
                                                              : utf8_size();
        const quint64 n = std::min(to, page_end) - from;
        std::shared_ptr<const std::string> held;
        const char* text = nullptr;
        if (page == qint64(spans_.size())) {
            text = tail_text_.data();
        } else {
            const auto hot = std::find_if(hot_.begin(), hot_.end(), [page](const HotPage& h) { return h.page == page; });
            held = hot != hot_.end() ? hot->text : reader_.text(*sealed_.page(page));
            text = held->data();
        }
        std::memcpy(out, text + (from - first_byte), n);
        out += n;
        from += n;
    }
    return bytes;
}
