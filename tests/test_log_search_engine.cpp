// Moving between matches, the count as the log grows, and the search thread:
// answers in order, stale searches dropped at once.
#include "app/log_search/log_scan.h"
#include "app/log_search/log_search.h"
#include "app/log_find/store_feed.h"
#include "app/log_store/log_store.h"

#include "support/log_search_pages.h"

#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>

namespace {

QPair<qint64, qint64> match_of(const SearchReport& report)
{
    return {report.match_start, report.match_length};
}

// `lines` board lines, with `extra` appended to those whose number is in `marked`.
QString board_lines(int first, int lines, const QList<int>& marked = {}, const QString& extra = {})
{
    QString text;
    for (int line = first; line < first + lines; ++line)
        text += QString("t=%1.100 T=21.53 H=45.20 ADC=512,498,1023,3 OK%2\n")
                    .arg(line)
                    .arg(marked.contains(line) ? extra : QString());
    return text;
}

// Cuts after every `per_page`-th line break.
std::vector<std::size_t> cuts_every(const QString& text, int per_page)
{
    const std::string utf8 = text.toStdString();
    std::vector<std::size_t> cuts;
    int line = 0;
    for (std::size_t at = 0; at < utf8.size(); ++at)
        if (utf8[at] == '\n' && ++line % per_page == 0)
            cuts.push_back(at + 1);
    return cuts;
}

void count_all(LogScan& scan)
{
    while (!scan.complete())
        QVERIFY(scan.count_some(1000));
}

// After a count, every match by moving on from the first: each with its
// place, and the move after the last coming round to the first.
void expect_matches(LogScan& scan, const Matches& expected)
{
    count_all(scan);
    QCOMPARE(scan.report().count, qint64(expected.size()));
    QVERIFY(scan.find_first(0));
    for (int i = 0; i < expected.size(); ++i) {
        if (i > 0)
            QVERIFY(scan.find_next());
        QCOMPARE(match_of(scan.report()), expected[i]);
        QCOMPARE(scan.report().index, qint64(i + 1));
    }
    if (!expected.isEmpty()) {
        QVERIFY(scan.find_next());
        QCOMPARE(match_of(scan.report()), expected[0]);
    }
}

// The records of the pages the store settled from `first_page` on.
std::vector<SearchPage> settled_pages(const LogStore::Growth& growth)
{
    std::vector<SearchPage> pages;
    for (const auto& page : growth.pages)
        pages.push_back(search_page(page));
    return pages;
}

// Stops a page's reading until opened, and says when a reading waits there.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool waiting = false;

    void pass()
    {
        std::unique_lock lock(mutex);
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return opened; });
    }
    // Without running the event loop, so that answers already posted stay queued.
    bool wait_for_a_reader()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting; });
    }
    void open()
    {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }
};

// Page `page` of `log` waits at the gate the first time it is read.
void gate_page(TestLog& log, std::size_t page, const std::shared_ptr<Gate>& gate)
{
    auto read = std::move(log.pages[page].read);
    log.pages[page].read = [gate, read, done = std::make_shared<std::atomic<bool>>(false)](std::string& out) {
        if (!done->exchange(true))
            gate->pass();
        read(out);
    };
}

}  // namespace

class TestLogSearchEngine : public QObject {
    Q_OBJECT
private slots:
    void moving_wraps_round_both_ways()
    {
        // Three matches, the second one across a page cut.
        const QString text = board_lines(0, 10, {2}, " ERREUR") + "xx ERR" + "EUR yy\n" + board_lines(10, 10, {15}, " erreur");
        const qint64 first = text.indexOf("ERREUR");
        const qint64 second = text.indexOf("ERREUR", first + 1);
        const qint64 third = text.indexOf("erreur");
        const std::size_t cut = text.left(text.indexOf("EUR yy")).toStdString().size();
        TestLog log = make_test_log(text, {cut, std::size_t(text.toStdString().size() - 40)});
        LogScan scan;
        scan.add_pages(std::move(log.pages));
        scan.set_tail(log.tail);
        scan.set_text(u"Erreur");

        // From inside the first match: the next one at or after that place.
        QVERIFY(scan.find_first(first + 1));
        QCOMPARE(match_of(scan.report()), qMakePair(second, qint64(6)));
        QVERIFY(scan.find_next());
        QCOMPARE(scan.report().match_start, third);
        QVERIFY(scan.find_next());
        QCOMPARE(scan.report().match_start, first);  // round to the start
        QVERIFY(scan.find_previous());
        QCOMPARE(scan.report().match_start, third);  // round to the end
        QVERIFY(scan.find_previous());
        QCOMPARE(scan.report().match_start, second);

        // Past the last match the search comes round to the first.
        QVERIFY(scan.find_first(third + 1));
        QCOMPARE(scan.report().match_start, first);
        count_all(scan);
        QCOMPARE(scan.report().index, qint64(1));
        QCOMPARE(scan.report().count, qint64(3));
        QVERIFY(scan.find_previous());
        QCOMPARE(scan.report().index, qint64(3));
    }

