// The time of every line: kept by the store through sealing, compression and
// the cache of read pages; carried by the reader's chunks into the log.

#include "app/log_model/log_model.h"
#include "app/log_store/line_times.h"
#include "app/log_store/log_store.h"
#include "app/log_view/log_view.h"
#include "support/log_store_check.h"
#include "support/monitoring_steps.h"
#include "support/viewed_log.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

// The times a log's lines must have, written a second time from the chunks:
// a line takes the time of the chunk that holds its first character.
class ExpectedTimes {
public:
    void append(const QString& chunk, LineTime time)
    {
        for (const QChar c : chunk) {
            if (!started_)
                lines_.push_back(time);
            started_ = c != QLatin1Char('\n');
        }
    }
    // The time of line `line`, nothing for the last one while it is empty.
    std::optional<LineTime> of_line(qint64 line) const
    {
        if (line < qint64(lines_.size()))
            return lines_[std::size_t(line)];
        return std::nullopt;
    }

private:
    std::vector<LineTime> lines_;
    bool started_ = false;
};

// A clock like a board's seen through polls, that now and then jumps back
// (the system clock set back) or forward by days.
LineTime next_time(ChunkSource& source, LineTime time)
{
    switch (source.below(16)) {
    case 0:
        return time - source.below(5000);
    case 1:
        return time + LineTime(source.below(4)) * 86'400'000 + source.below(1000);
    case 2:
        return time;
    default:
        return time + 90 + source.below(21);
    }
}

struct PageSetup {
    const char* name;
    LogStore::Setup setup;
};

// Pages small enough that most look-ups read a compressed page back, and a
// cache of read pages of one, so each read evicts the last.
std::vector<PageSetup> page_setups()
{
    LogStore::Setup tiny;
    tiny.page_size = 1;
    tiny.hot_pages = 1;
    tiny.pending_pages = 0;
    LogStore::Setup small;
    small.page_size = 300;
    small.hot_pages = 2;
    small.pending_pages = 2;
    LogStore::Setup pages_of_4k;
    pages_of_4k.page_size = 4096;
    pages_of_4k.hot_pages = 1;
    return {{"a page per block", tiny}, {"pages of 300 bytes", small}, {"pages of 4 KB", pages_of_4k},
            {"default pages", LogStore::Setup()}};
}

// The first block whose time differs from what the chunks say, in words;
// empty when every block has its line's time.
QString time_differences(const LogStore& store, const ExpectedTimes& expected)
{
    qint64 line = 0;
    for (qint64 block = 0; block < store.block_count(); ++block) {
        const std::optional<LineTime> got = store.line_time(block);
        const std::optional<LineTime> want = expected.of_line(line);
        if (got != want)
            return QString("block %1 (line %2): %3 instead of %4")
                .arg(block)
                .arg(line)
                .arg(got ? QString::number(*got) : "nothing", want ? QString::number(*want) : "nothing");
        if (store.block_ends_line(block))
            ++line;
    }
    return {};
}

// What the gutter must write for a line, from the time the test gave it.
QString expected_gutter_text(LineTime time, bool with_date)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(time);
    return with_date ? at.toString("yyyy-MM-dd HH:mm:ss.zzz") : at.toString("HH:mm:ss.zzz");
}

// The log's context menu as the operator opens it: its items, and the one
// called `text`, triggered when `trigger` is set.
QStringList open_menu(LogView& view, const QString& text = {}, bool* checked = nullptr)
{
    QStringList entries;
    bool looked = false;
    QTimer::singleShot(0, &view, [&] {
        looked = true;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            entries << action->text();
            if (action->text() == text)
                chosen = action;
        }
        if (chosen && checked)
            *checked = chosen->isCheckable() && chosen->isChecked();
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
    // The menu runs in the program's loop; none seen, no entries.
    if (!QTest::qWaitFor([&] { return looked; }, 10000))
        return {};
    return entries;
}

const QString times_item = QStringLiteral("Afficher l'heure de réception");

} // namespace

