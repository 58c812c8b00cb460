#pragma once
// The text of the response log, without any widget: what was appended, kept
// as UTF-8 in large pages that never move, cut into blocks. A block is a line
// (the text between two '\n', without it), or a piece of at most
// `block_limit` bytes of a longer line, cut after a space near the limit when
// there is one, else between two characters.
//
// Places in the text are UTF-16 offsets into text(), as Qt counts them. Per
// group of blocks the store keeps where its text starts, in bytes and in
// UTF-16 units, so that turning an offset into a block, or reading a range,
// costs the range and a search over the groups, never a walk of the log.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class LogStore {
public:
    // Longest block, in UTF-8 bytes: the unit of wrapping for a line without break.
    static constexpr int block_limit = 4096;
    // Blocks per group of the sums.
    static constexpr qint64 group_size = 64;

    // A place in the text: a block and a UTF-16 offset in its text. The offset
    // may equal the block's length: the end of the block, before its '\n'.
    struct Place {
        qint64 block = 0;
        int offset = 0;
        auto operator<=>(const Place&) const = default;
    };

    // The log always has a last block, empty at first.
    LogStore();

    // Adds `text` at the end, unchanged: a chunk without a line break
    // continues the last line. Returns the first block that changed (the
    // blocks from there to the end are new or grew, or shrank by a cut).
    qint64 append(const QString& text);

    // Length of text() in UTF-16 code units, without building it.
    qint64 length() const { return length_; }
    // Bytes of UTF-8 kept, line breaks not counted.
    quint64 byte_size() const { return stored_size_; }
    // The whole log.
    QString text() const;
    // text().mid(from, to - from), for offsets clamped to the log.
    QString text(qint64 from, qint64 to) const;

    qint64 block_count() const { return qint64(meta_.size()); }
    // Size in UTF-8 bytes, and length in UTF-16 units, of a block's text.
    int block_size(qint64 block) const { return int(meta_[size_t(block)] & size_mask); }
    int block_length(qint64 block) const { return int((meta_[size_t(block)] >> length_shift) & size_mask); }
    bool block_ends_line(qint64 block) const { return meta_[size_t(block)] & ends_line_bit; }
    QByteArray block_bytes(qint64 block) const;
    QString block_text(qint64 block) const;
    // Where a block's text starts in storage, and its offset in text().
    quint64 block_start(qint64 block) const;
    qint64 block_offset(qint64 block) const;

    // The place of a text() offset (clamped to the log). An offset on a '\n'
    // is the end of the block that the '\n' ends; an offset between two
    // blocks of a long line is the start of the second.
    Place place_of(qint64 offset) const;
    qint64 offset_of(Place place) const { return block_offset(place.block) + place.offset; }
    // The end of the log.
    Place end() const { return {block_count() - 1, block_length(block_count() - 1)}; }

private:
    static constexpr std::uint32_t size_mask = 0x1FFF;
    static constexpr std::uint32_t ends_line_bit = 1u << 13;
    static constexpr int length_shift = 14;

    void store(const char* bytes, qsizetype size);
    QByteArray stored(quint64 start, int size) const;
    void push_block();
    void set_block(qint64 block, int size, int length);
    void append_bytes(const char* bytes, qsizetype size);

    std::vector<std::unique_ptr<char[]>> pages_;
    quint64 stored_size_ = 0;
    qint64 length_ = 0;
    // Per block: size in bytes (13 bits), ends-line flag, length in UTF-16 units (13 bits).
    std::vector<std::uint32_t> meta_;
    // Per group: where its text starts in storage, and in text().
    std::vector<quint64> group_start_;
    std::vector<qint64> group_offset_;
};
