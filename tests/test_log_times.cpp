// The time of every line: kept by the store through sealing, compression and
// the cache of read pages; carried by the reader's chunks into the log.

#include "app/log_model/log_model.h"
#include "app/log_store/line_times.h"
#include "app/log_store/log_store.h"
#include "support/log_store_check.h"
#include "support/monitoring_steps.h"

#include <QTest>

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

} // namespace

class TestLogTimes : public QObject {
    Q_OBJECT
private slots:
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
};

QTEST_MAIN(TestLogTimes)
#include "test_log_times.moc"
