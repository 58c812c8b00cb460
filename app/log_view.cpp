/*
 * Shows a growing, read-only log with wrapped rows, selection and a scroll bar that counts rows.
 * Appended text is stored as UTF-8 in pages and cut into blocks, each a line or part of one, with
 * its size, flags and row count packed in one word. Row counts start as cheap sums or estimates
 * and become exact when a block is laid out, either for painting or in idle slices. Changed counts
 * gather per group of blocks, and settle_rows must run afterwards to bring first rows, the total
 * and the scroll range up to date.
 */
#include "app/log_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr quint64 page_size = quint64(1) << 20;
// The byte start and first row are kept for one block in 64; for the others they are summed from
// there, over 63 blocks at most.
constexpr qint64 group_size = 64;
constexpr int max_cached_layouts = 128;
// A block cut from a long line ends after a space when there is one this close
// to the limit, so that the forced row break falls where wrapping would put it.
constexpr int space_search = 256;

// Layout of a block's word: bits 0 to 12 hold the size in bytes, bit 13 the end of line, bit 14
// whether the row count is exact, and the upper 16 bits the rows. block_limit has to stay within
// 8191, or a size would spill into the flags.
constexpr std::uint32_t size_mask = 0x1FFF;
constexpr std::uint32_t ends_line_bit = 1u << 13;
constexpr std::uint32_t exact_bit = 1u << 14;
constexpr int rows_shift = 16;
constexpr int max_rows = 0xFFFF;
// Marks a block that has no known one-row width: it takes several rows or has not been measured.
// Real widths are capped one below it.
constexpr std::uint16_t unknown_width = 0xFFFF;
// A sum of advances ignores kerning and shaping: a block counts as fitting in
// a row from its advances only with this much room to spare.
constexpr double fit_margin = 0.95;

// Idle work is done in slices this long so that the window stays responsive.
constexpr qint64 refine_slice_ns = 4'000'000;
constexpr int drag_scroll_ms = 50;

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The text as drawn: control characters would otherwise draw as nothing or as
// boxes of the font's choosing. One character for one, so that offsets in the
// drawn text are offsets in the log. A carriage return (boards end lines with
// "\r\n") draws as a blank.
void make_drawable(QString& text)
{
    for (QChar& ch : text) {
        const char16_t code = ch.unicode();
        // Line feeds do not get here, since blocks are stored without them. The other control
        // codes map onto the Unicode control pictures: 0x1B becomes U+241B.
        if (code == u'\r')
            ch = QChar(u' ');
        else if (code < 0x20 && code != u'\t')
            ch = QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            ch = QChar(char16_t(0x2421));
    }
}

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    // A negative advance means not measured yet; advance_of fills the table as characters turn up.
    std::fill(std::begin(ascii_advance_), std::end(ascii_advance_), -1.0);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);

    copy_action_ = new QAction("Copier", this);
    copy_action_->setShortcut(QKeySequence::Copy);
    // The shortcut acts only while this view has the focus, so other widgets keep their own copy
    // command.
    copy_action_->setShortcutContext(Qt::WidgetShortcut);
    connect(copy_action_, &QAction::triggered, this, [this] { copy(); });
    addAction(copy_action_);
    select_all_action_ = new QAction("Tout sélectionner", this);
    select_all_action_->setShortcut(QKeySequence::SelectAll);
    select_all_action_->setShortcutContext(Qt::WidgetShortcut);
    connect(select_all_action_, &QAction::triggered, this, [this] { select_all(); });
    addAction(select_all_action_);

    // The log always has a last line, empty at first.
    push_block();
    wrapped_width_ = text_width();
    settle_rows();
}

LogView::~LogView() = default;

// ---------------------------------------------------------------- storage

void LogView::store(const char* bytes, qsizetype size)
{
    while (size > 0) {
        const quint64 in_page = stored_size_ % page_size;
        // A page is added only when the write position is at the start of one that does not exist
        // yet. With 6 bytes left in page 0, storing 10 bytes puts 6 there and 4 in a new page 1.
        if (in_page == 0 && stored_size_ / page_size == pages_.size())
            pages_.push_back(std::make_unique_for_overwrite<char[]>(page_size));
        const qsizetype room = qsizetype(page_size - in_page);
        const qsizetype n = std::min(room, size);
        std::memcpy(pages_[stored_size_ / page_size].get() + in_page, bytes, size_t(n));
        stored_size_ += quint64(n);
        bytes += n;
        size -= n;
    }
}

