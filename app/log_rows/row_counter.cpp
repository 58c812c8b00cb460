#include "app/log_rows/row_counter.h"

#include "app/log_rows/block_layouts.h"
#include "app/log_store/log_store.h"
#include "app/log_rows/row_index.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A sum of advances ignores kerning and shaping: a block counts as fitting in
// a row from its advances only with this much room to spare.
constexpr double fit_margin = 0.95;

// Printable ASCII, nearly all that a board prints, is summed from a table
// filled whenever the font changes; the rest of the table is learnt as met.
bool printable_ascii(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x80;
}

// Fills `advances` (128) with the printable characters' advances, the others
// to be learnt as met, and `bytes` (256) for the sum of fits_one_row().
void learn_printable_ascii(double* advances, double* bytes, const QFont& font)
{
    std::fill(advances, advances + 128, -1.0);
    std::fill(bytes, bytes + 256, 1e12);
    const QFontMetricsF metrics(font);
    for (char16_t code = 0x20; code < 0x80; ++code)
        bytes[code] = advances[code] = metrics.horizontalAdvance(QChar(code));
}

} // namespace

RowCounter::RowCounter(const LogStore& store, RowIndex& index, BlockLayouts& layouts)
    : store_(store), index_(index), layouts_(layouts)
{
    learn_printable_ascii(ascii_advance_, byte_advance_, font_);
}

void RowCounter::set_font(const QFont& font)
{
    font_ = font;
    learn_printable_ascii(ascii_advance_, byte_advance_, font_);
    other_advance_.clear();
    pixels_per_byte_ = 0;
    average_char_width_ = std::max(1, QFontMetrics(font).averageCharWidth());
}

double RowCounter::advance_of(char32_t code)
{
    if (code < 0x80) {
        if (ascii_advance_[code] < 0)
            ascii_advance_[code] = QFontMetricsF(font_).horizontalAdvance(QChar(char16_t(code)));
        return ascii_advance_[code];
    }
    auto found = other_advance_.find(code);
    if (found == other_advance_.end())
        found = other_advance_.emplace(code, QFontMetricsF(font_).horizontalAdvance(QString::fromUcs4(&code, 1))).first;
    return found->second;
}

// The common case of a line shorter than the pane costs a table look-up per
// character (per byte, for ASCII).
bool RowCounter::fits_one_row(qint64 block, double* width)
{
    const QByteArray bytes = store_.block_bytes(block);
    const double limit = fit_margin * width_;
    double sum = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    // Sums without a test per byte while every byte is printable ASCII and
    // the row is not full; from the first piece where either fails, the
    // careful way below.
    constexpr std::ptrdiff_t piece = 64;
    while (end - p >= piece) {
        double piece_sum = 0;
        for (std::ptrdiff_t i = 0; i < piece; ++i)
            piece_sum += byte_advance_[p[i]];
        if (sum + piece_sum > limit)
            break;
        sum += piece_sum;
        p += piece;
    }
    while (p < end) {
        // Printable ASCII costs a look-up and an add per byte, the limit
        // being tested every few dozen bytes.
        while (p < end && printable_ascii(*p)) {
            const auto* stop = std::min(end, p + 64);
            for (; p < stop && printable_ascii(*p); ++p)
                sum += ascii_advance_[*p];
            if (sum > limit)
                return false;
        }
        if (p == end)
            break;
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
        for (; extra > 0 && p < end; --extra, ++p)
            code = (code << 6) | (*p & 0x3F);
        sum += advance_of(code);
        if (sum > limit)
            return false;
    }
    *width = sum;
    return true;
}

bool RowCounter::count_cheaply(qint64 block)
{
    double width = 0;
    if (store_.block_size(block) == 0 || fits_one_row(block, &width)) {
        // Kept with the same safety margin, for the test after a new width.
        const int kept = int(std::min(std::ceil(width / fit_margin), RowIndex::unknown_width - 1.0));
        index_.set_rows(block, 1, true, kept);
        return true;
    }
    index_.set_rows(block, estimated_rows(block), false);
    return false;
}

