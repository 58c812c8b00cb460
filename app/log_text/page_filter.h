#pragma once
// A sealed page's summary for the search, so that a search can pass over the
// pages that cannot hold its text without decompressing them. No widget.
//
// Contract: the filter of a page holds every trigram — three characters in a
// row, case-folded, with no line break among them — whose last character
// lies in the page, the trigrams that begin in the two characters before the
// page included. So each trigram of a match is held by the filter of the page
// where that trigram ends, even when the match runs over a cut. A Bloom
// filter: it may admit a trigram that is not there (a few per cent of those
// asked), never refuses one that is.
//
// The filter costs at most `FilterBudget::bytes_per_byte` of the page; where
// the page holds so many different trigrams (random bytes) that a filter
// within that budget would admit more than about one in seven, none is built
// and every search reads the page. Built once, on the compressor thread;
// read from any thread after that, never changed.

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

class TextMatcher;

struct FilterBudget {
    // Filter bytes per byte of page text, at most (a floor of 64 bytes keeps
    // small pages filtered too).
    double bytes_per_byte = 1.0 / 64;
    // Bits per distinct trigram when the budget allows: about 2 % false positives.
    double bits_per_trigram = 8;
    // Fewer bits than this (about 15 % false positives) and no filter is kept.
    double least_bits_per_trigram = 4;
};

class PageFilter {
public:
    PageFilter(std::vector<std::uint64_t> bits, std::uint32_t probes);

    // Whether a trigram of this hash (trigram_hash) may be in the page.
    bool may_hold(std::uint64_t trigram_hash) const;
    // Bytes this filter takes in memory, itself included.
    std::size_t memory_size() const;
    std::size_t bit_count() const { return bits_.size() * 64; }

private:
    std::vector<std::uint64_t> bits_;
    std::uint32_t probes_;
};

// The hash under which a trigram of folded characters is kept.
std::uint64_t trigram_hash(char32_t first, char32_t second, char32_t third);

// The trigrams of a search text, in order; empty for fewer than three characters.
std::vector<std::uint64_t> trigram_hashes(const TextMatcher& matcher);

// Builds page filters; keeps its working memory from one page to the next,
// so the compressor thread holds one. Not shared between threads.
class PageFilterBuilder {
public:
    explicit PageFilterBuilder(FilterBudget budget = {});
    ~PageFilterBuilder();
    PageFilterBuilder(const PageFilterBuilder&) = delete;
    PageFilterBuilder& operator=(const PageFilterBuilder&) = delete;

    // The filter of a page whose text is `page_utf8`; `previous_tail` is the
    // log's text just before it: at least its last two characters (the last 8
    // bytes of the page before always hold them; a cut inside a character at
    // its start is skipped), or all of the log before the page when shorter.
    // Null when no filter is worth keeping: the page is then read by every
    // search.
    std::shared_ptr<const PageFilter> build(std::string_view page_utf8, std::string_view previous_tail);

    // Distinct trigrams of the last page built (for measurements).
    std::size_t last_trigram_count() const { return last_count_; }

private:
    FilterBudget budget_;
    // One bit per trigram of three ASCII characters, 2^21 of them, and the
    // ones set for this page (to clear them for the next).
    std::vector<std::uint64_t> ascii_seen_;
    std::vector<std::uint32_t> ascii_trigrams_;
    std::vector<std::uint64_t> other_trigrams_;
    std::size_t last_count_ = 0;
};

// One page at a time, for a caller that builds few.
std::shared_ptr<const PageFilter> build_page_filter(std::string_view page_utf8, std::string_view previous_tail,
                                                    FilterBudget budget = {});

// Whether a match of a search text with these trigrams may start in the
// first of `pages`: `pages` are the filters of that page and of the pages
// after it that such a match may reach, null for a page without one. The
// trigrams of a match end in pages that follow one another, so it may start
// there only if they can be given, in order, each to one of these pages
// whose filter holds it, never going back to an earlier page.
bool match_may_start_in(std::span<const std::uint64_t> trigrams, std::span<const PageFilter* const> pages);