QByteArray LogView::stored(quint64 start, int size) const
{
    // A block may straddle two pages, so its bytes are gathered into a copy rather than handed out
    // as a pointer.
    QByteArray bytes(size, Qt::Uninitialized);
    char* out = bytes.data();
    while (size > 0) {
        const quint64 in_page = start % page_size;
        const int n = int(std::min<quint64>(page_size - in_page, quint64(size)));
        std::memcpy(out, pages_[start / page_size].get() + in_page, size_t(n));
        out += n;
        start += quint64(n);
        size -= n;
    }
    return bytes;
}

// ---------------------------------------------------------------- blocks

int LogView::block_size(qint64 block) const
{
    return int(meta_[size_t(block)] & size_mask);
}

bool LogView::block_ends_line(qint64 block) const
{
    return meta_[size_t(block)] & ends_line_bit;
}

int LogView::block_rows(qint64 block) const
{
    return int(meta_[size_t(block)] >> rows_shift);
}

bool LogView::block_rows_exact(qint64 block) const
{
    return meta_[size_t(block)] & exact_bit;
}

void LogView::set_block_rows(qint64 block, int rows, bool exact)
{
    // Even an empty block takes a row, and the count has to fit its 16 bits.
    rows = std::clamp(rows, 1, max_rows);
    std::uint32_t& meta = meta_[size_t(block)];
    // Done before the word is rewritten, because block_rows still reads the old count here: going
    // from 3 rows to 5 adds 2. A block just pushed has 0 rows in its word, so its first count is
    // added whole.
    group_rows_[size_t(block / group_size)] += rows - block_rows(block);
    meta = (meta & (size_mask | ends_line_bit)) | (exact ? exact_bit : 0) | (std::uint32_t(rows) << rows_shift);
    // Remembers the lowest group touched, from which settle_rows has to redo the first rows. Until
    // then total_rows_ and the later groups are out of date.
    first_changed_group_ = std::min(first_changed_group_, block / group_size);
}

// Gives a position in the pages, where blocks lie end to end. Newlines are not stored there, so it
// is not an offset in the log's text.
quint64 LogView::block_start(qint64 block) const
{
    const qint64 group = block / group_size;
    quint64 start = group_start_[size_t(group)];
    for (qint64 b = group * group_size; b < block; ++b)
        start += quint64(block_size(b));
    return start;
}

QString LogView::block_text(qint64 block) const
{
    // Decoding a block alone works because append_bytes cuts lines between characters, not inside
    // them.
    return QString::fromUtf8(stored(block_start(block), block_size(block)));
}

void LogView::push_block()
{
    const qint64 block = block_count();
    // The new block starts where the last one ends, so the last block's size must be final before
    // this call.
    const quint64 start = block == 0 ? 0 : block_start(block - 1) + quint64(block_size(block - 1));
    meta_.push_back(0);
    one_row_width_.push_back(unknown_width);
    if (block % group_size == 0) {
        group_start_.push_back(start);
        // total_rows_ dates from the last settle_rows. It is right if no earlier group has changed
        // since; otherwise settle_rows starts at that group and overwrites this value.
        group_first_row_.push_back(total_rows_);
        group_rows_.push_back(0);
    }
    set_block_rows(block, 1, true);
}

void LogView::grow_last_block(const char* bytes, int size)
{
    // Only the last block can grow, as its end is also the end of the stored bytes. The caller
    // keeps the new size within block_limit.
    const qint64 last = block_count() - 1;
    std::uint32_t& meta = meta_[size_t(last)];
    meta = (meta & ~size_mask) | std::uint32_t(block_size(last) + size);
    store(bytes, size);
}

