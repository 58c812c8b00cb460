// The log's pages: where they are sealed, that compressing, dropping and
// reading them back never changes a byte, and that another thread reads them
// while the log grows.
#include "app/log_store/log_store.h"

#include "support/log_store_check.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

// A setup with these three limits and the rest at their defaults. Tests take pages of a few bytes
// so that short texts already seal, compress and drop some.
LogStore::Setup pages(qsizetype page_size, int hot_pages = 8, int pending_pages = 16)
{
    LogStore::Setup setup;
    setup.page_size = page_size;
    setup.hot_pages = hot_pages;
    setup.pending_pages = pending_pages;
    return setup;
}

} // namespace

// Lets a Setup be a column of test data. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(LogStore::Setup)

class TestLogPages : public QObject {
    Q_OBJECT
private slots:
    // Sizes are in UTF-8 bytes; a sealed_size of -1 stands for a text that leaves its first page
    // open.
    void first_page_ends_at_the_first_block_end_past_its_size_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("page_size");
        QTest::addColumn<int>("sealed_size");
        QTest::addColumn<int>("sealed_blocks");
        const int limit = LogStore::block_limit;
        QTest::newRow("a line's break ends the page") << "ab\ncd\nef" << 1 << 3 << 1;
        // After the first line the page has 3 bytes, short of 4, so it takes the second line whole
        // and is sealed at 6.
        QTest::newRow("the line that reaches the size is whole") << "ab\ncd\nef" << 4 << 6 << 2;
        QTest::newRow("an empty line is a block") << "\n\nx" << 1 << 1 << 1;
        QTest::newRow("no block ended yet: nothing sealed") << "abcdef" << 1 << -1 << 0;
        QTest::newRow("a long line without space: at the cut") << QString(limit + 100, QChar(u'x')) << 10 << limit << 1;
        // Each word takes 8 bytes with its space and the limit is a multiple of 8, so a space ends
        // right at the limit.
        QTest::newRow("a long line in words: after the last space")
            << QString("abcdefg ").repeated(limit / 8 + 10) << 10 << limit << 1;
        // The first é would take one byte on each side of the limit, so the cut moves back before
        // it, to limit - 1.
        QTest::newRow("a long line whose cut falls in a character")
            << QString(limit - 1, QChar(u'a')) + QString("é").repeated(10) << 10 << limit - 1 << 1;
        // 2 + 2 + 1 = 5 bytes reach the size of 4. Counted in characters the line would have 3 and
        // seal nothing.
        QTest::newRow("accents count in bytes") << QString("éé\nx") << 4 << 5 << 1;
    }

    void first_page_ends_at_the_first_block_end_past_its_size()
    {
        QFETCH(QString, text);
        QFETCH(int, page_size);
        QFETCH(int, sealed_size);
        QFETCH(int, sealed_blocks);
        // Appended at once and a character at a time: the same pages.
        for (bool by_characters : {false, true}) {
            LogStore store(pages(page_size));
            if (by_characters)
                for (QChar c : text)
                    store.append(QString(c));
            else
                store.append(text);
            if (sealed_size < 0) {
                // The open page counts too, so one page means none sealed. The loop goes on, as
                // the other way of appending is still to be tried.
                QCOMPARE(store.page_count(), qint64(1));
                continue;
            }
            QVERIFY(store.page_count() >= 2);
            const PageSpan first = store.page_span(0);
            QCOMPARE(first.size, quint64(sealed_size));
            QCOMPARE(first.block_count, qint64(sealed_blocks));
            QCOMPARE(store.page_span(1).first_byte, quint64(sealed_size));
            // Cut from the UTF-8 bytes and not from the QString, whose left() would count UTF-16
            // units.
            QCOMPARE(*store.snapshot().pages.front()->text(), text.toUtf8().left(sealed_size).toStdString());
        }
    }

    // Random text in random chunks, pages so small that compression,
    // dropping and reading back happen all the time, compared with a plain
    // string after every few appends.
    void matches_a_plain_string_data()
    {
        QTest::addColumn<LogStore::Setup>("setup");
        QTest::addColumn<quint64>("seed");
        // With a backlog of 0, no page may still wait for the compressor when an append returns.
        QTest::newRow("a page per block, one read page, no backlog") << pages(1, 1, 0) << quint64(1);
        QTest::newRow("pages of 50 bytes, two read pages") << pages(50, 2, 2) << quint64(2);
        QTest::newRow("pages of 700 bytes") << pages(700, 1, 1) << quint64(3);
        QTest::newRow("pages of a block") << pages(LogStore::block_limit, 2, 4) << quint64(4);
        QTest::newRow("pages of 9000 bytes, three read pages") << pages(9000, 3, 0) << quint64(5);
        QTest::newRow("default pages") << LogStore::Setup() << quint64(6);
    }

    void matches_a_plain_string()
    {
        QFETCH(LogStore::Setup, setup);
        QFETCH(quint64, seed);
        SeededSource source(seed);
        LogStoreCheck check(setup);
        for (int append = 0; append < 300; ++append) {
            check.append(next_chunk(source));
            QVERIFY(check.store().counters().waiting_pages <= setup.pending_pages);
            if (source.below(4) == 0) {
                const QString difference = check.differences(source);
                QVERIFY2(difference.isEmpty(), qPrintable(QString("after %1 appends: %2").arg(append + 1).arg(difference)));
            }
        }
        // Without this the last pages sealed could still be waiting, and the two equalities on the
        // counters below would depend on timing.
        check.store().wait_for_compressor();
        const QString difference = check.differences(source);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        const LogStore::Counters counters = check.store().counters();
        QVERIFY(check.store().utf8_size() > 100'000);
        // Larger pages may seal too few in 300 appends for these counts.
        if (setup.page_size < 10'000) {
            // What the test is for happened: pages were sealed, compressed,
            // and read back after they left the cache.
            QVERIFY(counters.sealed_pages > 20);
            QVERIFY(counters.pages_read > 20);
        }
        QCOMPARE(counters.compressed_pages, counters.sealed_pages);
        QCOMPARE(counters.waiting_pages, qint64(0));
    }

    void compressed_pages_take_less_room()
    {
        LogStore store(pages(4096));
        QString text;
        for (int line = 0; line < 20'000; ++line)
            text += QString("t=%1 ms T=21.%2 °C état=OK\n").arg(line * 100).arg(line % 100, 2, 10, QChar('0'));
        store.append(text);
        store.wait_for_compressor();
        const LogStore::Counters counters = store.counters();
        QVERIFY(counters.sealed_pages > 100);
        QCOMPARE(counters.compressed_pages, counters.sealed_pages);
        // The last page is the open one, so its first byte is the number of bytes sealed.
        const quint64 sealed_bytes = store.page_span(store.page_count() - 1).first_byte;
        QVERIFY2(counters.kept_bytes * 3 < sealed_bytes,
                 qPrintable(QString("%1 bytes kept for %2").arg(counters.kept_bytes).arg(sealed_bytes)));
        QCOMPARE(store.text(), text);
    }

    void a_page_read_back_stays_at_hand()
    {
        // The first lines take 41 bytes each, so page 0 is sealed with the third, at 123. The
        // hundred lines fill far more than the two pages kept at hand, so page 0 has to be read
        // back.
        LogStore store(pages(100, 2));
        for (int line = 0; line < 100; ++line)
            store.append(QString("ligne %1 ").arg(line).repeated(5) + "\n");
        store.wait_for_compressor();
        const qint64 read = store.counters().pages_read;
        QCOMPARE(store.block_text(0), QString("ligne 0 ").repeated(5));
        QCOMPARE(store.counters().pages_read, read + 1);
        // Block 0 is in the page just read, so neither question costs another read.
        QCOMPARE(store.block_offset(0), qint64(0));
        QCOMPARE(store.place_of(3), (LogStore::Place{0, 3}));
        QCOMPARE(store.counters().pages_read, read + 1);
    }

    // Another thread takes snapshots while the log grows: each holds a
    // beginning of the log, its pages read on that thread.
    void snapshots_from_another_thread()
    {
        SeededSource source(7);
        QStringList chunks;
        QString expected;
        for (int append = 0; append < 300; ++append) {
            chunks << next_chunk(source);
            expected += QString::fromUtf8(chunks.back().toUtf8());
        }
        const std::string whole = expected.toUtf8().toStdString();

        LogStore store(pages(300, 2, 1));
        std::atomic<bool> appended_all = false;
        std::atomic<int> taken = 0;
        // Plain strings, written by the reader alone; this thread looks at them after join().
        std::string wrong, last;
        std::thread reader([&] {
            for (int taken_after = 0; taken_after < 2 && wrong.empty(); ++taken) {
                // Read before the snapshot is taken: when it is true, every append has returned
                // and the snapshot must hold the whole log. Read after it, a snapshot from before
                // the last append could count as final.
                const bool after = appended_all.load();
                const LogStore::Snapshot snapshot = store.snapshot();
                std::string text;
                PageSpan next;
                // Each page has to start at the byte and block where the one before ended.
                for (const auto& page : snapshot.pages) {
                    if (page->span.first_byte != next.first_byte || page->span.first_block != next.first_block)
                        wrong = "pages out of order";
                    text += *page->text();
                    next.first_byte = page->span.first_byte + page->span.size;
                    next.first_block = page->span.first_block + page->span.block_count;
                }
                if (snapshot.tail_span.first_byte != next.first_byte || snapshot.tail_span.size != snapshot.tail.size())
                    wrong = "tail out of step";
                text += snapshot.tail;
                if (whole.compare(0, text.size(), text) != 0)
                    wrong = "not a beginning of the log: " + text.substr(0, 60);
                last = std::move(text);
                taken_after += after ? 1 : 0;
            }
        });
        // Half the log, then at least one snapshot taken while it grows,
        // however late the reader starts on a busy machine.
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            store.append(chunks[i]);
            if (i == chunks.size() / 2) {
                while (taken.load() == 0)
                    std::this_thread::yield();
            }
        }
        appended_all = true;
        // Joined before the checks: a failed one returns, and destroying a std::thread not yet
        // joined ends the process.
        reader.join();
        QVERIFY2(wrong.empty(), wrong.c_str());
        QCOMPARE(last, whole);
        // Two snapshots taken after the last append, and at least the one waited for at half the
        // log.
        QVERIFY(taken.load() > 2);
        QVERIFY(store.counters().sealed_pages > 100);
    }
};

QTEST_MAIN(TestLogPages)
#include "test_log_pages.moc"
