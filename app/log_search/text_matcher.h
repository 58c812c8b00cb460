#pragma once
// A search text, and where it occurs in UTF-8 text, without any widget.
//
// Plain text, one line: no patterns; case is ignored by simple case folding
// (utf8_text.h), accents are not ("e" does not find "é"). A search text with
// a line break finds nothing, since a match never crosses one. Matches are
// taken as a text editor takes them: from the left, each match ending where
// the next may begin, so "aa" finds one match in "aaa" and two in "aaaa".
//
// The scan reads bytes in place. Candidates come 16 bytes at a time from the
// lead bytes of the first character (every case variant of it) and, where the
// first character has one size in every variant, of the second one at its
// fixed distance; each candidate is then read character by character and
// folded. Positions are byte offsets into the text scanned; a match may need
// bytes past the end of what was given (a page's last bytes), and the scan
// says so instead of guessing.

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class TextMatcher {
public:
    explicit TextMatcher(QStringView text);

    // Empty, or holds a line break.
    bool finds_nothing() const { return finds_nothing_; }
    // Characters of the search text.
    int length() const { return int(folded_.size()); }
    // Its characters, folded.
    const std::vector<char32_t>& folded() const { return folded_; }
    // The most bytes a match can take (a variant of a character may be longer
    // than the character typed: the Kelvin sign for "k").
    int longest_match() const { return longest_match_; }

    enum class Verdict { match, no_match, needs_more };
    // Whether a match starts at byte `at` of `text`; on a match `*end` is where
    // it ends. needs_more when the text ends before that can be told.
    Verdict match_at(std::string_view text, std::size_t at, std::size_t* end) const;

    enum class StopKind { limit, stopped, needs_more };
    struct Stop {
        // limit: where a scan of what follows resumes (at or past `limit`,
        // past it when the last match ran over); stopped: the end of the match
        // that on_match refused to go past; needs_more: the candidate whose
        // verdict takes bytes past the text's end (nothing reported from it).
        std::size_t at = 0;
        StopKind kind = StopKind::limit;
    };
    using OnMatch = std::function<bool(std::size_t start, std::size_t end)>;
    // Reports, in order, the matches that start in [from, limit), each
    // searched from the end of the one before; on_match returns false to stop.
    Stop scan(std::string_view text, std::size_t from, std::size_t limit, const OnMatch& on_match) const;

    // The matches in a piece of text the view holds as a QString (for the
    // matches on screen): UTF-16 offsets into `text` and lengths. Exact when
    // `text` starts a line; else a run that overlaps itself ("aaaa" for "aa")
    // may be split otherwise than the whole log splits it.
    std::vector<std::pair<qint64, qint64>> matches_in(QStringView text) const;

    // Whether the text right after a cut, `head`, may begin with the last k
    // characters of the search text for some 0 < k < length(): if not, no
    // match runs over the cut. True also when `head` is too short to tell.
    bool may_continue_into(std::string_view head) const;

    // One test on a byte: (byte & mask) == value.
    struct ByteTest {
        unsigned char mask = 0;
        unsigned char value = 0;
    };
    struct ByteTests {
        ByteTest tests[3];
        int count = 0;
        bool passes(unsigned char byte) const;
    };

private:
    std::vector<char32_t> folded_;
    bool finds_nothing_ = true;
    int longest_match_ = 0;
    // Candidate tests: on the first byte of a match, and on the byte
    // `second_at` after it (second_at 0: none).
    ByteTests first_;
    ByteTests second_;
    int second_at_ = 0;
    bool first_passes_[256] = {};
    bool second_passes_[256] = {};

    template <int First, int Second>
    Stop scan_with(std::string_view text, std::size_t from, std::size_t limit, const OnMatch& on_match) const;
};

// The trigrams of the search text, in order, that a page's filter is asked
// for (page_filter.h); none when it finds nothing.
std::vector<std::uint64_t> trigram_hashes(const TextMatcher& matcher);
