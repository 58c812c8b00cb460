/*
 * Turns a search text into folded characters plus a few cheap byte tests, then uses the tests to
 * pick candidate positions in UTF-8 text and match_at() to decide each one. The constructor
 * prepares everything, and the const methods only read it. scan() picks the scan_with() instance
 * made for the number of tests; that one goes through blocks of 32 bytes where SSE2 is there and
 * byte by byte for the rest. A test may let a wrong byte through but must never refuse a right
 * one, since a refused position is not looked at again.
 */
#include "app/log_search/text_matcher.h"

#include "app/log_text/utf8_text.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <bit>
#include <optional>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Both macros are asked for because MSVC defines only the second on x64. Without SSE2 the byte
// loop in scan_with() does the whole scan.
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
        // For "k" and "K", 0x6B and 0x4B both give 0x4B under the mask 0xDF, so one test serves
        // the two. Bit 7 stays in the mask, which keeps bytes of multi-byte characters out.
        if (is_ascii_letter(lead)) {
            // Both cases of a letter in one test: they differ by 0x20 only.
            const TextMatcher::ByteTest both{0xDF, static_cast<unsigned char>(lead & 0xDF)};
            if (std::none_of(list.begin(), list.end(), [&](auto t) { return t.mask == both.mask && t.value == both.value; }))
                list.push_back(both);
        } else {
            list.push_back({0xFF, lead});
        }
    }
    // Exact tests as long as they fit in the three places. With the Kelvin sign, "k" takes two:
    // one for both ASCII cases, one for the lead byte 0xE2.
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
// The tests as vectors, made once per scan rather than once per block.
template <int Count>
struct VectorTests {
    __m128i masks[Count];
    __m128i values[Count];

    explicit VectorTests(const TextMatcher::ByteTests& tests)
    {
        for (int i = 0; i < Count; ++i) {
            masks[i] = _mm_set1_epi8(char(tests.tests[i].mask));
            values[i] = _mm_set1_epi8(char(tests.tests[i].value));
        }
    }
    // Gives 0xFF in each byte that passes at least one test and 0 in the others, the vector form
    // of ByteTests::passes().
    __m128i passing(__m128i bytes) const
    {
        __m128i hit = _mm_cmpeq_epi8(_mm_and_si128(bytes, masks[0]), values[0]);
        for (int i = 1; i < Count; ++i)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_and_si128(bytes, masks[i]), values[i]));
        return hit;
    }
};
#endif

}  // namespace

bool TextMatcher::ByteTests::passes(unsigned char byte) const
{
    for (int i = 0; i < count; ++i)
        if ((byte & tests[i].mask) == tests[i].value)
            return true;
    return false;
}

// `finds_nothing_` starts out true, so both early returns leave it set, and scan() then never
// looks at the tests, which are not made yet.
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
    // The second byte test needs a fixed distance. "ab" gets one at distance 1; "kb" gets none, as
    // "k" may take one byte or three.
    if (folded_.size() >= 2 && variants[0].common_size != 0) {
        second_at_ = variants[0].common_size;
        second_ = tests_for(variants[1].leads);
    }
    for (int byte = 0; byte < 256; ++byte) {
        first_passes_[byte] = first_.passes(static_cast<unsigned char>(byte));
        second_passes_[byte] = second_at_ == 0 || second_.passes(static_cast<unsigned char>(byte));
    }
}