    void nothing_to_find()
    {
        TestLog log = make_test_log(board_lines(0, 30), {300, 900});
        LogScan scan;
        scan.add_pages(std::move(log.pages));
        scan.set_tail(log.tail);
        scan.set_text(u"capteur");
        QVERIFY(scan.find_first(200));
        QCOMPARE(scan.report().match_start, qint64(-1));
        QVERIFY(scan.find_next());
        QVERIFY(scan.find_previous());
        QCOMPARE(scan.report().match_start, qint64(-1));
        count_all(scan);
        QCOMPARE(scan.report().count, qint64(0));
        QVERIFY(scan.report().count_complete);
    }

    // The count grows as text comes, in the tail and in new pages, a match
    // begun at the end of the log completed by what follows it; the current
    // match keeps its place.
    void count_grows_as_text_is_appended()
    {
        QString text = board_lines(0, 20, {3, 12}, " ERREUR capteur");
        const std::size_t page_end = text.toStdString().size();
        text += "ERREUR 1\nERR";
        TestLog log = make_test_log(text, {page_end});
        LogScan scan;
        scan.add_pages(std::move(log.pages));
        scan.set_tail(log.tail);
        scan.set_text(u"erreur");
        QVERIFY(scan.find_first(0));
        count_all(scan);
        QCOMPARE(scan.report().count, qint64(3));
        QCOMPARE(scan.report().index, qint64(1));
        const qint64 current = scan.report().match_start;

        // The tail grows: "ERR" becomes a match.
        text += "EUR 2\n";
        scan.set_tail({log.tail.first_offset, text.toStdString().substr(page_end)});
        QVERIFY(!scan.complete());
        count_all(scan);
        QCOMPARE(scan.report().count, qint64(4));
        QCOMPARE(scan.report().match_start, current);
        QCOMPARE(scan.report().index, qint64(1));

        // The tail is sealed into a page that ends inside a match; more comes after.
        const std::size_t second_end = text.toStdString().size() + 3;
        text += "erreur 3\n" + board_lines(20, 5, {22}, " Erreur");
        TestLog grown = make_test_log(text, {page_end, second_end});
        scan.add_pages({grown.pages[1]});
        scan.set_tail(grown.tail);
        count_all(scan);
        QCOMPARE(scan.report().count, qint64(6));
        QCOMPARE(scan.report().index, qint64(1));
        QCOMPARE(reference_matches(text, "erreur").size(), 6);

        // Moving still finds every match, the new ones included, in order.
        const Matches expected = reference_matches(text, "erreur");
        for (int i = 1; i < expected.size(); ++i) {
            QVERIFY(scan.find_next());
            QCOMPARE(match_of(scan.report()), expected[i]);
            QCOMPARE(scan.report().index, qint64(i + 1));
        }
    }

