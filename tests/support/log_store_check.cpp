#include "support/log_store_check.h"

#include <QList>

#include <algorithm>
#include <vector>

int ChunkSource::below(int bound)
{
    int value = byte();
    if (bound > 256)
        value |= byte() << 8;
    return bound > 0 ? value % bound : 0;
}

std::uint8_t SeededSource::byte()
{
    // splitmix64, one byte per step: plenty for tests.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return std::uint8_t((z ^ (z >> 31)) >> 56);
}

namespace {

constexpr int limit = LogStore::block_limit;

// A piece of text of one of the kinds that the storage finds hard.
QString next_piece(ChunkSource& source)
{
    static const char* const characters[] = {"é", "ç", "中", "🔍", "🇫🇷", "\u00a0", "\t", "\x1b[0m", "°", "x", " "};
    constexpr int character_count = int(sizeof characters / sizeof *characters);
    // Long pieces (cases 5 to 7) one time in eight: enough for long lines,
    // few enough that a comparison stays cheap.
    switch (source.below(24)) {
    case 0: {
        // A word, and sometimes a space after it.
        QString word;
        for (int n = source.below(12); n >= 0; --n)
            word += QChar(u'a' + source.below(26));
        return source.below(2) ? word + QChar(u' ') : word;
    }
    case 1: {
        static const char* const breaks[] = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
        return QString::fromUtf8(breaks[source.below(5)]);
    }
    case 2:
        return QString::fromUtf8(characters[source.below(character_count)]);
    case 3:
        // A lone surrogate, high or low.
        return QString(QChar(char16_t((source.below(2) ? 0xD800 : 0xDC00) + source.below(1024))));
    case 4: {
        // UTF-8 as the board sent it, decoded on its own: a character cut in
        // the middle, or stray bytes.
        const QByteArray whole = QByteArray(characters[source.below(character_count)]) + characters[source.below(4)];
        QByteArray bytes = whole.left(source.below(int(whole.size()) + 1));
        for (int n = source.below(3); n > 0; --n)
            bytes += char(source.byte());
        return QString::fromUtf8(bytes);
    }
    case 5: {
        // A run of one character past a block or two: cuts without a space,
        // between multi-byte characters.
        const QString unit = QString::fromUtf8(characters[source.below(character_count)]);
        return unit.repeated(source.below(2 * limit) + 1);
    }
    case 6:
        // Words without a break, over several blocks.
        return QString("mot%1 ").arg(source.below(1000)).repeated(source.below(limit / 4) + 1);
    case 7: {
        // A line that reaches a block's limit give or take a few bytes, then
        // a space, a multi-byte character or a break right there.
        QString line(limit - 8 + source.below(16), QChar(u'a' + source.below(3)));
        return line + QString::fromUtf8(characters[source.below(character_count)]) + (source.below(2) ? "\n" : "");
    }
    case 8:
        return QString("t=%1 ms T=21.%2 °C état=OK\n").arg(source.below(60000)).arg(source.below(100), 2, 10, QChar('0'));
    case 9:
        return QString(QChar(u'\0'));
    case 10:
        return {};
    default: {
        static const char* const short_pieces[] = {"ok ", "\n", "é", "\r\n", "🔍", " ", "ERREUR\n"};
        return QString::fromUtf8(short_pieces[source.below(7)]);
    }
    }
}

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

struct ExpectedBlock {
    qint64 byte;
    qint64 offset;
    QByteArray bytes;
    int length;
    bool ends_line;
};

// The blocks of the whole text, line by line: a line longer than the limit
// loses its first `limit` bytes, cut after their last space among the last
// 256, else before the character that goes on past them, until what is left
// fits.
std::vector<ExpectedBlock> expected_blocks(const QByteArray& utf8)
{
    std::vector<ExpectedBlock> blocks;
    qint64 byte = 0, offset = 0;
    const auto add = [&](const QByteArray& bytes, bool ends_line) {
        const int length = int(QString::fromUtf8(bytes).size());
        blocks.push_back({byte, offset, bytes, length, ends_line});
        byte += bytes.size() + (ends_line ? 1 : 0);
        offset += length + (ends_line ? 1 : 0);
    };
    const QList<QByteArray> lines = utf8.split('\n');
    for (qsizetype l = 0; l < lines.size(); ++l) {
        QByteArray rest = lines[l];
        while (rest.size() > limit) {
            qsizetype keep = limit;
            const qsizetype space = rest.lastIndexOf(' ', limit - 1);
            if (space >= limit - 256)
                keep = space + 1;
            else
                while (is_continuation(rest[keep]))
                    --keep;
            add(rest.left(keep), false);
            rest = rest.mid(keep);
        }
        add(rest, l + 1 < lines.size());
    }
    return blocks;
}

// About evenly in [0, count).
qint64 pick(ChunkSource& source, qint64 count)
{
    return qint64(source.below(65536)) * count / 65536;
}

QString describe(const LogStore::Place& place)
{
    return QString("{%1, %2}").arg(place.block).arg(place.offset);
}

// Where two texts first differ.
QString first_difference(const QString& what, const QString& got, const QString& expected)
{
    qsizetype at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return QString("%1: %2 units where %3 are expected, first difference at %4")
        .arg(what)
        .arg(got.size())
        .arg(expected.size())
        .arg(at);
}

} // namespace

