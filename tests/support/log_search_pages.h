#pragma once
// A log for the search's tests: a reference string cut into pages at chosen
// UTF-8 character boundaries, each page with its filter (or none), the last
// piece as the tail; and the matches a plain scan of the reference string
// finds, to compare with.

#include "app/log_text/page_filter.h"
#include "app/log_search/search_pages.h"
#include "app/log_text/utf8_text.h"

#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Matches = QList<QPair<qint64, qint64>>;

// Matches of `needle` in `text` by a plain scan of code points: folded one by
// one, from the left, each search from the end of the last match.
inline Matches reference_matches(const QString& text, const QString& needle)
{
    Matches found;
    if (needle.isEmpty() || needle.contains(QChar(u'\n')))
        return found;
    std::vector<char32_t> hay;
    std::vector<qint64> offsets;
    qint64 offset = 0;
    for (uint c : text.toUcs4()) {
        hay.push_back(fold_case(c));
        offsets.push_back(offset);
        offset += c > 0xFFFF ? 2 : 1;
    }
    offsets.push_back(offset);
    std::vector<char32_t> wanted;
    for (uint c : needle.toUcs4())
        wanted.push_back(fold_case(c));
    std::size_t at = 0;
    while (at + wanted.size() <= hay.size()) {
        if (std::equal(wanted.begin(), wanted.end(), hay.begin() + std::ptrdiff_t(at))) {
            found << qMakePair(offsets[at], offsets[at + wanted.size()] - offsets[at]);
            at += wanted.size();
        } else {
            ++at;
        }
    }
    return found;
}

// Byte offsets where `utf8` may be cut: between two characters.
inline std::vector<std::size_t> character_boundaries(const std::string& utf8)
{
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i <= utf8.size(); ++i)
        if (i == utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
            cuts.push_back(i);
    return cuts;
}

struct TestLog {
    std::vector<SearchPage> pages;
    SearchTail tail;
    // Page texts read through the records, by any thread.
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
};

// `text` cut at the byte offsets `cuts` (ascending character boundaries):
// each piece but the last is a sealed page, the last the tail. Pages get a
// filter unless `filters` is false.
inline TestLog make_test_log(const QString& text, const std::vector<std::size_t>& cuts, bool filters = true)
{
    const std::string utf8 = text.toStdString();
    TestLog log;
    // One builder for the whole test program, as the compressor thread keeps
    // one: a builder's working memory is large for the pages of a test.
    static PageFilterBuilder builder;
    std::size_t from = 0;
    qint64 offset = 0;
    for (std::size_t cut : cuts) {
        auto piece = std::make_shared<const std::string>(utf8.substr(from, cut - from));
        SearchPage page;
        page.first_offset = offset;
        page.size = qint64(piece->size());
        if (filters)
            page.filter = builder.build(*piece, std::string_view(utf8).substr(0, from).substr(from > 8 ? from - 8 : 0));
        page.read = [piece, reads = log.reads](std::string& out) {
            ++*reads;
            out = *piece;
        };
        log.pages.push_back(std::move(page));
        offset += utf16_length_of_utf8(*piece);
        from = cut;
    }
    log.tail.first_offset = offset;
    log.tail.text = utf8.substr(from);
    return log;
}

// Random ascending cuts of `text`'s UTF-8 into about `pages` pieces.
inline std::vector<std::size_t> random_cuts(const QString& text, int pages, std::mt19937& random)
{
    const std::vector<std::size_t> boundaries = character_boundaries(text.toStdString());
    std::vector<std::size_t> cuts;
    if (pages <= 1 || boundaries.size() < 2)
        return cuts;
    std::uniform_int_distribution<std::size_t> pick(0, boundaries.size() - 1);
    for (int i = 0; i < pages - 1; ++i)
        cuts.push_back(boundaries[pick(random)]);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}