void LogView::append_bytes(const char* bytes, qsizetype size)
{
    const char* const end = bytes + size;
    while (bytes < end) {
        // In UTF-8 a byte equal to '\n' is never part of a longer character, so the search can go
        // byte by byte.
        const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', size_t(end - bytes)));
        const char* piece_end = newline ? newline : end;
        while (bytes < piece_end) {
            const qint64 last = block_count() - 1;
            const int room = block_limit - block_size(last);
            const int n = int(std::min<qsizetype>(room, piece_end - bytes));
            grow_last_block(bytes, n);
            bytes += n;
            // A block filled exactly by the end of the piece is left whole; it is cut only if more
            // of the same line arrives.
            if (bytes == piece_end)
                break;
            // The line goes on past the limit: cut the full block after a
            // space near its end, else between two characters, and go on in
            // a new block that starts with what follows the cut.
            const QByteArray tail = stored(block_start(last) + quint64(block_limit - space_search), space_search);
            // lastIndexOf gives -1 when there is no space, hence 0 here. A space at index 250
            // gives a cut of 251, and the 5 bytes after it move to the next block.
            int cut = int(tail.lastIndexOf(' ')) + 1;
            if (cut == 0) {
                cut = space_search;
                // bytes[0] has not been stored yet. If it starts a character, the block already
                // ends cleanly and nothing is carried over.
                if (is_continuation(bytes[0])) {
                    // The next byte continues the last character: cut before it.
                    cut = space_search - 1;
                    // Steps back to the lead byte. With two bytes of a three-byte character
                    // stored, at 254 and 255, the cut ends at 254 and both bytes are carried.
                    while (cut > 0 && is_continuation(tail[cut]))
                        --cut;
                }
            }
            const int carried = space_search - cut;
            // The carried bytes stay where they are in the pages; only the border between the two
            // blocks moves. The old block must shrink before push_block, which derives the new
            // start from its size.
            meta_[size_t(last)] = (meta_[size_t(last)] & ~size_mask) | std::uint32_t(block_limit - carried);
            push_block();
            // The new block's size is 0 at this point, so setting the bits is enough.
            meta_[size_t(last + 1)] |= std::uint32_t(carried);
        }
        if (newline) {
            // The newline is kept as this flag alone. A new empty block always follows, so "ab\n"
            // gives "ab" and an empty last line.
            meta_[size_t(block_count() - 1)] |= ends_line_bit;
            push_block();
            bytes = newline + 1;
        }
    }
}

void LogView::append_text(const QString& text)
{
    if (text.isEmpty())
        return;
    // The last block may have grown, so counting starts again from it and not from the first new
    // block.
    const qint64 first_changed = block_count() - 1;
    const QByteArray bytes = text.toUtf8();
    append_bytes(bytes.constData(), bytes.size());
    length_ += text.size();
    // Blocks are laid out when painted; a block out of view that a cheap count
    // cannot settle is counted while idle.
    for (qint64 b = first_changed; b < block_count(); ++b) {
        // A cached layout would still show the block as it was before the append.
        forget_layout(b);
        // The test on the newest entry keeps a long last line, which is counted again at each
        // append, from queueing up over and over.
        if (!count_rows_cheaply(b) && (late_blocks_.empty() || late_blocks_.back() != b))
            late_blocks_.push_back(b);
    }
    if (!late_blocks_.empty() && !refine_timer_.isActive())
        refine_timer_.start(0, this);
    // Called once after the loop, so the first rows are summed again once per append and not once
    // per block.
    settle_rows();
}

QString LogView::text() const
{
    QByteArray bytes;
    // Enough for the whole text, since each block adds one newline at most.
    bytes.reserve(qsizetype(stored_size_) + block_count());
    quint64 start = 0;
    for (qint64 b = 0; b < block_count(); ++b) {
        const int size = block_size(b);
        bytes += stored(start, size);
        start += quint64(size);
        // Blocks cut from one long line lack the flag, so they join again without a break.
        if (block_ends_line(b))
            bytes += '\n';
    }
    return QString::fromUtf8(bytes);
}

// ---------------------------------------------------------------- rows

qint64 LogView::row_count() const
{
    return total_rows_;
}

// Relies on group_first_row_, so counts changed in earlier groups show only after settle_rows.
qint64 LogView::first_row_of(qint64 block) const
{
    const qint64 group = block / group_size;
    qint64 row = group_first_row_[size_t(group)];
    for (qint64 b = group * group_size; b < block; ++b)
        row += block_rows(b);
    return row;
}

