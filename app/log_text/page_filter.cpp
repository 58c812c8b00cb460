/*
 * Builds a Bloom filter from the case-folded trigrams of a page and asks such filters whether a
 * search text can match. build() walks the UTF-8 once with a window of two characters, seeded from
 * the text before the page, gathers the distinct trigrams, then sizes the filter by their count
 * and sets the bits. Building and asking agree only because both sides use trigram_hash() and
 * probe_bit(), so a change to either affects both. match_may_start_in() then runs a search text's
 * hashes, in order, over the filters of successive pages.
 */
#include "app/log_text/page_filter.h"

#include "app/log_search/text_matcher.h"
#include "app/log_text/utf8_text.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t ascii_trigram_space = std::size_t(1) << 21;

// Each step can be undone (a shift-xor or an odd multiplier), so different inputs give different
// results.
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Bit `probe` of the hash, in a filter of `bit_count` bits: double hashing.
std::size_t probe_bit(std::uint64_t hash, std::uint32_t probe, std::size_t bit_count)
{
    const auto first = std::uint32_t(hash);
    // The low bit makes the step odd, so it is not zero and a hash's probes do not collapse onto
    // one value.
    const auto step = std::uint32_t(hash >> 32) | 1u;
    const std::uint32_t mixed = first + probe * step;
    // Scales a 32-bit value to the range below bit_count without a division: 0x80000000 with 640
    // bits gives bit 320.
    return std::size_t((std::uint64_t(mixed) * bit_count) >> 32);
}

// The last (up to) two characters of `tail` after its last line break,
// folded, the later one in window[1]; returns how many.
int seed_window(std::string_view tail, char32_t window[2])
{
    auto at = reinterpret_cast<const unsigned char*>(tail.data());
    const auto end = at + tail.size();
    // Skips the rest of a character that was cut at the tail's start.
    while (at < end && (*at & 0xC0) == 0x80)
        ++at;
    int count = 0;
    while (at < end) {
        char32_t c;
        int size = read_utf8_character(at, end, c);
        // A byte that does not decode counts as one replacement character, just as in build(), so
        // trigrams agree across the cut.
        if (size == 0) {
            c = replacement_character;
            size = 1;
        }
        at += size;
        if (c == '\n') {
            count = 0;
            continue;
        }
        // After a line break window[0] may be a leftover: "ab\nc" returns 1 with 'c' in window[1]
        // and 'b' in window[0]. The caller must go by the count.
        window[0] = window[1];
        window[1] = fold_case(c);
        count = std::min(count + 1, 2);
    }
    return count;
}

}  // namespace

PageFilter::PageFilter(std::vector<std::uint64_t> bits, std::uint32_t probes) : bits_(std::move(bits)), probes_(probes)
{
}

bool PageFilter::may_hold(std::uint64_t hash) const
{
    const std::size_t count = bit_count();
    for (std::uint32_t probe = 0; probe < probes_; ++probe) {
        const std::size_t bit = probe_bit(hash, probe, count);
        // One clear bit proves the trigram absent; all bits set may also come from other trigrams.
        if (!(bits_[bit / 64] >> (bit % 64) & 1))
            return false;
    }
    return true;
}

std::size_t PageFilter::memory_size() const
{
    return sizeof(PageFilter) + bits_.capacity() * sizeof(std::uint64_t);
}

std::uint64_t trigram_hash(char32_t first, char32_t second, char32_t third)
{
    // A Unicode code point fits in 21 bits, so the three do not overlap and each trigram has a
    // hash of its own. Counting distinct hashes thus counts distinct trigrams.
    return mix(std::uint64_t(first) << 42 | std::uint64_t(second) << 21 | std::uint64_t(third));
}

std::vector<std::uint64_t> trigram_hashes(const TextMatcher& matcher)
{
    std::vector<std::uint64_t> hashes;
    const auto& folded = matcher.folded();
    if (matcher.finds_nothing())
        return hashes;
    // Adding to i rather than subtracting from the size keeps short texts from wrapping around.
    // "error" gives three hashes: err, rro, ror.
    for (std::size_t i = 0; i + 2 < folded.size(); ++i)
        hashes.push_back(trigram_hash(folded[i], folded[i + 1], folded[i + 2]));
    return hashes;
}

// The table takes 2^21 bits, or 256 KiB, which is why a builder is worth keeping between pages.
PageFilterBuilder::PageFilterBuilder(FilterBudget budget)
    : budget_(budget), ascii_seen_(ascii_trigram_space / 64, 0)
{
}

PageFilterBuilder::~PageFilterBuilder() = default;

