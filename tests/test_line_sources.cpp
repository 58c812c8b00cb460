// Whether each line is the board's: kept beside its time by the store,
// through sealing, compression and the cache of read pages, and in what a
// snapshot hands to another thread.

#include "app/log_store/line_times.h"
#include "app/log_store/log_store.h"
#include "app/log_store/page_blocks.h"

#include <QTest>

#include <random>

// Each slot ending in `_data` supplies rows for the slot of the same name, which Qt Test runs once
// per row. The first tests cover the encoding alone; the last builds a store from random appends
// and checks it against a plain vector.
class TestLineSources : public QObject {
    Q_OBJECT

private slots:
    void flags_survive_encoding_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::newRow("none") << "";
        QTest::newRow("one of the board's") << "b";
        QTest::newRow("one of the program's") << "p";
        QTest::newRow("runs") << "ppbbbbbpbpp";
        // The long run's length does not fit in one byte, and the single `p` after it shows that
        // the decoder still finds where the run stops.
        QTest::newRow("a long run") << QString(1000, QLatin1Char('b')) + "p";
    }

    // Only `b` becomes true, so "ppb" is false, false, true. The empty row checks that no flags at
    // all come back as no flags.
    void flags_survive_encoding()
    {
        QFETCH(QString, flags);
        std::vector<bool> board;
        for (const QChar c : flags)
            board.push_back(c == QLatin1Char('b'));
        QCOMPARE(decode_line_sources(encode_line_sources(board)), board);
    }

    void a_page_of_the_boards_lines_costs_a_few_bytes()
    {
        // One bit per flag would take 250 bytes for 2000 lines, so the limit of 3 can only be met
        // by storing the length of the run.
        QVERIFY(encode_line_sources(std::vector<bool>(2000, true)).size() <= 3);
    }

    void every_line_keeps_whose_it_is_data()
    {
        QTest::addColumn<qsizetype>("page_size");
        QTest::addColumn<int>("pending_pages");
        QTest::newRow("pages of 1 byte, compressed at once") << qsizetype(1) << 0;
        QTest::newRow("pages of 50 bytes, left raw") << qsizetype(50) << (1 << 20);
        QTest::newRow("pages of 5000 bytes, long lines cut") << qsizetype(5000) << 0;
        QTest::newRow("one page") << qsizetype(1 << 24) << 0;
    }

    void every_line_keeps_whose_it_is()
    {
        QFETCH(qsizetype, page_size);
        QFETCH(int, pending_pages);
        LogStore::Setup setup;
        setup.page_size = page_size;
        setup.pending_pages = pending_pages;
        setup.hot_pages = 2;
        LogStore store(setup);
        // Seeding from the page size repeats the same appends on every run of a row, so a failure
        // can be reproduced.
        std::mt19937 random{unsigned(page_size)};
        // Whose each line is: the board's while every append to it was.
        std::vector<bool> expected;
        // Stays true across appends while the last line has no line break, because one line may be
        // built from several appends of either kind.
        bool open = false;
        for (int i = 0; i < 600; ++i) {
            const bool from_board = random() % 4 != 0;
            QString text;
            const int pieces = 1 + int(random() % 3);
            for (int p = 0; p < pieces; ++p) {
                // A piece of 6000 characters exceeds even the 5000-byte pages, while a length of 0
                // without a line break can leave the whole append empty.
                const int length = random() % 30 == 0 ? 6000 : int(random() % 20);
                text += QString(length, QLatin1Char('a' + char(p))) + (random() % 3 ? "\n" : "");
            }
            store.append(text, i, from_board ? LineSource::board : LineSource::program);
            for (const QChar c : text) {
                if (!open) {
                    expected.push_back(from_board);
                    open = true;
                } else if (!from_board && !expected.empty()) {
                    expected.back() = false;
                }
                if (c == QLatin1Char('\n'))
                    open = false;
            }
            // The loop above does not run for an empty text, so this is where an empty append by
            // the program still marks the open line as its own.
            if (open && !from_board)
                expected.back() = false;
        }
        store.wait_for_compressor();
        // Looked up out of order, so that pages leave the cache and are read again.
        std::vector<qint64> last_blocks;
        for (qint64 block = 0; block + 1 < store.block_count(); ++block)
            if (store.block_ends_line(block))
                last_blocks.push_back(block);
        // An unfinished line has an entry in `expected` but no block that ends it, hence the one
        // subtracted: "a\nb" gives two entries and one ending block.
        QCOMPARE(qint64(last_blocks.size()), qint64(expected.size()) - (open ? 1 : 0));
        std::vector<std::size_t> order(last_blocks.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t line : order)
            QVERIFY2(store.line_from_board(last_blocks[line]) == expected[line], qPrintable(QString::number(line)));

        // A snapshot carries the same, page by page and for the tail.
        const LogStore::Snapshot snapshot = store.snapshot();
        std::vector<bool> flags;
        std::vector<bool> ends;
        for (const auto& page : snapshot.pages) {
            const std::vector<bool> board = page->board();
            // Blocks are worked out again from the page's text, so the flags must match them one
            // for one before they can be paired by index.
            const PageBlocks blocks = PageBlocks::of_text(*page->text());
            QCOMPARE(qint64(board.size()), blocks.count());
            for (std::int64_t b = 0; b < blocks.count(); ++b) {
                flags.push_back(board[std::size_t(b)]);
                ends.push_back(blocks.ends_line(b));
            }
        }
        const PageBlocks tail = PageBlocks::of_text(snapshot.tail);
        for (std::int64_t b = 0; b < tail.count() && std::size_t(b) < snapshot.tail_board.size(); ++b) {
            flags.push_back(snapshot.tail_board[std::size_t(b)]);
            ends.push_back(tail.ends_line(b));
        }
        std::vector<bool> line_flags;
        for (std::size_t b = 0; b < flags.size(); ++b)
            if (ends[b])
                line_flags.push_back(flags[b]);
        // A line cut into several blocks counts once, at its last block. Shortening `expected`
        // drops the entry of a final line still open.
        expected.resize(line_flags.size());
        QCOMPARE(line_flags, expected);
    }
};

QTEST_GUILESS_MAIN(TestLineSources)
#include "test_line_sources.moc"