// Compares character by character, so a match may differ in bytes from the text typed. `*end` is
// written on a match only. A mismatch found before the text runs out is final; needs_more means
// that all read so far agreed.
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
        // The character itself is cut by the end of the text.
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
TextMatcher::Stop TextMatcher::scan_with(std::string_view text, std::size_t from, std::size_t limit,
                                         const OnMatch& on_match) const
{
    const auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // No match may start before `resume`: the end of the last one.
    std::size_t resume = from;
    std::optional<Stop> stop;
    // Checks a candidate; false when the scan ends there (`stop` says how).
    auto check = [&](std::size_t candidate) {
        // A block's candidates are collected before any is checked, so some may lie inside a match
        // just found. For "aa" in "aaaa", the match at 0 sets `resume` to 2 and the candidate at 1
        // is passed over.
        if (candidate < resume)
            return true;
        std::size_t end = 0;
        switch (match_at(text, candidate, &end)) {
        case Verdict::match:
            resume = end;
            if (!on_match(candidate, end)) {
                stop = Stop{end, StopKind::stopped};
                return false;
            }
            return true;
        case Verdict::no_match:
            return true;
        case Verdict::needs_more:
            // The scan cannot go on to later candidates: whether they count depends on whether
            // this one matches and covers them.
            stop = Stop{candidate, StopKind::needs_more};
            return false;
        }
        return true;
    };

    std::size_t at = from;
#ifdef NORVIKA_MATCHER_SSE2
    // 32 bytes at a time; every candidate of a block is checked before the next load.
    const std::size_t second_at = std::size_t(second_at_);
    // The last load starts at 16 + `second_at` and takes 16 bytes, so with a distance of 1 a block
    // needs 33 bytes left in the text.
    const std::size_t reach = 32 + (Second > 0 ? second_at : 0);
    const VectorTests<First> first_tests(first_);
    // An array of no elements is not allowed, so without a second test one unused entry is made.
    const VectorTests<(Second > 0 ? Second : 1)> second_tests(second_);
    auto block = [&](std::size_t start) {
        __m128i hit = first_tests.passing(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + start)));
        if constexpr (Second > 0)
            hit = _mm_and_si128(
                hit, second_tests.passing(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + start + second_at))));
        return unsigned(_mm_movemask_epi8(hit));
    };
    while (at < limit && size - at >= reach) {
        // Bit i stands for the byte at `at` + i. Taking the lowest bit first and then clearing it
        // keeps the matches in order: bits 2 and 4 give `at` + 2, then `at` + 4.
        unsigned mask = block(at) | block(at + 16) << 16;
        while (mask != 0) {
            const std::size_t candidate = at + std::size_t(std::countr_zero(mask));
            mask &= mask - 1;
            if (candidate >= limit)
                return {std::max(resume, limit), StopKind::limit};
            if (!check(candidate))
                return *stop;
        }
        at = std::max(at + 32, resume);
    }
#endif
    for (at = std::max(at, resume); at < limit; ++at) {
        if (!first_passes_[bytes[at]])
            continue;
        // Near the end the second byte may lie past the text; the candidate is then kept, so that
        // match_at() can answer needs_more.
        if (Second > 0 && at + std::size_t(second_at_) < size && !second_passes_[bytes[at + std::size_t(second_at_)]])
            continue;
        if (!check(at))
            return *stop;
        // One less than `resume`, as the loop adds one: after a match from 10 to 14, the next byte
        // looked at is 14.
        if (resume > at + 1)
            at = resume - 1;
    }
    return {std::max(resume, limit), StopKind::limit};
}

TextMatcher::Stop TextMatcher::scan(std::string_view text, std::size_t from, std::size_t limit,
                                    const OnMatch& on_match) const
{
    limit = std::min(limit, text.size());
    if (finds_nothing_ || from >= limit)
        return {std::max(from, limit), StopKind::limit};
    // One loop per count of tests, so that the compiler unrolls each.
    const int second = second_at_ == 0 ? 0 : second_.count;
    // The first count is 1 to 3 and the second 0 to 3, so each pair has its own number: 2 and 1
    // give 9, and the default is 15, for 3 and 3.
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

std::vector<std::pair<qint64, qint64>> TextMatcher::matches_in(QStringView text) const
{
    const QByteArray utf8 = text.toUtf8();
    const std::string_view bytes(utf8.constData(), std::size_t(utf8.size()));
    std::vector<std::pair<qint64, qint64>> found;
    qint64 offset = 0;
    std::size_t counted = 0;
    // A stop for more bytes at the end finds nothing more: what follows it is
    // shorter than a match.
    scan(bytes, 0, bytes.size(), [&](std::size_t start, std::size_t end) {
        // Only the bytes since the last match are counted, so the whole text is gone through once.
        // For "ab" in "é ab" the match starts at byte 3, but at offset 2.
        offset += utf16_length_of_utf8(bytes.substr(counted, start - counted));
        const qint64 length = utf16_length_of_utf8(bytes.substr(start, end - start));
        found.emplace_back(offset, length);
        offset += length;
        counted = end;
        return true;
    });
    return found;
}

bool TextMatcher::may_continue_into(std::string_view head) const
{
    const int n = length();
    // k is how many characters would fall after the cut. For "abc", a head "bc" fails at k = 1 and
    // fits at k = 2. A single character cannot be cut, so length 1 gives false even for an empty
    // head.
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