std::shared_ptr<const PageFilter> PageFilterBuilder::build(std::string_view page_utf8, std::string_view previous_tail)
{
    // With the default budget, 65536 bytes of text allow 1024 bytes of filter, so 8192 bits and at
    // most 2048 trigrams. Below 4096 bytes the floor of 64 bytes applies.
    const double budget_bytes = std::max(64.0, double(page_utf8.size()) * budget_.bytes_per_byte);
    const auto budget_bits = std::size_t(budget_bytes * 8);
    // Beyond this many distinct trigrams no filter is kept: stop counting there.
    const auto most_trigrams = std::size_t(double(budget_bits) / budget_.least_bits_per_trigram);

    char32_t window[2] = {0, 0};
    int held = seed_window(previous_tail, window);
    char32_t a = window[0], b = window[1];

    bool too_many = false;
    auto note = [&](char32_t c) {
        // Until two characters are held there is no trigram yet, and any leftover in `a` is pushed
        // out here.
        if (held < 2) {
            a = b;
            b = c;
            ++held;
            return;
        }
        if (a < 0x80 && b < 0x80 && c < 0x80) {
            // Seven bits for each character give every ASCII trigram its own bit, so the list gets
            // each one once without sorting.
            const std::uint32_t index = a << 14 | b << 7 | c;
            std::uint64_t& word = ascii_seen_[index / 64];
            const std::uint64_t bit = std::uint64_t(1) << (index % 64);
            if (!(word & bit)) {
                word |= bit;
                ascii_trigrams_.push_back(index);
            }
        } else {
            other_trigrams_.push_back(trigram_hash(a, b, c));
        }
        a = b;
        b = c;
    };

    auto at = reinterpret_cast<const unsigned char*>(page_utf8.data());
    const auto end = at + page_utf8.size();
    std::size_t next_check = 1 << 16;
    while (at < end) {
        const std::size_t done = std::size_t(at - reinterpret_cast<const unsigned char*>(page_utf8.data()));
        if (done >= next_check) {
            next_check = done + (1 << 16);
            // This list holds repeats, which must go before the comparison; otherwise a few
            // trigrams repeated often would look like too many.
            if (other_trigrams_.size() > most_trigrams) {
                std::sort(other_trigrams_.begin(), other_trigrams_.end());
                other_trigrams_.erase(std::unique(other_trigrams_.begin(), other_trigrams_.end()), other_trigrams_.end());
            }
            if (ascii_trigrams_.size() + other_trigrams_.size() > most_trigrams) {
                too_many = true;
                break;
            }
        }
        char32_t c;
        int size = 1;
        if (*at < 0x80) {
            c = fold_case(*at);
        } else {
            size = read_utf8_character(at, end, c);
            if (size == 0) {
                c = replacement_character;
                size = 1;
            }
            c = fold_case(c);
        }
        at += size;
        // Emptying the window keeps trigrams from spanning two lines.
        if (c == '\n')
            held = 0;
        else
            note(c);
    }

    std::sort(other_trigrams_.begin(), other_trigrams_.end());
    other_trigrams_.erase(std::unique(other_trigrams_.begin(), other_trigrams_.end()), other_trigrams_.end());
    const std::size_t count = ascii_trigrams_.size() + other_trigrams_.size();
    // After an early stop this covers only the part of the page that was read.
    last_count_ = count;
    too_many = too_many || count > most_trigrams;

    std::shared_ptr<const PageFilter> filter;
    if (!too_many) {
        // With 8192 bits allowed, 1000 trigrams get 8000 bits (125 words) and 6 probes; 2000 would
        // want 16000, are cut to 8192 and get 3 probes.
        const double wanted_bits = std::max(64.0, double(count) * budget_.bits_per_trigram);
        const std::size_t words = std::max<std::size_t>(1, std::size_t(std::min(wanted_bits, double(budget_bits))) / 64);
        const std::size_t bit_count = words * 64;
        const double bits_per_trigram = count == 0 ? budget_.bits_per_trigram : double(bit_count) / double(count);
        // Tested again because rounding down to whole words can lose bits: a budget of 8190
        // becomes 8128, which is under 4 each for 2040 trigrams.
        if (bits_per_trigram >= budget_.least_bits_per_trigram) {
            const auto probes = std::uint32_t(std::clamp(std::lround(bits_per_trigram * std::log(2.0)), 1L, 8L));
            std::vector<std::uint64_t> bits(words, 0);
            auto add = [&](std::uint64_t hash) {
                for (std::uint32_t probe = 0; probe < probes; ++probe) {
                    const std::size_t bit = probe_bit(hash, probe, bit_count);
                    bits[bit / 64] |= std::uint64_t(1) << (bit % 64);
                }
            };
            // Unpacked and hashed like the others, so that may_hold() needs no separate path for
            // ASCII.
            for (std::uint32_t index : ascii_trigrams_)
                add(trigram_hash(index >> 14, index >> 7 & 0x7F, index & 0x7F));
            for (std::uint64_t hash : other_trigrams_)
                add(hash);
            filter = std::make_shared<const PageFilter>(std::move(bits), probes);
        }
    }

    // Runs after an early stop too, as bits left set would hide those trigrams from the next page.
    // Only touched words are cleared, and the list naming them must be emptied afterwards.
    for (std::uint32_t index : ascii_trigrams_)
        ascii_seen_[index / 64] = 0;
    ascii_trigrams_.clear();
    other_trigrams_.clear();
    return filter;
}

std::shared_ptr<const PageFilter> build_page_filter(std::string_view page_utf8, std::string_view previous_tail,
                                                    FilterBudget budget)
{
    PageFilterBuilder builder(budget);
    return builder.build(page_utf8, previous_tail);
}

bool match_may_start_in(std::span<const std::uint64_t> trigrams, std::span<const PageFilter* const> pages)
{
    std::size_t page = 0;
    for (std::uint64_t hash : trigrams) {
        // Taking the earliest page that admits a trigram leaves the most pages for the rest. A
        // null filter can refuse nothing, so the walk stays there. An empty trigram list gives
        // true.
        while (page < pages.size() && pages[page] && !pages[page]->may_hold(hash))
            ++page;
        if (page == pages.size())
            return false;
    }
    return true;
}