qint64 LogView::block_at_row(qint64 row, int* row_in_block) const
{
    row = std::clamp<qint64>(row, 0, total_rows_ - 1);
    // Finds the last group that starts at or before the row. With groups starting at rows 0, 70
    // and 150, row 100 gives the group at 70, whose first block is 64.
    const auto group_it = std::upper_bound(group_first_row_.begin(), group_first_row_.end(), row) - 1;
    qint64 block = (group_it - group_first_row_.begin()) * group_size;
    qint64 first = *group_it;
    // Goes on from the example above: if block 64 has 20 rows and block 65 has 15, row 100 is row
    // 10 of block 65. The walk does not pass the last block.
    while (block + 1 < block_count() && first + block_rows(block) <= row)
        first += block_rows(block++);
    *row_in_block = int(std::min<qint64>(row - first, block_rows(block) - 1));
    return block;
}

void LogView::settle_rows()
{
    if (first_changed_group_ < qint64(group_first_row_.size())) {
        // The first changed group keeps its own first row, as that depends only on the groups
        // before it.
        qint64 row = group_first_row_[size_t(first_changed_group_)];
        for (size_t g = size_t(first_changed_group_); g < group_first_row_.size(); ++g) {
            group_first_row_[g] = row;
            row += group_rows_[g];
        }
        total_rows_ = row;
        first_changed_group_ = std::numeric_limits<qint64>::max();
    }
    // Done even when no count changed, because a new pane height alone alters the range.
    update_scroll_range();
    viewport()->update();
}

// ---------------------------------------------------------------- layout

int LogView::text_width() const
{
    // The lower bound keeps the width above zero in a tiny pane; estimated_rows divides by it.
    return std::max(viewport()->width() - 2 * margin(), fontMetrics().averageCharWidth() * 2);
}

int LogView::line_height() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

std::unique_ptr<QTextLayout> LogView::make_layout(qint64 block) const
{
    QString text = block_text(block);
    make_drawable(text);
    auto layout = std::make_unique<QTextLayout>(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    // Uses the width of the last rewrap rather than the present one, so that layouts agree with
    // the row counts kept for the blocks.
    const int width = wrapped_width_;
    const int height = line_height();
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        // Rows are placed at a fixed pitch, the same one that painting, hit testing and the scroll
        // range use to turn rows into pixels.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, row * height));
    }
    layout->endLayout();
    return layout;
}

// Keeps the most recently used layouts, newest at the front of layout_order_. The pointer returned
// lasts only until the layout is evicted or forgotten. A fresh layout may change the block's row
// count, so a settle_rows has to follow.
QTextLayout* LogView::layout_for(qint64 block)
{
    if (auto found = layouts_.find(block); found != layouts_.end()) {
        // Splicing moves the node without invalidating the iterator that the map holds.
        layout_order_.splice(layout_order_.begin(), layout_order_, found->second.second);
        return found->second.first.get();
    }
    auto layout = make_layout(block);
    QTextLayout* raw = layout.get();
    layout_order_.push_front(block);
    layouts_.emplace(block, std::make_pair(std::move(layout), layout_order_.begin()));
    // The block just added is at the front, so it is not the one dropped.
    while (int(layouts_.size()) > max_cached_layouts) {
        layouts_.erase(layout_order_.back());
        layout_order_.pop_back();
    }
    note_layout(block, *raw);
    return raw;
}

void LogView::forget_layout(qint64 block)
{
    if (auto found = layouts_.find(block); found != layouts_.end()) {
        // The list node goes first, because the iterator to it lives in the map entry.
        layout_order_.erase(found->second.second);
        layouts_.erase(found);
    }
}