class TestLogTimes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Local time is what the gutter shows: fixed, so that the literal
        // texts below hold on any machine.
        qputenv("TZ", "UTC");
        tzset();
    }

    void times_survive_encoding_data()
    {
        QTest::addColumn<std::vector<LineTime>>("times");
        constexpr LineTime most = std::numeric_limits<LineTime>::max();
        constexpr LineTime least = std::numeric_limits<LineTime>::min();
        QTest::newRow("none") << std::vector<LineTime>{};
        QTest::newRow("a board's lines") << std::vector<LineTime>{1'797'000'000'000, 1'797'000'000'100, 1'797'000'000'210};
        QTest::newRow("the blocks of one long line") << std::vector<LineTime>{5, 5, 5, 5};
        QTest::newRow("a clock set back") << std::vector<LineTime>{1'797'000'000'000, 1'796'999'000'000, 0, -1};
        QTest::newRow("the extremes, far apart") << std::vector<LineTime>{most, least, most, 0, least, -1, 1};
    }

    void times_survive_encoding()
    {
        QFETCH(std::vector<LineTime>, times);
        QCOMPARE(decode_line_times(encode_line_times(times)), times);
    }

    // The differential check: random chunks, random times, every block's time
    // read back through sealed, compressed and evicted pages, and through a
    // snapshot as another thread reads it.
    void every_line_keeps_the_time_of_its_first_byte_data()
    {
        QTest::addColumn<LogStore::Setup>("setup");
        QTest::addColumn<int>("seed");
        for (const PageSetup& pages : page_setups())
            for (int seed : {1, 2, 3})
                QTest::addRow("%s, seed %d", pages.name, seed) << pages.setup << seed;
    }

    void every_line_keeps_the_time_of_its_first_byte()
    {
        QFETCH(LogStore::Setup, setup);
        QFETCH(int, seed);
        SeededSource source(std::uint64_t(seed) * 7919);
        LogStore store(setup);
        ExpectedTimes expected;
        LineTime time = 1'797'000'000'000;
        for (int n = 0; n < 1500; ++n) {
            const QString chunk = next_chunk(source);
            time = next_time(source, time);
            store.append(chunk, time);
            // What the store keeps: Qt's UTF-8 of the chunk.
            expected.append(QString::fromUtf8(chunk.toUtf8()), time);
            // Looked at while it grows too: the tail's times, and pages
            // read back while others wait for the compressor.
            if (n % 97 == 0) {
                const QString difference = time_differences(store, expected);
                QVERIFY2(difference.isEmpty(), qPrintable(difference));
            }
        }
        store.wait_for_compressor();
        QVERIFY(store.counters().compressed_pages > 0 || store.page_count() == 1);
        const QString difference = time_differences(store, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // A snapshot's pages and tail give the same times, block for block.
        const LogStore::Snapshot snapshot = store.snapshot();
        std::vector<LineTime> from_snapshot;
        for (const auto& page : snapshot.pages) {
            const std::vector<LineTime> times = page->times();
            QCOMPARE(qint64(times.size()), page->span.block_count);
            from_snapshot.insert(from_snapshot.end(), times.begin(), times.end());
        }
        from_snapshot.insert(from_snapshot.end(), snapshot.tail_times.begin(), snapshot.tail_times.end());
        QCOMPARE(qint64(from_snapshot.size()), store.block_count());
        for (qint64 block = 0; block < store.block_count(); ++block) {
            if (const std::optional<LineTime> time = store.line_time(block))
                QCOMPARE(from_snapshot[std::size_t(block)], *time);
        }
    }

    // Cases the random chunks may miss.
    void line_times_at_the_edges_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QList<qint64>>("block_times");
        const QString long_line(3 * LogStore::block_limit, QLatin1Char('x'));
        QTest::newRow("nothing yet") << QStringList{} << QList<qint64>{-1};
        QTest::newRow("a line in pieces keeps its first piece's time")
            << QStringList{"tempé", "rature", " 21\n"} << QList<qint64>{0, -1};
        QTest::newRow("lines started in one chunk take its time")
            << QStringList{"a\nb\n", "c\nd"} << QList<qint64>{0, 0, 1, 1};
        QTest::newRow("a break alone leaves the next line untimed")
            << QStringList{"a", "\n", "b\n"} << QList<qint64>{0, 2, -1};
        QTest::newRow("an empty line takes the time of its break")
            << QStringList{"a\n", "\n", "b"} << QList<qint64>{0, 1, 2};
        QTest::newRow("the blocks of a long line share its time")
            << QStringList{"début", long_line, "\nfin"} << QList<qint64>{0, 0, 0, 0, 2};
    }

    void line_times_at_the_edges()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QList<qint64>, block_times);
        LogStore::Setup small;
        small.page_size = 8;
        small.hot_pages = 1;
        small.pending_pages = 0;
        LogStore store(small);
        // Chunk n is given the time 1000 - n: later chunks have earlier
        // times, as with a clock set back, and are stored so.
        for (int n = 0; n < chunks.size(); ++n)
            store.append(chunks[n], 1000 - n);
        store.wait_for_compressor();
        QCOMPARE(store.block_count(), qint64(block_times.size()));
        for (qint64 block = 0; block < store.block_count(); ++block) {
            const qint64 want = block_times[block];
            const std::optional<LineTime> got = store.line_time(block);
            if (want < 0)
                QVERIFY2(!got, qPrintable(QString("block %1").arg(block)));
            else
                QCOMPARE(got, std::optional<LineTime>(1000 - want));
        }
    }

    // The board's text keeps the time the reader read it; the program's own
    // lines the time they were appended.
    void the_board_text_keeps_the_time_it_was_read()
    {
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        const LineTime before_start = LogModel::now();
        QVERIFY(start_on(window, board));
        const LineTime after_start = LogModel::now();
        const LogStore& store = app.log_model->store();
        QCOMPARE(store.block_count(), 2);
        QVERIFY(store.line_time(0) >= before_start && store.line_time(0) <= after_start);

        const LineTime before_send = LogModel::now();
        board.send("Température : 21,5 °C\n");
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("21,5 °C\n"), wait_ms);
        const LineTime after_seen = LogModel::now();
        const std::optional<LineTime> read_at = store.line_time(1);
        QVERIFY(read_at);
        QVERIFY2(*read_at >= before_send && *read_at <= after_seen,
                 qPrintable(QString("%1 not in [%2, %3]").arg(*read_at).arg(before_send).arg(after_seen)));
        QVERIFY(!store.line_time(2));

        // A chunk that waited in the queue keeps its own time, not the drain's.
        app.queue->put(ReadChunk("en attente\n", ReadChunk::Clock::time_point(std::chrono::milliseconds(123456))));
        QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith("en attente\n"), wait_ms);
        QCOMPARE(store.line_time(2), std::optional<LineTime>(123456));
        window.click(stop_label);
    }

    // The gutter against the times the lines were given: the first lines in
    // view, at the top, in the middle and at the end of a log whose clock
    // crosses midnight, jumps days and goes back.
    void the_gutter_writes_each_line_time_data()
    {
        QTest::addColumn<double>("where");
        QTest::newRow("top") << 0.0;
        QTest::newRow("middle") << 0.5;
        QTest::newRow("end") << 1.0;
    }

    void the_gutter_writes_each_line_time()
    {
        QFETCH(double, where);
        ViewedLog log;
        LogView& view = *log.view;
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        SeededSource source(99);
        ExpectedTimes expected;
        // 2026-12-16 23:50:00 UTC, so that the lines cross midnight.
        LineTime time = 1'797'465'000'000;
        QString text;
        for (int n = 0; n < 3000; ++n) {
            const QString chunk = n % 3 == 0 ? QString("mesure %1 : 21,5 °C").arg(n)
                                             : n % 3 == 1 ? QString(" état OK\n") : QString("ligne %1\n").arg(n);
            time = next_time(source, time) + 200;
            log.model->append(chunk, time);
            expected.append(chunk, time);
            text += chunk;
        }
        QVERIFY(!view.times_shown());
        QVERIFY(view.gutter_in_view().empty());
        view.set_times_shown(true);
        view.finish_counting();
        const qint64 block = qint64(where * double(view.store().block_count() - 1));
        view.scroll_to_range(view.store().block_offset(block), view.store().block_offset(block));
        const std::vector<LogView::GutterLine> gutter = view.gutter_in_view();
        QVERIFY(gutter.size() >= 5);

        // The lines that start in view, each with its time, the date on the
        // first and wherever the day changes.
        const qint64 first = view.store().place_of(view.top_offset()).block;
        qint64 line = 0;
        for (qint64 b = 0; b < first; ++b)
            line += view.store().block_ends_line(b) ? 1 : 0;
        std::size_t at = 0;
        std::optional<LineTime> before;
        for (qint64 b = first; at < gutter.size(); ++b) {
            const std::optional<LineTime> want = expected.of_line(line);
            if (view.store().block_starts_line(b) && want) {
                QCOMPARE(gutter[at].block, b);
                const bool with_date = at == 0 || !before || QDateTime::fromMSecsSinceEpoch(*before).date()
                                                                 != QDateTime::fromMSecsSinceEpoch(*want).date();
                QCOMPARE(gutter[at].text, expected_gutter_text(*want, with_date));
                ++at;
            }
            before = want;
            if (view.store().block_ends_line(b))
                ++line;
        }
        // The text is unchanged: selecting all copies no time.
        QCOMPARE(view.text(), text);
        view.select_all();
        view.copy();
        QCOMPARE(QApplication::clipboard()->text(), text);
        // The text starts right of the gutter.
        QVERIFY(view.character_rect(view.top_offset()).left() > view.fontMetrics().horizontalAdvance("00:00:00.000"));
    }

    // The texts themselves, at a day's change and a clock set back.
    void the_gutter_dates_the_first_line_of_a_day()
    {
        ViewedLog log;
        LogView& view = *log.view;
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        log.model->append("avant minuit\n", 1'797'465'599'900);  // 2026-12-16 23:59:59.900 UTC
        log.model->append("après minuit\n", 1'797'465'600'522);  // 2026-12-17 00:00:00.522
        log.model->append("même jour\n", 1'797'465'610'000);
        log.model->append("horloge reculée\n", 1'797'465'590'001);
        view.set_times_shown(true);
        view.scroll_to_range(0, 0);
        QStringList texts;
        for (const LogView::GutterLine& line : view.gutter_in_view())
            texts << line.text;
        QCOMPARE(texts, (QStringList{"2026-12-16 23:59:59.900", "2026-12-17 00:00:00.522", "00:00:10.000",
                                     "2026-12-16 23:59:50.001"}));
    }

    // The context menu's check item shows and hides the gutter; the text
    // moves right of it and back, and a screen reader hears the caret
    // line's time through the log's description.
    void the_menu_item_toggles_the_times()
    {
        ViewedLog log;
        LogView& view = *log.view;
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        log.model->append("première\n", 1'797'465'599'900);
        log.model->append("seconde\n", 1'797'465'600'522);
        QSignalSpy toggled(&view, &LogView::times_shown_changed);
        std::vector<QAccessible::Event> heard;
        connect(&view, &LogView::announced, this, [&](QAccessibleEvent* event) { heard.push_back(event->type()); });

        const int left_without = view.character_rect(0).left();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(accessible);
        QVERIFY(!accessible->text(QAccessible::Description).contains("Heure de réception"));

        bool checked = true;
        const QStringList entries = open_menu(view, times_item, &checked);
        QVERIFY(entries.contains(times_item));
        QVERIFY(!checked);
        QVERIFY(view.times_shown());
        QCOMPARE(toggled.count(), 1);
        QVERIFY(view.character_rect(0).left() > left_without);
        QVERIFY(!view.gutter_in_view().empty());

        // The caret starts at the end, on the last line, which has no byte yet.
        QCOMPARE(view.caret_line_time(), QString());
        view.set_caret(0);
        QCOMPARE(accessible->text(QAccessible::Description), QString("Heure de réception : 2026-12-16 23:59:59.900"));
        view.set_caret(view.store().block_offset(1) + 2);
        QCOMPARE(accessible->text(QAccessible::Description), QString("Heure de réception : 2026-12-17 00:00:00.522"));
        QCOMPARE(std::count(heard.begin(), heard.end(), QAccessible::DescriptionChanged), 2);

        open_menu(view, times_item, &checked);
        QVERIFY(checked);
        QVERIFY(!view.times_shown());
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(view.character_rect(0).left(), left_without);
        QVERIFY(view.gutter_in_view().empty());
        QVERIFY(!accessible->text(QAccessible::Description).contains("Heure de réception"));
    }
};

QTEST_MAIN(TestLogTimes)
#include "test_log_times.moc"