void RowCounter::count_appended(qint64 first)
{
    for (qint64 block = first; block < index_.block_count(); ++block) {
        if (!count_cheaply(block) && (late_blocks_.empty() || late_blocks_.back() != block))
            late_blocks_.push_back(block);
    }
}

void RowCounter::count_all_later()
{
    next_ = index_.estimated_count() > 0 ? index_.block_count() : 0;
}

void RowCounter::note_layout(qint64 block, const QTextLayout& layout)
{
    const int lines = layout.lineCount();
    int width = RowIndex::unknown_width;
    if (lines == 1)
        width = int(std::min<double>(std::ceil(layout.lineAt(0).naturalTextWidth()), RowIndex::unknown_width - 1));
    const int size = store_.block_size(block);
    if (size >= 32) {
        double drawn = 0;
        for (int i = 0; i < lines; ++i)
            drawn += layout.lineAt(i).naturalTextWidth();
        const double sample = drawn / size;
        pixels_per_byte_ = pixels_per_byte_ > 0 ? 0.9 * pixels_per_byte_ + 0.1 * sample : sample;
    }
    index_.set_rows(block, std::max(1, lines), true, width);
}

void RowCounter::count_now(qint64 block, bool keep)
{
    if (const QTextLayout* kept = layouts_.find(block))
        return note_layout(block, *kept);
    // Its natural width, known from an earlier width, still fits.
    if (const int width = index_.one_row_width(block); width <= width_)
        return index_.set_rows(block, 1, true, width);
    if (count_cheaply(block))
        return;
    if (keep) {
        bool made = false;
        note_layout(block, layouts_.get(block, &made));
    } else {
        note_layout(block, *layouts_.make(block));
    }
}

void RowCounter::count_some(qint64 budget_ns, qint64 skip_first, qint64 skip_last)
{
    QElapsedTimer slice;
    slice.start();
    // Appended blocks first, newest first: they are near the end, where the
    // operator looks.
    while (!late_blocks_.empty() && slice.nsecsElapsed() < budget_ns) {
        const qint64 block = late_blocks_.back();
        late_blocks_.pop_back();
        if (!index_.exact(block) && (block < skip_first || block > skip_last))
            count_now(block, false);
    }
    while (next_ > 0 && slice.nsecsElapsed() < budget_ns) {
        const qint64 block = index_.estimated_before(next_);
        if (block >= 0)
            count_now(block, false);
        next_ = std::max<qint64>(block, 0);
    }
}

double RowCounter::pixels_per_byte() const
{
    return pixels_per_byte_ > 0 ? pixels_per_byte_ : average_char_width_;
}

int RowCounter::estimated_rows(qint64 block) const
{
    return int(std::min<double>(std::ceil(store_.block_size(block) * pixels_per_byte() / width_), RowIndex::max_rows));
}

// Where a block starts in the UTF-8 of the log, from the pages' spans: exact
// in the tail, whose blocks are at hand, and shared evenly among the blocks
// of a sealed page, as reading a sealed page's blocks would decompress it. A
// new width asks this of every group in order: the sealed page found last,
// whose span never changes, is tried first.
double RowCounter::byte_at(qint64 block) const
{
    if (block >= store_.block_count())
        return double(store_.utf8_size());
    if (block < span_.first_block || block >= span_.first_block + span_.block_count) {
        const qint64 page = store_.page_of_block(block);
        if (page == store_.page_count() - 1)
            return double(store_.block_start(block));
        span_ = store_.page_span(page);
    }
    return double(span_.first_byte) + double(span_.size) * double(block - span_.first_block) / double(span_.block_count);
}

qint64 RowCounter::estimated_rows(qint64 first, qint64 end) const
{
    const qint64 blocks = end - first;
    // Line breaks are bytes of the pages but draw nothing.
    const double bytes = std::max(0.0, byte_at(end) - byte_at(first) - double(blocks));
    // Each block's last row is on average half full.
    return std::max(blocks, qint64(std::llround(bytes * pixels_per_byte() / width_ + blocks * 0.5)));
}