void LogView::note_layout(qint64 block, const QTextLayout& layout)
{
    const int rows = std::max(1, layout.lineCount());
    // A layout without lines also counts as one row, but has no line whose width could be read.
    if (rows == 1 && layout.lineCount() == 1) {
        const double natural = std::ceil(layout.lineAt(0).naturalTextWidth());
        // Capped at 65534 so that a very wide row is not taken for unknown_width.
        one_row_width_[size_t(block)] = std::uint16_t(std::min<double>(natural, unknown_width - 1));
    } else {
        one_row_width_[size_t(block)] = unknown_width;
    }
    const int size = block_size(block);
    // Shorter blocks leave the average alone, which also keeps an empty one from dividing by zero.
    if (size >= 32) {
        double drawn = 0;
        for (int i = 0; i < layout.lineCount(); ++i)
            drawn += layout.lineAt(i).naturalTextWidth();
        const double sample = drawn / size;
        // A running average that leans on the past: 8.0 with a new sample of 10.0 becomes 8.2. The
        // first sample is taken as it is.
        pixels_per_byte_ = pixels_per_byte_ > 0 ? 0.9 * pixels_per_byte_ + 0.1 * sample : sample;
    }
    // An exact count that has not changed is left alone, so that settle_rows has nothing to redo.
    if (block_rows(block) != rows || !block_rows_exact(block))
        set_block_rows(block, rows, true);
}

double LogView::advance_of(char32_t code)
{
    if (code < 0x80) {
        // Advances belong to the current font; rewrap empties both caches when it changes.
        if (ascii_advance_[code] < 0)
            ascii_advance_[code] = QFontMetricsF(font()).horizontalAdvance(QChar(char16_t(code)));
        return ascii_advance_[code];
    }
    auto found = other_advance_.find(code);
    if (found == other_advance_.end())
        found = other_advance_.emplace(code, QFontMetricsF(font()).horizontalAdvance(QString::fromUcs4(&code, 1))).first;
    return found->second;
}

// A block that clearly fits in one row is counted from the advances of its
// characters, without laying it out: the common case of a line shorter than
// the pane costs a table look-up per character.
bool LogView::fits_one_row(qint64 block, double* width)
{
    const QByteArray bytes = stored(block_start(block), block_size(block));
    // In a pane 1000 pixels wide, a sum of up to 950 counts as fitting.
    const double limit = fit_margin * wrapped_width_;
    double sum = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        char32_t code = *p;
        int extra = 0;
        if (code < 0x80) {
            // Tabs and control characters draw in ways that a sum of advances
            // does not tell.
            if (code == '\r')
                code = ' ';
            else if (code < 0x20)
                return false;
        } else if ((code & 0xE0) == 0xC0) {
            code &= 0x1F, extra = 1;
        } else if ((code & 0xF0) == 0xE0) {
            code &= 0x0F, extra = 2;
        } else {
            code &= 0x07, extra = 3;
        }
        ++p;
        // The bound on p keeps a character cut short from being read past the end of the copy.
        for (; extra > 0 && p < end; --extra, ++p)
            code = (code << 6) | (*p & 0x3F);
        sum += advance_of(code);
        // Leaving at once means that a long block costs about one row of characters, not its full
        // length. The width is handed back only on success.
        if (sum > limit)
            return false;
    }
    *width = sum;
    return true;
}

bool LogView::count_rows_cheaply(qint64 block)
{
    double width = 0;
    // An empty block has width 0 and needs no look at the font. A sum of 190 is kept as 190 / 0.95
    // = 200, so the block stays one row in any later width of 200 or more.
    if (block_size(block) == 0 || fits_one_row(block, &width)) {
        // Kept with the same safety margin, for the test after a resize.
        one_row_width_[size_t(block)] = std::uint16_t(std::min(std::ceil(width / fit_margin), unknown_width - 1.0));
        set_block_rows(block, 1, true);
        return true;
    }
    one_row_width_[size_t(block)] = unknown_width;
    // The estimate lets the scroll range be worked out now; returning false tells the caller that
    // a layout is still needed for the exact count.
    set_block_rows(block, estimated_rows(block), false);
    return false;
}

void LogView::measure_block(qint64 block, bool cache)
{
    if (count_rows_cheaply(block))
        return;
    // Blocks about to be painted keep their layout. Counting in the idle pass throws it away, so
    // it does not push the visible blocks out of the cache.
    if (cache)
        layout_for(block);
    else
        note_layout(block, *make_layout(block));
}

int LogView::estimated_rows(qint64 block) const
{
    const double per_byte = pixels_per_byte_ > 0 ? pixels_per_byte_ : fontMetrics().averageCharWidth();
    // 3000 bytes at 8 pixels each in a width of 1000 give 24 rows. An empty block gives 0, which
    // set_block_rows raises to 1.
    return int(std::ceil(block_size(block) * per_byte / wrapped_width_));
}

