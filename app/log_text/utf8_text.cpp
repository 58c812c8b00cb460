/*
 * Counts and locates UTF-16 offsets in UTF-8 bytes, and works out which lead bytes a search that
 * ignores case can meet. Offsets are reached in two stages: blocks of 16 bytes are counted at once
 * where SSE2 is there, then a plain loop finishes what is left. The search side inverts fold_case
 * once into a sorted table, which fold_variants looks up and reduces to lead bytes and sizes.
 */
#include "app/log_text/utf8_text.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NORVIKA_UTF8_SSE2 1
#endif

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// UTF-16 units counted by bytes: every byte that is not a continuation
// starts a character, and a lead of four bytes adds the second surrogate.
// The sum is additive, so a run may be cut anywhere.
std::int64_t units_of_bytes(const unsigned char* at, const unsigned char* end)
{
    std::int64_t units = 0;
    for (; at < end; ++at)
        units += (is_continuation(*at) ? 0 : 1) + (*at >= 0xF0 ? 1 : 0);
    return units;
}

#ifdef NORVIKA_UTF8_SSE2
// Units of the 16 bytes at `at`.
int units_of_block(const unsigned char* at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const unsigned high = unsigned(_mm_movemask_epi8(bytes));
    if (high == 0)
        return 16;
    // As signed bytes: continuations are -128..-65, leads of four bytes -16..-1.
    const unsigned continuations = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(-64), bytes)));
    // ASCII bytes are also greater than -17 as signed values, so the mask of high bytes takes them
    // out again.
    const unsigned four_byte_leads = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-17)))) & high;
    // Four characters of four bytes give 16 - 12 + 4 = 8 units, two for each.
    return 16 - std::popcount(continuations) + std::popcount(four_byte_leads);
}
#endif

// Every character whose folding differs from itself, keyed by its folding.
const std::vector<std::pair<char32_t, char32_t>>& unfoldings()
{
    // Built on the first call and kept, so the walk over the whole code range is paid once.
    static const std::vector<std::pair<char32_t, char32_t>> table = [] {
        std::vector<std::pair<char32_t, char32_t>> pairs;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // Surrogates have no UTF-8 form, so the walk jumps over them.
            if (c == 0xD800)
                c = 0xE000;
            const char32_t folded = fold_case(c);
            if (folded != c)
                pairs.emplace_back(folded, c);
        }
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }();
    return table;
}

int utf8_size(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

unsigned char utf8_lead(char32_t c)
{
    switch (utf8_size(c)) {
    case 1: return static_cast<unsigned char>(c);
    case 2: return static_cast<unsigned char>(0xC0 | (c >> 6));
    case 3: return static_cast<unsigned char>(0xE0 | (c >> 12));
    default: return static_cast<unsigned char>(0xF0 | (c >> 18));
    }
}

}  // namespace

std::int64_t utf16_length_of_utf8(std::string_view text)
{
    auto at = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = at + text.size();
    std::int64_t units = 0;
#ifdef NORVIKA_UTF8_SSE2
    for (; end - at >= 16; at += 16)
        units += units_of_block(at);
#endif
    return units + units_of_bytes(at, end);
}

std::size_t utf8_position_of_utf16(std::string_view text, std::int64_t units)
{
    const auto begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = begin + text.size();
    auto at = begin;
    std::int64_t counted = 0;
#ifdef NORVIKA_UTF8_SSE2
    // Whole blocks that end between two characters and before the target.
    while (end - at > 16) {
        const int block = units_of_block(at);
        // at[16] can be read because the loop asks for more than 16 bytes. A target inside this
        // block is left to the loop below.
        if (counted + block > units || is_continuation(at[16]))
            break;
        counted += block;
        at += 16;
    }
#endif
    while (at < end && counted < units) {
        char32_t c;
        int size = read_utf8_character(at, end, c);
        // A character cut off by the end takes all the bytes left and counts as one unit, which
        // ends the loop.
        if (size == 0)
            size = int(end - at);
        const int width = size == 4 ? 2 : 1;
        if (counted + width > units)
            break;
        counted += width;
        at += size;
    }
    return std::size_t(at - begin);
}

FoldVariants fold_variants(char32_t folded)
{
    std::vector<char32_t> variants{folded};
    const auto& table = unfoldings();
    // The comparison looks at the folding alone, so the 0 in the key plays no part.
    const auto range = std::equal_range(table.begin(), table.end(), std::pair<char32_t, char32_t>(folded, 0),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = range.first; it != range.second; ++it)
        variants.push_back(it->second);

    FoldVariants result;
    result.common_size = utf8_size(folded);
    for (char32_t variant : variants) {
        const int size = utf8_size(variant);
        // Once 0 it stays 0, as no size equals it. For 'k' the variants are 'k', 'K' and the
        // Kelvin sign of three bytes: common size 0, largest size 3, leads 0x6B, 0x4B and 0xE2.
        if (size != result.common_size)
            result.common_size = 0;
        result.largest_size = std::max(result.largest_size, size);
        const unsigned char lead = utf8_lead(variant);
        if (std::find(result.leads.begin(), result.leads.end(), lead) == result.leads.end())
            result.leads.push_back(lead);
    }
    return result;
}
