// Matching rules, page filters, and the whole-log scan against a plain scan
// of the reference string.
#include "app/log_search/log_scan.h"
#include "app/log_text/page_filter.h"
#include "app/log_search/text_matcher.h"
#include "app/log_text/utf8_text.h"

#include "support/log_search_pages.h"

#include <QTest>

#include <algorithm>
#include <random>

Q_DECLARE_METATYPE(Matches)

namespace {

// Every match in the order of the log, by moving from the first with
// find_next, or find_previous, until the search comes round to it again.
Matches matches_by_moving(LogScan& scan, bool forward)
{
    Matches seen;
    if (!scan.find_first(0))
        return {{-2, -2}};
    SearchReport report = scan.report();
    if (report.match_start < 0)
        return seen;
    const QPair<qint64, qint64> first(report.match_start, report.match_length);
    seen << first;
    for (int guard = 0; guard < 100000; ++guard) {
        if (!(forward ? scan.find_next() : scan.find_previous()))
            return {{-2, -2}};
        report = scan.report();
        const QPair<qint64, qint64> here(report.match_start, report.match_length);
        if (here == first)
            break;
        seen << here;
    }
    // Going back from the first, the last one came next.
    if (!forward)
        std::reverse(seen.begin() + 1, seen.end());
    return seen;
}

// Matches found by the matcher over one whole string (byte positions turned into offsets).
Matches matcher_matches(const QString& text, const QString& needle)
{
    const std::string utf8 = text.toStdString();
    const TextMatcher matcher(needle);
    Matches found;
    matcher.scan(utf8, 0, utf8.size(), [&](std::size_t start, std::size_t end) {
        found << qMakePair(utf16_length_of_utf8(std::string_view(utf8).substr(0, start)),
                           utf16_length_of_utf8(std::string_view(utf8).substr(start, end - start)));
        return true;
    });
    return found;
}

void scan_to_the_end(LogScan& scan)
{
    while (!scan.complete())
        QVERIFY(scan.count_some(1000));
}

QString random_text(std::mt19937& random)
{
    // Pieces chosen for folding (Kelvin sign, long s, sharp s and its
    // capital, three forms of dž, final sigma), accents that must not fold
    // away, emoji (surrogate pairs, four bytes), CR, and runs that overlap
    // themselves.
    static const QStringList pieces = {
        "a", "A", "b", "B", "e", "E", "é", "É", "è", "k", "K", QString(QChar(0x212A)), "s", "S", "ſ", "ß", "ẞ", "ss",
        "Ǆ", "ǅ", "ǆ", "Σ", "σ", "ς", "🔍", "😀", "\r", "\n", "\n", " ", " ", "aa", "ab", "t=12.5 ", "Erreur",
        "ERREUR", "capteur", "İ", "i", "ı", "1", "2", "=", ",", "ç", "Ç", "œ", "Œ"};
    std::uniform_int_distribution<int> piece(0, int(pieces.size()) - 1);
    std::uniform_int_distribution<int> length(0, 400);
    std::uniform_int_distribution<int> chance(0, 99);
    QString text;
    const int count = length(random);
    for (int i = 0; i < count; ++i) {
        const int roll = chance(random);
        if (roll < 2)
            text += QString(std::uniform_int_distribution<int>(50, 700)(random), QChar(u'a'));
        else if (roll < 3)
            text += QString("ab").repeated(std::uniform_int_distribution<int>(20, 300)(random));
        else
            text += pieces[piece(random)];
    }
    return text;
}

QString random_needle(const QString& text, std::mt19937& random)
{
    std::uniform_int_distribution<int> chance(0, 99);
    const int roll = chance(random);
    if (roll < 10) {
        static const QStringList periodic = {"a", "aa", "aaa", "aA", "ab", "aba", "abab", "ba", "bab"};
        return periodic[std::uniform_int_distribution<int>(0, int(periodic.size()) - 1)(random)];
    }
    if (roll < 20 || text.isEmpty())
        return random_text(random).left(std::uniform_int_distribution<int>(1, 6)(random));
    // A piece of the text, its case changed here and there.
    const QList<uint> characters = text.toUcs4();
    const int start = std::uniform_int_distribution<int>(0, int(characters.size()) - 1)(random);
    const int size = std::uniform_int_distribution<int>(1, 8)(random);
    QString needle;
    for (int i = start; i < std::min<int>(start + size, int(characters.size())); ++i) {
        QString c = QString::fromUcs4(reinterpret_cast<const char32_t*>(&characters[i]), 1);
        if (chance(random) < 30)
            c = c.toUpper();
        else if (chance(random) < 30)
            c = c.toLower();
        needle += c;
    }
    return needle;
}

}  // namespace