// A new width or font: blocks whose one-row width still fits stay one row;
// the others get an estimate now and their exact count from the idle pass.
void LogView::rewrap(bool font_changed)
{
    // Set first, since the fitting tests, estimates and layouts below all read it.
    wrapped_width_ = text_width();
    layouts_.clear();
    // The map holds iterators into this list, so the two are emptied together.
    layout_order_.clear();
    if (font_changed) {
        std::fill(std::begin(ascii_advance_), std::end(ascii_advance_), -1.0);
        other_advance_.clear();
        pixels_per_byte_ = 0;
    }
    for (qint64 b = 0; b < block_count(); ++b) {
        // Widths measured in the old font no longer hold, except the 0 of an empty block.
        if (font_changed)
            one_row_width_[size_t(b)] = block_size(b) == 0 ? 0 : unknown_width;
        const std::uint16_t width = one_row_width_[size_t(b)];
        if (width != unknown_width && width <= wrapped_width_)
            set_block_rows(b, 1, true);
        else
            set_block_rows(b, estimated_rows(b), false);
    }
    // The rows in view are made exact at once, the rest while idle.
    if (follow_end_) {
        // Walks back from the end and adds up the counts after measuring, so it goes on when
        // blocks turn out shorter than estimated.
        qint64 rows = 0;
        for (qint64 b = block_count() - 1; b >= 0 && rows <= visible_rows(); --b) {
            if (!block_rows_exact(b))
                measure_block(b, true);
            rows += block_rows(b);
        }
    } else {
        qint64 rows = 0;
        // The rows of the top block hidden above the pane are added to the goal, as the sum starts
        // from that block's first row.
        for (qint64 b = top_block_; b < block_count() && rows <= visible_rows() + top_row_in_block_; ++b) {
            if (!block_rows_exact(b))
                measure_block(b, true);
            rows += block_rows(b);
        }
    }
    // The idle pass counts down from here to 0, skipping the blocks that are exact by then.
    refine_next_ = block_count();
    refine_timer_.start(0, this);
    settle_rows();
}

void LogView::refine_some()
{
    QElapsedTimer slice;
    slice.start();
    // Blocks appended out of view first, newest first: they are near the end,
    // where the operator looks. Those in view are left to painting, which
    // lays them out anyway (the last line of a stream changes at every append).
    int row_in_block = 0;
    // Both ends of the view are looked up before any block is measured, while first rows and
    // counts still agree.
    const qint64 first_in_view = block_at_row(verticalScrollBar()->value(), &row_in_block);
    const qint64 last_in_view = block_at_row(verticalScrollBar()->value() + visible_rows(), &row_in_block);
    // The clock is read between blocks, so a slice can run over by the time one block takes.
    while (!late_blocks_.empty() && slice.nsecsElapsed() < refine_slice_ns) {
        const qint64 block = late_blocks_.back();
        late_blocks_.pop_back();
        // A queued block may have become exact since, for instance by being painted.
        if (!block_rows_exact(block) && (block < first_in_view || block > last_in_view))
            measure_block(block, false);
    }
    // Work left by rewrap comes after the queue, in the same slice, and goes from the end of the
    // log to its start.
    while (refine_next_ > 0 && slice.nsecsElapsed() < refine_slice_ns) {
        const qint64 block = --refine_next_;
        if (!block_rows_exact(block))
            measure_block(block, false);
    }
    // While either queue has blocks left the timer runs on and brings the next slice.
    if (late_blocks_.empty() && refine_next_ == 0)
        refine_timer_.stop();
    settle_rows();
}

// ---------------------------------------------------------------- scrolling

int LogView::visible_rows() const
{
    // Counts whole rows only, and at least one so that the page step is not zero.
    return std::max(1, (viewport()->height() - 2 * margin()) / line_height());
}