    // A match begun at the end of a page, still open when the pages after it
    // were counted, runs over the next page once the log grows: where that
    // page's matches may start is learnt again, not kept from before.
    void open_match_runs_over_the_next_page_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<QString>("needle");
        // The text grows in the tail, or the grown tail is sealed into a page.
        for (bool sealed : {false, true}) {
            const char* how = sealed ? ", the tail sealed" : "";
            QTest::addRow("a page that cannot start a match%s", how)
                << "aba" << QList<int>{1, 2} << "ababab" << sealed << "abab";
            QTest::addRow("three-byte characters%s", how)
                << "€x€" << QList<int>{3, 4} << "€x€x€x" << sealed << "€X€X";
            QTest::addRow("two pages under the open match%s", how)
                << "abbab" << QList<int>{1, 2, 3} << "abbabbabb" << sealed << "abbabb";
        }
    }

    void open_match_runs_over_the_next_page()
    {
        QFETCH(QString, before);
        QFETCH(QList<int>, cuts);
        QFETCH(QString, after);
        QFETCH(bool, sealed);
        QFETCH(QString, needle);
        for (bool filters : {false, true}) {
            std::vector<std::size_t> page_cuts(cuts.begin(), cuts.end());
            TestLog log = make_test_log(before, page_cuts, filters);
            LogScan scan;
            scan.add_pages(std::move(log.pages));
            scan.set_tail(log.tail);
            scan.set_text(needle);
            expect_matches(scan, reference_matches(before, needle));
            if (QTest::currentTestFailed())
                return;

            if (sealed)
                page_cuts.push_back(after.toStdString().size());
            TestLog grown = make_test_log(after, page_cuts, filters);
            scan.add_pages({grown.pages.begin() + cuts.size(), grown.pages.end()});
            scan.set_tail(grown.tail);
            expect_matches(scan, reference_matches(after, needle));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The same through the store, with its pages of 64 KiB and a search text
    // longer than a page: its start in the first page, a page of "€" only
    // under it, and the log ending inside its second half. Then the rest comes.
    void open_match_over_a_page_of_the_store()
    {
        const QString run = QString("€").repeated(25000);
        const QString needle = "x" + run + "x" + run;
        LogStore store;
        QString text;
        int line = 0;
        // Lines up to less than a block short of a page: the page ends with
        // the first block of the long line, which the match starts.
        while (text.size() < 64 * 1024 - LogStore::block_limit)
            text += board_lines(line++, 1);
        text += "x" + run + "x" + run.left(10);
        store.append(text);
        store.wait_for_compressor();
        LogStore::Growth growth = store.growth_since(0);
        // As laid out above: the match starts in page 0, page 1 holds "€" only.
        QCOMPARE(growth.pages.size(), std::size_t(2));
        const qint64 start = text.indexOf("x");
        const PageSpan first = growth.pages[0]->span;
        const PageSpan second = growth.pages[1]->span;
        QVERIFY(start >= first.first_offset && start < first.first_offset + first.length);
        QCOMPARE(text.mid(second.first_offset, second.length), run.left(second.length));

        LogScan scan;
        scan.add_pages(settled_pages(growth));
        scan.set_tail({growth.rest_offset, growth.rest});
        scan.set_text(needle);
        expect_matches(scan, {});

        const QString more = run.mid(10) + "x" + run;
        text += more;
        store.append(more);
        store.wait_for_compressor();
        growth = store.growth_since(growth.next_page);
        scan.add_pages(settled_pages(growth));
        scan.set_tail({growth.rest_offset, growth.rest});
        const Matches expected{{start, needle.size()}};
        QCOMPARE(reference_matches(text, needle), expected);
        expect_matches(scan, expected);
    }

    void cancelled_work_returns_at_once()
    {
        const QString text = board_lines(0, 400);
        TestLog log = make_test_log(text, cuts_every(text, 10), false);
        const auto reads = log.reads;
        bool cancel = false;
        LogScan scan([&] { return cancel && *reads >= 3; });
        scan.add_pages(std::move(log.pages));
        scan.set_tail(log.tail);
        scan.set_text(u"zz");
        cancel = true;
        QVERIFY(!scan.find_first(0));
        QCOMPARE(reads->load(), 3);
        // Once let go, the same scan answers in full.
        cancel = false;
        QVERIFY(scan.find_first(0));
        count_all(scan);
        QCOMPARE(scan.report().count, qint64(0));
        QVERIFY(scan.report().count_complete);
    }

    // Through the search thread: the near match first, with the count still
    // going, then its place among all; moves answered in order, round the ends.
    void answers_reach_the_gui_thread()
    {
        const QString text = board_lines(0, 2000, {40, 900, 1500}, " ERREUR capteur");
        TestLog log = make_test_log(text, cuts_every(text, 50));
        LogSearch search;
        QSignalSpy found(&search, &LogSearch::match_found);
        search.log_grew(std::move(log.pages), log.tail);
        const Matches expected = reference_matches(text, "erreur CAPTEUR");
        QCOMPARE(expected.size(), 3);

        search.search("erreur CAPTEUR", expected[1].first - 10);
        QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, 20000);
        QCOMPARE(found[0][0].toLongLong(), expected[1].first);
        QCOMPARE(found[0][1].toLongLong(), expected[1].second);
        QTRY_VERIFY_WITH_TIMEOUT(search.last_report().count_complete, 20000);
        QCOMPARE(search.last_report().count, qint64(3));
        QCOMPARE(search.last_report().index, qint64(2));

        search.find_next();
        search.find_next();
        search.find_previous();
        QTRY_COMPARE_WITH_TIMEOUT(found.size(), 4, 20000);
        QCOMPARE(found[1][0].toLongLong(), expected[2].first);
        QCOMPARE(found[2][0].toLongLong(), expected[0].first);
        QCOMPARE(found[3][0].toLongLong(), expected[2].first);
        QCOMPARE(search.last_report().index, qint64(3));
    }

    void first_answer_comes_before_the_count()
    {
        const QString text = board_lines(0, 3000, {1, 2500}, " ERREUR");
        TestLog log = make_test_log(text, cuts_every(text, 30), false);
        LogSearch search;
        QList<SearchReport> reports;
        connect(&search, &LogSearch::reported, this, [&](const SearchReport& report) { reports << report; });
        search.log_grew(std::move(log.pages), log.tail);
        search.search("erreur", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.last().count_complete, 30000);
        // The match near the start was told before the pages after it were counted.
        QVERIFY(reports.first().answers_move);
        QCOMPARE(reports.first().match_start, qint64(text.indexOf("ERREUR")));
        QVERIFY(!reports.first().count_complete);
        QCOMPARE(reports.first().index, qint64(1));
        QCOMPARE(reports.last().count, qint64(2));
        QCOMPARE(reports.last().index, qint64(1));
    }

    void live_count_while_the_board_prints()
    {
        QString text = board_lines(0, 300, {10}, " ERREUR");
        const std::size_t first_page = text.toStdString().size();
        LogSearch search;
        TestLog log = make_test_log(text, {});
        search.log_grew({}, log.tail);
        search.search("erreur", 0);
        QTRY_VERIFY_WITH_TIMEOUT(search.last_report().count_complete && search.last_report().count == 1, 20000);

        // Lines come into the tail, then the tail is sealed and more comes.
        for (int round = 0; round < 5; ++round) {
            text += board_lines(300 + round * 10, 10, {300 + round * 10 + 5}, " erreur");
            log = make_test_log(text, {});
            search.log_grew({}, log.tail);
            QTRY_VERIFY_WITH_TIMEOUT(search.last_report().count == round + 2, 20000);
        }
        text += board_lines(400, 10, {401, 402}, " Erreur");
        TestLog sealed = make_test_log(text, {first_page});
        search.log_grew({sealed.pages[0]}, sealed.tail);
        QTRY_VERIFY_WITH_TIMEOUT(search.last_report().count_complete && search.last_report().count == 8, 20000);
        QCOMPARE(search.last_report().index, qint64(1));
    }

    // A new search text drops the one under way at its next look at the
    // flag: the old search reads no more pages.
    void stale_search_is_dropped_at_once()
    {
        // "zz" only at the very end: the first search would read every page.
        const QString text = "ERREUR capteur\n" + board_lines(0, 2000) + "zz\n";
        TestLog log = make_test_log(text, cuts_every(text, 20));
        const auto reads = log.reads;
        auto gate = std::make_shared<Gate>();
        gate_page(log, 0, gate);
        LogSearch search;
        QSignalSpy found(&search, &LogSearch::match_found);
        search.log_grew(std::move(log.pages), log.tail);
        search.search("zz", 0);
        QVERIFY(gate->wait_for_a_reader());
        search.search("erreur capteur", 0);
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(search.last_report().count_complete, 20000);
        QCOMPARE(search.last_report().count, qint64(1));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0][0].toLongLong(), qint64(0));
        QVERIFY2(*reads < 10, qPrintable(QString("%1 pages read of %2").arg(reads->load()).arg(text.count('\n') / 20)));
    }

    // An answer of the old search already on its way to the GUI thread when
    // the new one starts is not told.
    void answers_to_a_replaced_search_are_not_told()
    {
        const QString text = board_lines(0, 200, {150}, " ERREUR capteur");
        TestLog log = make_test_log(text, cuts_every(text, 20));
        auto gate = std::make_shared<Gate>();
        // The first search finds its match in page 0, tells it, then counts on into page 1.
        gate_page(log, 1, gate);
        LogSearch search;
        QSignalSpy found(&search, &LogSearch::match_found);
        search.log_grew(std::move(log.pages), log.tail);
        search.search("ok", 0);
        QVERIFY(gate->wait_for_a_reader());
        search.search("erreur capteur", 0);
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(search.last_report().count_complete, 20000);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0][0].toLongLong(), qint64(text.indexOf("ERREUR")));
        QCOMPARE(search.last_report().count, qint64(1));
    }

    void clear_ends_the_search()
    {
        const QString text = board_lines(0, 100, {5}, " ERREUR");
        TestLog log = make_test_log(text, cuts_every(text, 10));
        LogSearch search;
        QList<SearchReport> reports;
        connect(&search, &LogSearch::reported, this, [&](const SearchReport& report) { reports << report; });
        search.log_grew(std::move(log.pages), log.tail);
        search.search("erreur", 0);
        QTRY_VERIFY_WITH_TIMEOUT(search.last_report().count_complete, 20000);
        search.clear();
        QCOMPARE(reports.last().match_start, qint64(-1));
        QCOMPARE(reports.last().count, qint64(0));
        QVERIFY(!reports.last().count_complete);
        QVERIFY(search.text().isEmpty());
        // An empty search text is no search either.
        search.search("erreur", 0);
        QTRY_VERIFY_WITH_TIMEOUT(search.last_report().count == 1, 20000);
        search.search("", 0);
        QCOMPARE(search.last_report().match_start, qint64(-1));
        QVERIFY(search.text().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLogSearchEngine)
#include "test_log_search_engine.moc"