QString next_chunk(ChunkSource& source)
{
    QString chunk;
    for (int n = source.below(4); n >= 0; --n)
        chunk += next_piece(source);
    return chunk;
}

void LogStoreCheck::append(const QString& chunk)
{
    store_.append(chunk);
    // What the store keeps: Qt's UTF-8 of the chunk, in which a lone
    // surrogate is a '?'.
    expected_ += QString::fromUtf8(chunk.toUtf8());
}

QString LogStoreCheck::differences(ChunkSource& source, int samples) const
{
    const LogStore& s = store_;
    const QByteArray utf8 = expected_.toUtf8();
    if (s.length() != expected_.size())
        return QString("length() %1, expected %2").arg(s.length()).arg(expected_.size());
    if (const QString text = s.text(); text != expected_)
        return first_difference("text()", text, expected_);
    if (s.utf8_size() != quint64(utf8.size()) || s.byte_size() != quint64(utf8.size() - utf8.count('\n')))
        return QString("utf8_size() %1, byte_size() %2 for %3 bytes").arg(s.utf8_size()).arg(s.byte_size()).arg(utf8.size());

    // Pages: their texts joined are the text's UTF-8, each starts where the
    // one before ends, and each starts with a block.
    const std::vector<ExpectedBlock> blocks = expected_blocks(utf8);
    const LogStore::Snapshot snapshot = s.snapshot();
    if (qint64(snapshot.pages.size()) + 1 != s.page_count())
        return QString("snapshot of %1 pages, page_count() %2").arg(snapshot.pages.size()).arg(s.page_count());
    QByteArray joined;
    PageSpan next;
    for (qint64 page = 0; page < s.page_count(); ++page) {
        const bool tail = page == qint64(snapshot.pages.size());
        const PageSpan span = tail ? snapshot.tail_span : snapshot.pages[std::size_t(page)]->span;
        const QString where = QString("page %1 of %2").arg(page).arg(s.page_count());
        const PageSpan listed = s.page_span(page);
        if (span.first_block != next.first_block || span.first_offset != next.first_offset
            || span.first_byte != next.first_byte || listed.first_block != span.first_block
            || listed.block_count != span.block_count || listed.size != span.size || listed.length != span.length)
            return where + ": its span does not follow the page before";
        if (span.first_block >= qint64(blocks.size()) || blocks[std::size_t(span.first_block)].byte != qint64(span.first_byte)
            || blocks[std::size_t(span.first_block)].offset != span.first_offset)
            return where + ": does not start with a block";
        if (s.page_of_block(span.first_block) != page || s.page_of_block(span.first_block + span.block_count - 1) != page)
            return where + ": page_of_block() does not find it";
        const std::string text = tail ? snapshot.tail : *snapshot.pages[std::size_t(page)]->text();
        if (text.size() != span.size)
            return where + QString(": text of %1 bytes, span of %2").arg(text.size()).arg(span.size);
        if (!tail && span.size == 0)
            return where + ": sealed while empty";
        joined.append(text.data(), qsizetype(text.size()));
        next = {span.first_block + span.block_count, 0, span.first_offset + span.length, 0, span.first_byte + span.size, 0};
    }
    if (joined != utf8)
        return QString("pages joined: %1 bytes, not the text's %2").arg(joined.size()).arg(utf8.size());

    // Blocks, in an order that jumps between pages.
    if (s.block_count() != qint64(blocks.size()))
        return QString("block_count() %1, expected %2").arg(s.block_count()).arg(blocks.size());
    std::vector<qint64> to_check;
    if (blocks.size() <= std::size_t(samples)) {
        for (qint64 b = 0; b < qint64(blocks.size()); ++b)
            to_check.push_back(b);
        for (std::size_t i = to_check.size(); i > 1; --i)
            std::swap(to_check[i - 1], to_check[std::size_t(source.below(int(i)))]);
    } else {
        for (int n = 0; n < samples; ++n)
            to_check.push_back(pick(source, qint64(blocks.size())));
        to_check.push_back(qint64(blocks.size()) - 1);
    }
    for (qint64 b : to_check) {
        const ExpectedBlock& e = blocks[std::size_t(b)];
        if (s.block_size(b) != e.bytes.size() || s.block_length(b) != e.length || s.block_ends_line(b) != e.ends_line
            || s.block_offset(b) != e.offset || s.block_start(b) != quint64(e.byte) || s.block_bytes(b) != e.bytes
            || s.block_text(b) != QString::fromUtf8(e.bytes))
            return QString("block %1 of %2: size %3 (expected %4), length %5 (%6), ends line %7 (%8), offset %9 (%10)")
                .arg(b)
                .arg(blocks.size())
                .arg(s.block_size(b))
                .arg(e.bytes.size())
                .arg(s.block_length(b))
                .arg(e.length)
                .arg(s.block_ends_line(b))
                .arg(e.ends_line)
                .arg(s.block_offset(b))
                .arg(e.offset);
    }
    const LogStore::Place end{qint64(blocks.size()) - 1, blocks.back().length};
    if (s.end() != end)
        return "end() is " + describe(s.end()) + ", expected " + describe(end);

    // Offsets and places, both ways.
    const qint64 length = expected_.size();
    std::vector<qint64> offsets = {-3, 0, length, length + 7};
    if (length <= samples + 100) {
        for (qint64 at = 1; at < length; ++at)
            offsets.push_back(at);
    } else {
        for (int n = 0; n < samples; ++n)
            offsets.push_back(pick(source, length));
    }
    for (qint64 at : offsets) {
        const qint64 clamped = std::clamp<qint64>(at, 0, length);
        const auto after = std::upper_bound(blocks.begin(), blocks.end(), clamped,
                                            [](qint64 offset, const ExpectedBlock& b) { return offset < b.offset; });
        const LogStore::Place expected{after - blocks.begin() - 1, int(clamped - (after - 1)->offset)};
        const LogStore::Place place = s.place_of(at);
        if (place != expected)
            return QString("place_of(%1) is %2, expected %3").arg(at).arg(describe(place), describe(expected));
        if (s.offset_of(place) != clamped)
            return QString("offset_of(%1) is %2, expected %3").arg(describe(place)).arg(s.offset_of(place)).arg(clamped);
    }

    // Ranges, some past either end.
    for (int n = 0; n < 1 + samples / 8; ++n) {
        const qint64 from = pick(source, length + 20) - 10;
        const qint64 span = n % 3 == 0 ? pick(source, length + 20) : source.below(200);
        const QString got = s.text(from, from + span);
        const qint64 clamped = std::clamp<qint64>(from, 0, length);
        const QString expected = expected_.mid(clamped, std::clamp<qint64>(from + span, clamped, length) - clamped);
        if (got != expected)
            return first_difference(QString("text(%1, %2)").arg(from).arg(from + span), got, expected);
    }
    return {};
}