void LogView::update_scroll_range()
{
    QScrollBar* bar = verticalScrollBar();
    const qint64 maximum = std::max<qint64>(0, total_rows_ - visible_rows());
    // When not following the end, the value is worked out again from the top block, so the same
    // text stays in place while counts above it change.
    const qint64 value = follow_end_ ? maximum : std::min(maximum, first_row_of(top_block_) + top_row_in_block_);
    // setRange and setValue can call scrollContentsBy before they return. Without this flag it
    // would take that for a move by the operator and change follow_end_ and the top block.
    moving_scroll_bar_ = true;
    bar->setPageStep(visible_rows());
    // The bar works in int, so a row total beyond that is capped.
    bar->setRange(0, int(std::min<qint64>(maximum, std::numeric_limits<int>::max())));
    bar->setValue(int(std::min<qint64>(value, std::numeric_limits<int>::max())));
    moving_scroll_bar_ = false;
}

void LogView::scroll_to_end()
{
    follow_end_ = true;
    update_scroll_range();
    viewport()->update();
}

void LogView::scrollContentsBy(int, int)
{
    if (!moving_scroll_bar_) {
        // The operator moved the view: it stays on the same text from now on,
        // unless it reached the end.
        QScrollBar* bar = verticalScrollBar();
        follow_end_ = bar->value() >= bar->maximum();
        // The place is kept as a block and a row within it, because absolute row numbers shift as
        // estimates become exact.
        top_block_ = block_at_row(bar->value(), &top_row_in_block_);
    }
    viewport()->update();
}

// ---------------------------------------------------------------- painting

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int height = line_height();
    const qint64 first_row = verticalScrollBar()->value();
    int row_in_block = 0;
    qint64 block = block_at_row(first_row, &row_in_block);
    // The first block may begin above the pane: with 3 of its rows scrolled off and rows of 16
    // pixels, it is drawn 48 pixels higher.
    qreal y = margin() - qreal(row_in_block) * height;

    // The cursor may lie before the anchor after a drag upwards, so the two are put in order
    // first.
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));

    bool rows_changed = false;
    for (; block < block_count() && y < viewport()->height(); ++block) {
        // Read before layout_for, which replaces an estimate with the exact count.
        const int rows_before = block_rows(block);
        const bool was_exact = block_rows_exact(block);
        QTextLayout* layout = layout_for(block);
        rows_changed |= !was_exact || block_rows(block) != rows_before;
        QList<QTextLayout::FormatRange> selections;
        if (from < to && block >= from.block && block <= to.block) {
            // Offsets are relative to the block: one strictly between the two ends is selected
            // from 0 to its full length.
            const int start = block == from.block ? from.offset : 0;
            const int end = block == to.block ? to.offset : int(layout->text().size());
            selections.append({start, end - start, selected});
        }
        layout->draw(&painter, QPointF(margin(), y), selections, event->rect());
        y += qreal(block_rows(block)) * height;
    }
    // Blocks that were only estimated have just been counted: the scroll
    // range follows once this paint is done.
    if (rows_changed)
        QMetaObject::invokeMethod(this, [this] { settle_rows(); }, Qt::QueuedConnection);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Only a new width changes the wrapping; a new height just needs a new scroll range.
    if (text_width() != wrapped_width_)
        rewrap(false);
    else
        settle_rows();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        rewrap(true);
}

void LogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == refine_timer_.timerId()) {
        refine_some();
    } else if (event->timerId() == drag_scroll_timer_.timerId()) {
        QScrollBar* bar = verticalScrollBar();
        // A pointer held still sends no move events, so each tick scrolls one row and then reads
        // the last point again against the moved text.
        bar->setValue(bar->value() + (last_drag_point_.y() < 0 ? -1 : 1));
        set_selection_end(last_drag_point_);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// ---------------------------------------------------------------- selection

bool LogView::has_selection() const
{
    return anchor_ != cursor_;
}

QString LogView::text_between(Position from, Position to) const
{
    QString text;
    // Expects `from` not to come after `to`; callers sort them first.
    for (qint64 b = from.block; b <= to.block; ++b) {
        const QString block = block_text(b);
        const int start = b == from.block ? from.offset : 0;
        const int end = b == to.block ? to.offset : int(block.size());
        text += QStringView(block).mid(start, end - start);
        // The newline after the last block is left out, as the selection stops inside that block.
        if (b != to.block && block_ends_line(b))
            text += QChar(u'\n');
    }
    return text;
}

QString LogView::selected_text() const
{
    return text_between(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
}

void LogView::select_all()
{
    anchor_ = {0, 0};
    cursor_ = {block_count() - 1, int(block_text(block_count() - 1).size())};
    viewport()->update();
}

void LogView::copy() const
{
    if (has_selection())
        QApplication::clipboard()->setText(selected_text());
}

LogView::Position LogView::position_at(const QPoint& point)
{
    // floor matters above the text: 5 pixels over the first row, with rows of 16, gives -1, where
    // plain truncation would give row 0.
    const qint64 row = verticalScrollBar()->value() + qint64(std::floor(double(point.y() - margin()) / line_height()));
    if (row < 0)
        return {0, 0};
    if (row >= total_rows_) {
        // Below the last row, the position is the end of the log.
        const qint64 last = block_count() - 1;
        return {last, int(block_text(last).size())};
    }
    int row_in_block = 0;
    const qint64 block = block_at_row(row, &row_in_block);
    QTextLayout* layout = layout_for(block);
    // The layout may have just corrected the block's count. Settling does not touch the cache, so
    // the pointer stays good.
    settle_rows();
    // The row came from a count that may have been an estimate, larger than the number of lines
    // the layout has.
    const QTextLine line = layout->lineAt(std::min(row_in_block, layout->lineCount() - 1));
    if (!line.isValid())
        return {block, 0};
    // The layout holds the drawn text, but make_drawable replaces one for one, so this offset also
    // fits the block's own text.
    return {block, line.xToCursor(point.x() - margin())};
}

void LogView::set_selection_end(const QPoint& point)
{
    cursor_ = position_at(point);
    viewport()->update();
}

void LogView::select_word_at(const QPoint& point)
{
    const Position at = position_at(point);
    const QString text = block_text(at.block);
    int start = at.offset, end = at.offset;
    // The search stays inside the block. With no letter or digit on either side, both ends meet
    // and the selection is empty.
    while (start > 0 && text[start - 1].isLetterOrNumber())
        --start;
    while (end < text.size() && text[end].isLetterOrNumber())
        ++end;
    anchor_ = {at.block, start};
    cursor_ = {at.block, end};
    viewport()->update();
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const Position at = position_at(event->position().toPoint());
    // With Shift held the old anchor stays, so the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = at;
    cursor_ = at;
    selecting_ = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    // Kept for the drag timer, which has no event to read a point from.
    last_drag_point_ = event->position().toPoint();
    set_selection_end(last_drag_point_);
    // Held above or below the text: the view scrolls on to extend the selection.
    if (last_drag_point_.y() < 0 || last_drag_point_.y() > viewport()->height())
        drag_scroll_timer_.start(drag_scroll_ms, this);
    else
        drag_scroll_timer_.stop();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !selecting_)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    selecting_ = false;
    drag_scroll_timer_.stop();
    QClipboard* clipboard = QApplication::clipboard();
    // Fills the separate selection clipboard, where the platform has one as X11 does; the ordinary
    // clipboard changes only through copy().
    if (has_selection() && clipboard->supportsSelection())
        clipboard->setText(selected_text(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    select_word_at(event->position().toPoint());
    // Lets the release that follows publish the word as a selection, and lets a drag go on from
    // the word's start.
    selecting_ = true;
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    copy_action_->setEnabled(has_selection());
    menu.addAction(copy_action_);
    menu.addSeparator();
    menu.addAction(select_all_action_);
    menu.exec(event->globalPos());
    // exec returns once the menu has closed. A disabled action would not answer its shortcut, so
    // it is enabled again; copy() does nothing without a selection.
    copy_action_->setEnabled(true);
}

// Jumps to the start or end go through the scroll bar, so scrollContentsBy records the new top
// block and reaching the end turns following on again.
void LogView::keyPressEvent(QKeyEvent* event)
{
    // Read-only: typing does nothing; copying and moving through the log do.
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        select_all();
    else if (event->matches(QKeySequence::MoveToStartOfDocument))
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    else if (event->matches(QKeySequence::MoveToEndOfDocument))
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    else
        return QAbstractScrollArea::keyPressEvent(event);
    // Reached only for the keys handled above; the others have returned through the base class.
    event->accept();
}