class TestLogSearchMatching : public QObject {
    Q_OBJECT
private slots:
    void utf16_offsets_of_utf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("ascii longer than a block") << QString("t=123456.789 T=21.53 H=45.20 OK\n").repeated(3);
        QTest::newRow("accents") << "é à ç Œ température";
        QTest::newRow("three-byte characters") << "↻ ⚠ € …";
        QTest::newRow("emoji: surrogate pairs") << "🔍🔍 a 😀 b 🇫🇷";
        QTest::newRow("mixed over several blocks") << QString("abcé🔍ẞ\r\n").repeated(9);
    }
    void utf16_offsets_of_utf8()
    {
        QFETCH(QString, text);
        const std::string utf8 = text.toStdString();
        QCOMPARE(utf16_length_of_utf8(utf8), qint64(text.size()));
        // Each character boundary, from both sides.
        qint64 units = 0;
        for (std::size_t cut : character_boundaries(utf8)) {
            const qint64 expected = QString::fromStdString(utf8.substr(0, cut)).size();
            QCOMPARE(utf16_length_of_utf8(std::string_view(utf8).substr(0, cut)), expected);
            QCOMPARE(utf8_position_of_utf16(utf8, expected), cut);
            units = expected;
        }
        QCOMPARE(units, qint64(text.size()));
        QCOMPARE(utf8_position_of_utf16(utf8, text.size() + 5), utf8.size());
        // An offset between the two halves of a pair gives the pair's start.
        const qint64 pair = text.indexOf(QString("🔍"));
        if (pair >= 0)
            QCOMPARE(utf8_position_of_utf16(utf8, pair + 1), utf8_position_of_utf16(utf8, pair));
    }

    void matching_rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<Matches>("expected");
        QTest::newRow("case ignored") << "Erreur ERREUR erreur eRrEuR" << "erreur"
                                      << Matches{{0, 6}, {7, 6}, {14, 6}, {21, 6}};
        QTest::newRow("case ignored in the search text too") << "erreur" << "ERREUR" << Matches{{0, 6}};
        QTest::newRow("é finds É") << "Été été ÉTÉ" << "été" << Matches{{0, 3}, {4, 3}, {8, 3}};
        QTest::newRow("É finds é") << "café" << "CAFÉ" << Matches{{0, 4}};
        QTest::newRow("accents count: e does not find é") << "é è ê ë" << "e" << Matches{};
        QTest::newRow("accents count: é does not find e") << "e E" << "é" << Matches{};
        QTest::newRow("Kelvin sign folds to k") << QString("5 %1 = 5 k").arg(QChar(0x212A)) << "K"
                                                << Matches{{2, 1}, {8, 1}};
        QTest::newRow("long s folds to s") << "ſoleil Soleil" << "soleil" << Matches{{0, 6}, {7, 6}};
        QTest::newRow("simple folding: ß is not ss") << "Straße STRASSE" << "strasse" << Matches{{7, 7}};
        QTest::newRow("capital sharp s folds to ß") << "STRAẞE" << "straße" << Matches{{0, 6}};
        QTest::newRow("three forms of dž") << "Ǆ ǅ ǆ" << "ǆ" << Matches{{0, 1}, {2, 1}, {4, 1}};
        QTest::newRow("final sigma") << "ΟΔΟΣ οδος" << "οδοσ" << Matches{{0, 4}, {5, 4}};
        QTest::newRow("dotted capital I has no simple folding") << "İ i I" << "i" << Matches{{2, 1}, {4, 1}};
        QTest::newRow("emoji take two units") << "🔍 a🔍b 🔍" << "🔍" << Matches{{0, 2}, {4, 2}, {8, 2}};
        QTest::newRow("after emoji, offsets in UTF-16") << "😀😀ok" << "OK" << Matches{{4, 2}};
        QTest::newRow("overlapping: aa in aaa is one match") << "aaa" << "aa" << Matches{{0, 2}};
        QTest::newRow("overlapping: aa in aaaa is two") << "aaaa" << "aa" << Matches{{0, 2}, {2, 2}};
        QTest::newRow("overlapping: aba in ababa is one") << "ababa" << "aba" << Matches{{0, 3}};
        QTest::newRow("overlapping: case variants") << "AaA" << "aa" << Matches{{0, 2}};
        QTest::newRow("at the very start and end") << "okay ok" << "ok" << Matches{{0, 2}, {5, 2}};
        QTest::newRow("the whole text") << "ok" << "ok" << Matches{{0, 2}};
        QTest::newRow("never across a line break") << "ab\ncd" << "bc" << Matches{};
        QTest::newRow("a search text with a line break finds nothing") << "ab\ncd" << "b\nc" << Matches{};
        QTest::newRow("carriage return is a character") << "a\r\nb a\r" << "a\r" << Matches{{0, 2}, {5, 2}};
        QTest::newRow("empty search text") << "abc" << "" << Matches{};
        QTest::newRow("longer than the text") << "ab" << "abc" << Matches{};
        QTest::newRow("board line") << "t=123.4 T=21.53 H=45.20 ADC=512,498 OK\nt=123.5 T=21.54 ERREUR capteur\n"
                                    << "t=" << Matches{{0, 2}, {8, 2}, {39, 2}, {47, 2}};
    }
    void matching_rules()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(Matches, expected);
        // The reference scan itself agrees with the table.
        QCOMPARE(reference_matches(text, needle), expected);
        QCOMPARE(matcher_matches(text, needle), expected);
        const auto on_screen = TextMatcher(needle).matches_in(text);
        QCOMPARE(Matches(on_screen.begin(), on_screen.end()), expected);
        // And so does the whole-log scan, with the text in one page, or cut in
        // two at every place — a match across the cut included — with and
        // without filters.
        const std::vector<std::size_t> boundaries = character_boundaries(text.toStdString());
        for (bool filters : {false, true}) {
            for (std::size_t cut : boundaries) {
                for (bool cut_is_tail : {false, true}) {
                    std::vector<std::size_t> cuts{cut};
                    if (!cut_is_tail)
                        cuts.push_back(text.toStdString().size());  // the tail is then empty
                    TestLog log = make_test_log(text, cuts, filters);
                    LogScan scan;
                    scan.add_pages(std::move(log.pages));
                    scan.set_tail(log.tail);
                    scan.set_text(needle);
                    const Matches forward = matches_by_moving(scan, true);
                    QVERIFY2(forward == expected, qPrintable(QString("cut at byte %1").arg(cut)));
                    scan_to_the_end(scan);
                    QCOMPARE(scan.report().count, qint64(expected.size()));
                }
            }
        }
    }

    // A long needle whose first character comes in variants of another size
    // (the Kelvin sign), among long ASCII text: the fast path must not skip it.
    void variants_of_another_size_are_found_in_long_text()
    {
        const QString text = QString("x").repeated(100) + QChar(0x212A) + "ELVIN" + QString("y").repeated(100)
            + "kelvin" + QString("z").repeated(50);
        QCOMPARE(matcher_matches(text, "kelvin"), (Matches{{100, 6}, {206, 6}}));
        QCOMPARE(matcher_matches(text, "KELVIN"), (Matches{{100, 6}, {206, 6}}));
    }

    // A match that could begin in the last bytes of a piece is not guessed:
    // the scan stops there and says it needs more.
    void scan_says_when_it_needs_more()
    {
        const TextMatcher matcher(QStringLiteral("erreur"));
        const std::string piece = "bla bla ERR";
        const auto stop = matcher.scan(piece, 0, piece.size(), [](std::size_t, std::size_t) { return true; });
        QCOMPARE(stop.kind, TextMatcher::StopKind::needs_more);
        QCOMPARE(stop.at, std::size_t(8));
        std::size_t end = 0;
        QCOMPARE(matcher.match_at(piece + "EUR!", 8, &end), TextMatcher::Verdict::match);
        QCOMPARE(end, std::size_t(14));
        QCOMPARE(matcher.match_at(piece + "OR", 8, &end), TextMatcher::Verdict::no_match);
        QVERIFY(matcher.may_continue_into("eur suite"));
        QVERIFY(matcher.may_continue_into("R"));  // too short to tell
        QVERIFY(!matcher.may_continue_into("suite"));
    }

    void filter_holds_every_trigram_of_its_page_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("page");
        QTest::newRow("board lines") << "t=1.5 OK\n" << "t=123456.789 T=21.53 H=45.20 ADC=512,498,1023,3 OK\n";
        QTest::newRow("from the two characters before the page") << "xxERR" << "EUR capteur";
        QTest::newRow("one character before the page") << "abc\nE" << "RREUR";
        QTest::newRow("none across a line break") << "ab\n" << "cd\nefg";
        QTest::newRow("accents, emoji, folding") << "Ž" << "été 🔍 ſ K ẞ\r\n";
        QTest::newRow("cut inside a character before the page") << QString("é").repeated(5) << "àà";
    }
    void filter_holds_every_trigram_of_its_page()
    {
        QFETCH(QString, previous);
        QFETCH(QString, page);
        const std::string before = previous.toStdString();
        const auto filter = build_page_filter(page.toStdString(), std::string_view(before).substr(1));
        QVERIFY(filter);
        // Every trigram that ends in the page, its first characters maybe in
        // the two before it.
        const QList<uint> all = (previous + page).toUcs4();
        const int page_start = int(previous.toUcs4().size());
        int held = 0;
        for (int end = std::max(page_start, 2); end < all.size(); ++end) {
            if (all[end] == '\n' || all[end - 1] == '\n' || all[end - 2] == '\n')
                continue;
            if (end - 2 < 1)
                continue;  // the first character before the page was cut off above
            QVERIFY(filter->may_hold(trigram_hash(fold_case(all[end - 2]), fold_case(all[end - 1]), fold_case(all[end]))));
            ++held;
        }
        QVERIFY(held > 0);
    }

    void filter_is_kept_only_where_selective()
    {
        // Board-like lines repeat a few thousand trigrams: a filter, within budget.
        QString board;
        std::mt19937 random(7);
        std::uniform_int_distribution<int> digit(0, 9);
        for (int line = 0; line < 4000; ++line)
            board += QString("t=%1.%2 T=21.%3 H=45.%4 ADC=%5,498,1023,3 OK\n")
                         .arg(123456 + line).arg(digit(random) * 100 + digit(random))
                         .arg(digit(random) * 10 + digit(random)).arg(digit(random) * 10 + digit(random))
                         .arg(500 + digit(random));
        const std::string board_utf8 = board.toStdString();
        PageFilterBuilder builder;
        const auto board_filter = builder.build(board_utf8, "");
        QVERIFY(board_filter);
        QVERIFY(board_filter->memory_size() <= board_utf8.size() / 64 + 64);
        QVERIFY(!board_filter->may_hold(trigram_hash('x', 'y', 'z')) || !board_filter->may_hold(trigram_hash('q', 'w', 'j')));

        // Random printable bytes hold nearly every trigram: none is kept.
        std::string noise;
        std::uniform_int_distribution<int> printable(33, 126);
        for (int i = 0; i < 200000; ++i)
            noise += i % 60 == 59 ? '\n' : char(printable(random));
        QVERIFY(!builder.build(noise, ""));

        // A page with no trigram at all admits none.
        const auto empty = builder.build("a\nb\n", "");
        QVERIFY(empty);
        QVERIFY(!empty->may_hold(trigram_hash('a', 'b', 'c')));
    }

    // Pages whose filters refuse the search text are not read.
    void filters_spare_pages()
    {
        QString text;
        for (int page = 0; page < 40; ++page)
            text += QString("t=%1 T=21.53 H=45.20 OK\n").arg(page).repeated(20)
                + (page == 27 ? "ERREUR capteur\n" : "");
        const std::string utf8 = text.toStdString();
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0, line = 0; at < utf8.size(); ++at)
            if (utf8[at] == '\n' && ++line % 20 == 0)
                cuts.push_back(at + 1);
        TestLog log = make_test_log(text, cuts);
        const auto reads = log.reads;
        LogScan scan;
        scan.add_pages(std::move(log.pages));
        scan.set_tail(log.tail);
        scan.set_text(u"erreur CAPTEUR");
        QVERIFY(scan.find_first(0));
        scan_to_the_end(scan);
        const SearchReport report = scan.report();
        QCOMPARE(report.match_start, qint64(text.indexOf("ERREUR")));
        QCOMPARE(report.count, qint64(1));
        QCOMPARE(report.index, qint64(1));
        QVERIFY2(*reads <= 4, qPrintable(QString("%1 pages read of %2").arg(*reads).arg(cuts.size())));
    }

    // Random texts, cut into random pages, random search texts: what the
    // log's scan finds — forwards, backwards, from any offset, counted — is
    // what a plain scan of the reference string finds. A filter may let a
    // page be read for nothing, never hide a match.
    void same_matches_as_a_plain_scan()
    {
        std::mt19937 random(20240517);
        for (int round = 0; round < 250; ++round) {
            const QString text = random_text(random);
            const std::string utf8 = text.toStdString();
            const int pages = std::uniform_int_distribution<int>(1, 30)(random);
            const std::vector<std::size_t> cuts = random_cuts(text, pages, random);
            const bool filters = round % 4 != 0;
            for (int n = 0; n < 4; ++n) {
                const QString needle = random_needle(text, random);
                const Matches expected = reference_matches(text, needle);
                const QString where = QString("round %1, needle '%2', %3 pages").arg(round).arg(needle).arg(cuts.size() + 1);
                QCOMPARE(matcher_matches(text, needle), expected);

                auto fresh_scan = [&] {
                    TestLog log = make_test_log(text, cuts, filters);
                    auto scan = std::make_unique<LogScan>();
                    scan->add_pages(std::move(log.pages));
                    scan->set_tail(log.tail);
                    scan->set_text(needle);
                    return scan;
                };
                auto scan = fresh_scan();
                QVERIFY2(matches_by_moving(*scan, true) == expected, qPrintable(where));
                scan = fresh_scan();
                QVERIFY2(matches_by_moving(*scan, false) == expected, qPrintable(where));

                // From a random offset: the first match at or after it, else the first.
                const qint64 from = std::uniform_int_distribution<qint64>(0, text.size() + 1)(random);
                scan = fresh_scan();
                QVERIFY(scan->find_first(from));
                qint64 want = -1;
                int want_index = 0;
                for (int i = 0; i < expected.size() && want < 0; ++i)
                    if (expected[i].first >= from) {
                        want = expected[i].first;
                        want_index = i;
                    }
                if (want < 0 && !expected.isEmpty())
                    want = expected[0].first;
                QVERIFY2(scan->report().match_start == want, qPrintable(where + QString(", from %1").arg(from)));
                // Its place and the count, once counted; then one step back.
                scan_to_the_end(*scan);
                QCOMPARE(scan->report().count, qint64(expected.size()));
                if (!expected.isEmpty()) {
                    QVERIFY2(scan->report().index == want_index + 1, qPrintable(where));
                    QVERIFY(scan->find_previous());
                    const int before = (want_index + int(expected.size()) - 1) % int(expected.size());
                    QVERIFY2(scan->report().match_start == expected[before].first, qPrintable(where));
                    QCOMPARE(scan->report().index, qint64(before + 1));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestLogSearchMatching)
#include "test_log_search_matching.moc"
