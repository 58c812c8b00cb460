#include "app/log_view/log_store.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr quint64 page_size = quint64(1) << 20;
// A block cut from a long line ends after a space when there is one this close
// to the limit, so that the forced row break falls where wrapping would put it.
constexpr int space_search = 256;

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// UTF-16 units that whole UTF-8 characters take: one per character, two for
// those written with four bytes.
int utf16_units(const char* bytes, qsizetype size)
{
    int units = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
    }
    return units;
}

} // namespace

LogStore::LogStore()
{
    push_block();
}

void LogStore::store(const char* bytes, qsizetype size)
{
    while (size > 0) {
        const quint64 in_page = stored_size_ % page_size;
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

QByteArray LogStore::stored(quint64 start, int size) const
{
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

quint64 LogStore::block_start(qint64 block) const
{
    const qint64 group = block / group_size;
    quint64 start = group_start_[size_t(group)];
    for (qint64 b = group * group_size; b < block; ++b)
        start += quint64(block_size(b));
    return start;
}

qint64 LogStore::block_offset(qint64 block) const
{
    const qint64 group = block / group_size;
    qint64 offset = group_offset_[size_t(group)];
    for (qint64 b = group * group_size; b < block; ++b)
        offset += block_length(b) + (block_ends_line(b) ? 1 : 0);
    return offset;
}

QByteArray LogStore::block_bytes(qint64 block) const
{
    return stored(block_start(block), block_size(block));
}

QString LogStore::block_text(qint64 block) const
{
    return QString::fromUtf8(block_bytes(block));
}

void LogStore::set_block(qint64 block, int size, int length)
{
    std::uint32_t& meta = meta_[size_t(block)];
    meta = (meta & ends_line_bit) | std::uint32_t(size) | (std::uint32_t(length) << length_shift);
}

void LogStore::push_block()
{
    const qint64 block = block_count();
    if (block % group_size == 0) {
        group_start_.push_back(block == 0 ? 0 : block_start(block - 1) + quint64(block_size(block - 1)));
        group_offset_.push_back(block == 0 ? 0
                                           : block_offset(block - 1) + block_length(block - 1)
                                                 + (block_ends_line(block - 1) ? 1 : 0));
    }
    meta_.push_back(0);
}

void LogStore::append_bytes(const char* bytes, qsizetype size)
{
    const char* const end = bytes + size;
    while (bytes < end) {
        const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', size_t(end - bytes)));
        const char* piece_end = newline ? newline : end;
        while (bytes < piece_end) {
            const qint64 last = block_count() - 1;
            const int room = block_limit - block_size(last);
            const int n = int(std::min<qsizetype>(room, piece_end - bytes));
            // The count of UTF-16 units is right once the block holds whole
            // characters: a lead byte counts for its character.
            set_block(last, block_size(last) + n, block_length(last) + utf16_units(bytes, n));
            store(bytes, n);
            bytes += n;
            if (bytes == piece_end)
                break;
            // The line goes on past the limit: cut the full block after a
            // space near its end, else between two characters, and go on in
            // a new block that starts with what follows the cut.
            const QByteArray tail = stored(block_start(last) + quint64(block_limit - space_search), space_search);
            int cut = int(tail.lastIndexOf(' ')) + 1;
            if (cut == 0) {
                cut = space_search;
                if (is_continuation(bytes[0])) {
                    // The next byte continues the last character: cut before it.
                    cut = space_search - 1;
                    while (cut > 0 && is_continuation(tail[cut]))
                        --cut;
                }
            }
            const int carried = space_search - cut;
            const int carried_units = utf16_units(tail.constData() + cut, carried);
            set_block(last, block_limit - carried, block_length(last) - carried_units);
            push_block();
            set_block(last + 1, carried, carried_units);
        }
        if (newline) {
            meta_[size_t(block_count() - 1)] |= ends_line_bit;
            push_block();
            bytes = newline + 1;
        }
    }
}

qint64 LogStore::append(const QString& text)
{
    const qint64 first_changed = block_count() - 1;
    if (text.isEmpty())
        return first_changed;
    const QByteArray bytes = text.toUtf8();
    append_bytes(bytes.constData(), bytes.size());
    // Counted from what was stored, so that a lone surrogate (stored as a
    // replacement character) keeps offsets and text() in step.
    length_ = block_offset(block_count() - 1) + block_length(block_count() - 1);
    return first_changed;
}

QString LogStore::text() const
{
    return text(0, length_);
}

LogStore::Place LogStore::place_of(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, length_);
    const auto group_it = std::upper_bound(group_offset_.begin(), group_offset_.end(), offset) - 1;
    qint64 block = (group_it - group_offset_.begin()) * group_size;
    qint64 start = *group_it;
    for (;; ++block) {
        const qint64 span = block_length(block) + (block_ends_line(block) ? 1 : 0);
        if (offset < start + span || block + 1 == block_count())
            return {block, int(offset - start)};
        start += span;
    }
}

QString LogStore::text(qint64 from, qint64 to) const
{
    from = std::clamp<qint64>(from, 0, length_);
    to = std::clamp<qint64>(to, from, length_);
    if (from == to)
        return {};
    const Place first = place_of(from);
    const Place last = place_of(to);
    // Bytes of the whole blocks, decoded once; then the ends are trimmed in
    // UTF-16 units.
    quint64 start = block_start(first.block);
    QByteArray bytes;
    bytes.reserve(qsizetype(block_start(last.block) - start) + block_size(last.block) + (last.block - first.block));
    for (qint64 b = first.block; b <= last.block; ++b) {
        const int size = block_size(b);
        bytes += stored(start, size);
        start += quint64(size);
        if (b != last.block && block_ends_line(b))
            bytes += '\n';
    }
    QString text = QString::fromUtf8(bytes);
    const qint64 span = to - from;
    return text.mid(first.offset, span);
}
