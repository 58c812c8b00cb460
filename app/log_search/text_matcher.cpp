#include "app/log_search/text_matcher.h"

#include "app/log_search/utf8_text.h"

#include <QList>

#include <algorithm>
#include <bit>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NORVIKA_MATCHER_SSE2 1
#endif

namespace {

bool is_ascii_letter(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// At most three tests that every byte of `leads` passes; others may pass
// too, the check that follows sorts them out.
TextMatcher::ByteTests tests_for(const std::vector<unsigned char>& leads)
{
    TextMatcher::ByteTests tests;
    std::vector<unsigned char> others;
    std::vector<unsigned char> ascii;
    for (unsigned char lead : leads)
        (lead < 0x80 ? ascii : others).push_back(lead);
    std::vector<TextMatcher::ByteTest> list;
    for (unsigned char lead : ascii) {
        if (is_ascii_letter(lead)) {
            // Both cases of a letter in one test: they differ by 0x20 only.
            const TextMatcher::ByteTest both{0xDF, static_cast<unsigned char>(lead & 0xDF)};
            if (std::none_of(list.begin(), list.end(), [&](auto t) { return t.mask == both.mask && t.value == both.value; }))
                list.push_back(both);
        } else {
            list.push_back({0xFF, lead});
        }
    }
    if (list.size() + others.size() <= 3) {
        for (unsigned char lead : others)
            list.push_back({0xFF, lead});
    } else if (!others.empty()) {
        list.push_back({0xC0, 0xC0});  // any lead of a multi-byte character
    }
    if (list.size() > 3)
        list = {{0x00, 0x00}};  // every byte: never seen with real foldings
    for (const auto& test : list)
        tests.tests[tests.count++] = test;
    return tests;
}

#ifdef NORVIKA_MATCHER_SSE2
template <int Count>
__m128i passing(__m128i bytes, const TextMatcher::ByteTests& tests)
{
    __m128i hit = _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(char(tests.tests[0].mask))),
                                 _mm_set1_epi8(char(tests.tests[0].value)));
    for (int i = 1; i < Count; ++i)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(char(tests.tests[i].mask))),
                                               _mm_set1_epi8(char(tests.tests[i].value))));
    return hit;
}
#endif

}  // namespace

bool TextMatcher::ByteTests::passes(unsigned char byte) const
{
    for (int i = 0; i < count; ++i)
        if ((byte & tests[i].mask) == tests[i].value)
            return true;
    return false;
}

TextMatcher::TextMatcher(QStringView text)
{
    const QList<uint> characters = text.toUcs4();
    for (uint c : characters) {
        if (c == '\n')
            return;  // finds nothing
        folded_.push_back(fold_case(char32_t(c)));
    }
    if (folded_.empty())
        return;
    finds_nothing_ = false;

    std::vector<FoldVariants> variants;
    for (char32_t c : folded_) {
        variants.push_back(fold_variants(c));
        longest_match_ += variants.back().largest_size;
    }
    first_ = tests_for(variants[0].leads);
    if (folded_.size() >= 2 && variants[0].common_size != 0) {
        second_at_ = variants[0].common_size;
        second_ = tests_for(variants[1].leads);
    }
    for (int byte = 0; byte < 256; ++byte) {
        first_passes_[byte] = first_.passes(static_cast<unsigned char>(byte));
        second_passes_[byte] = second_at_ == 0 || second_.passes(static_cast<unsigned char>(byte));
    }
}

TextMatcher::Verdict TextMatcher::match_at(std::string_view text, std::size_t at, std::size_t* end) const
{
    const auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* p = bytes + at;
    const unsigned char* const stop = bytes + text.size();
    for (char32_t wanted : folded_) {
        if (p >= stop)
            return Verdict::needs_more;
        if (*p < 0x80) {
            if (fold_case(*p) != wanted)
                return Verdict::no_match;
            ++p;
            continue;
        }
        char32_t c;
        const int size = read_utf8_character(p, stop, c);
        if (size == 0)
            return Verdict::needs_more;
        if (fold_case(c) != wanted)
            return Verdict::no_match;
        p += size;
    }
    *end = std::size_t(p - bytes);
    return Verdict::match;
}

