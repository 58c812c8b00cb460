#pragma once
// Endless texts for the log's long-haul figures, generated as they are read,
// never a stored text played again. Each is seeded and fixed: the same name
// gives the same stream on every run.
//
//   board    what a board that reports every 100 ms prints: a time stamp, a
//            temperature and a humidity that wander, four ADC readings, a
//            status word (not OK on 1 % of lines), now and then a message in
//            French
//   nobreak  the same readings with no line break between them, as a board
//            that prints with print() instead of println() sends them
//   random   printable characters (ASCII and a few accented letters), a line
//            break every 60 characters on average
//
// No Qt: the streams are UTF-8, so that a compressor and the storage see the
// same bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Corpus {
public:
    virtual ~Corpus() = default;
    // Appends the stream's next `bytes` bytes, or a few more: it ends after a
    // whole character.
    virtual void generate(std::string& out, std::size_t bytes) = 0;

    // The names above, in that order.
    static std::vector<std::string_view> names();
    // The stream of that name from its start, or null for an unknown name.
    static std::unique_ptr<Corpus> make(std::string_view name);
};

// A small, fast generator whose sequence does not depend on the standard
// library (std::normal_distribution does).
class CorpusRandom {
public:
    explicit CorpusRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, bound).
    std::uint32_t below(std::uint32_t bound) { return std::uint32_t((next() >> 32) * bound >> 32); }
    // Uniform in [low, high].
    int between(int low, int high) { return low + int(below(std::uint32_t(high - low + 1))); }
    // Standard normal.
    double gaussian();

private:
    std::uint64_t state_;
    double spare_ = 0;
    bool has_spare_ = false;
};
