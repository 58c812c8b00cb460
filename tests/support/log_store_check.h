#pragma once
// The log's storage against a plain string: the same chunks go to a LogStore
// and to a QString, and `differences` compares every byte, ranges, places and
// blocks of the one with what the other says they must be. The blocks are
// cut again from the whole string by a rule written here a second time, line
// by line, so that the store's incremental cutting is checked, not copied.
//
// The chunks come from a stream of bytes (`ChunkSource`): a seeded generator
// for the differential test, the fuzzer's input for the fuzz target. Either
// way they mix what the storage finds hard: lines longer than a block, runs
// without a break, spaces and multi-byte characters at a cut, UTF-8 cut in
// the middle of a character, lone surrogates, emoji, CR, NUL.
//
// Needs Qt Core only (the fuzz target is built without Qt Test).

#include "app/log_store/log_store.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

// Bytes that decide what to append and what to check.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    virtual std::uint8_t byte() = 0;
    // A number below `bound` (at most 65536), from one or two bytes.
    int below(int bound);
};

// The seeded generator's bytes.
class SeededSource : public ChunkSource {
public:
    explicit SeededSource(std::uint64_t seed) : state_(seed) {}
    std::uint8_t byte() override;

private:
    std::uint64_t state_;
};

// A chunk as a drain might append it.
QString next_chunk(ChunkSource& source);

class LogStoreCheck {
public:
    explicit LogStoreCheck(const LogStore::Setup& setup) : store_(setup) {}

    void append(const QString& chunk);
    // The first difference between the store and the string, in words; empty
    // when there is none. `source` picks the ranges, offsets and blocks
    // looked at beyond those always looked at, and their order, so that the
    // look-ups jump between pages; `samples` of each kind.
    QString differences(ChunkSource& source, int samples = 200) const;

    const LogStore& store() const { return store_; }
    const QString& expected() const { return expected_; }

private:
    LogStore store_;
    QString expected_;
};