template <int First, int Second>
std::size_t TextMatcher::next_candidate(const unsigned char* bytes, std::size_t size, std::size_t at,
                                        std::size_t limit) const
{
#ifdef NORVIKA_MATCHER_SSE2
    const std::size_t reach = 32 + (Second > 0 ? std::size_t(second_at_) : 0);
    while (at < limit && size - at >= reach) {
        auto block = [&](std::size_t from) {
            __m128i hit = passing<First>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from)), first_);
            if constexpr (Second > 0)
                hit = _mm_and_si128(hit, passing<Second>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                             bytes + from + std::size_t(second_at_))),
                                                         second_));
            return unsigned(_mm_movemask_epi8(hit));
        };
        const unsigned mask = block(at) | block(at + 16) << 16;
        if (mask != 0)
            return std::min(at + std::size_t(std::countr_zero(mask)), limit);
        at += 32;
    }
#endif
    for (; at < limit; ++at) {
        if (!first_passes_[bytes[at]])
            continue;
        if (Second > 0 && at + std::size_t(second_at_) < size && !second_passes_[bytes[at + std::size_t(second_at_)]])
            continue;
        return at;
    }
    return limit;
}

template <int First, int Second>
TextMatcher::Stop TextMatcher::scan_with(std::string_view text, std::size_t from, std::size_t limit,
                                         const OnMatch& on_match) const
{
    const auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = from;
    while (at < limit) {
        const std::size_t candidate = next_candidate<First, Second>(bytes, text.size(), at, limit);
        if (candidate >= limit)
            break;
        std::size_t end = 0;
        switch (match_at(text, candidate, &end)) {
        case Verdict::match:
            if (!on_match(candidate, end))
                return {end, StopKind::stopped};
            at = end;
            break;
        case Verdict::no_match:
            at = candidate + 1;
            break;
        case Verdict::needs_more:
            return {candidate, StopKind::needs_more};
        }
    }
    return {std::max(at, limit), StopKind::limit};
}

TextMatcher::Stop TextMatcher::scan(std::string_view text, std::size_t from, std::size_t limit,
                                    const OnMatch& on_match) const
{
    limit = std::min(limit, text.size());
    if (finds_nothing_ || from >= limit)
        return {std::max(from, limit), StopKind::limit};
    // One loop per count of tests, so that the compiler unrolls each.
    const int second = second_at_ == 0 ? 0 : second_.count;
    switch (first_.count * 4 + second) {
    case 4: return scan_with<1, 0>(text, from, limit, on_match);
    case 5: return scan_with<1, 1>(text, from, limit, on_match);
    case 6: return scan_with<1, 2>(text, from, limit, on_match);
    case 7: return scan_with<1, 3>(text, from, limit, on_match);
    case 8: return scan_with<2, 0>(text, from, limit, on_match);
    case 9: return scan_with<2, 1>(text, from, limit, on_match);
    case 10: return scan_with<2, 2>(text, from, limit, on_match);
    case 11: return scan_with<2, 3>(text, from, limit, on_match);
    case 12: return scan_with<3, 0>(text, from, limit, on_match);
    case 13: return scan_with<3, 1>(text, from, limit, on_match);
    case 14: return scan_with<3, 2>(text, from, limit, on_match);
    default: return scan_with<3, 3>(text, from, limit, on_match);
    }
}

bool TextMatcher::may_continue_into(std::string_view head) const
{
    const int n = length();
    for (int k = 1; k < n; ++k) {
        // Does `head` start with the last k characters?
        const auto bytes = reinterpret_cast<const unsigned char*>(head.data());
        const unsigned char* p = bytes;
        const unsigned char* const stop = bytes + head.size();
        bool same = true;
        for (int j = n - k; j < n && same; ++j) {
            char32_t c;
            const int size = p < stop ? read_utf8_character(p, stop, c) : 0;
            if (size == 0)
                return true;  // too short to tell
            same = fold_case(c) == folded_[size_t(j)];
            p += size;
        }
        if (same)
            return true;
    }
    return false;
}
