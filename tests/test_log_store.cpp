/*
 * Checks a paged, compressed text log by feeding it text and comparing what it reads back with the
 * same text held in a plain QString. Each test builds a fresh store for every page layout it
 * tries, so no state passes from one layout to the next. Table rows supply chunks, offsets or
 * ranges, and private helpers do the longer comparisons. Three ways of naming text must agree: an
 * offset into the whole log, a block with an offset inside it, and the text itself.
 */
#include "app/log_store/log_store.h"

#include "support/log_texts.h"

#include <QTest>

namespace {

// Offsets worth checking in `text`: every one when it is short, else the
// ends, and each side of every line break and of every block boundary.
QList<qint64> offsets_to_check(const LogStore& store)
{
    const qint64 length = store.length();
    QList<qint64> offsets;
    // The bound is inclusive because the end of the log is a valid offset: a log of 5 units gives
    // the six offsets 0 to 5.
    if (length <= 600) {
        for (qint64 at = 0; at <= length; ++at)
            offsets << at;
        return offsets;
    }
    for (qint64 b = 0; b < store.block_count(); ++b) {
        const qint64 start = store.block_offset(b);
        // Neighbouring blocks give overlapping candidates, so the list can hold duplicates and is
        // not strictly sorted. The filter drops the -1 before the first block and whatever falls
        // past the end.
        for (qint64 at : {start - 1, start, start + 1, start + store.block_length(b) - 1,
                          start + store.block_length(b), start + store.block_length(b) + 1})
            if (at >= 0 && at <= length)
                offsets << at;
    }
    return offsets;
}

// Each check runs on the default pages and on pages so small that nearly
// every look-up reads a compressed page back.
struct PageSetup {
    const char* name;
    LogStore::Setup setup;
};

std::vector<PageSetup> page_setups()
{
    LogStore::Setup tiny;
    // A page of one byte is full as soon as it holds any text, which is what puts each block on
    // its own page.
    tiny.page_size = 1;
    tiny.hot_pages = 1;
    tiny.pending_pages = 0;
    LogStore::Setup small;
    small.page_size = 100;
    small.hot_pages = 2;
    // The default layout comes first, so a mistake that has nothing to do with paging is reported
    // under that name.
    return {{"default pages", LogStore::Setup()}, {"a page per block", tiny}, {"pages of 100 bytes", small}};
}

} // namespace

class TestLogStore : public QObject {
    Q_OBJECT
private slots:
    void holds_what_was_appended_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::newRow("nothing") << QStringList{};
        add_log_text_rows();
        QTest::newRow("accents and emoji") << QStringList{"température 21,5 °C ✅\n", "🔍 état: ❌ 🇫🇷\n", "fin"};
        // Three full groups and five lines of a fourth, then multi-byte characters, so look-ups
        // must cross group boundaries and also work in a group that is only partly filled.
        QTest::newRow("many short lines over several groups")
            << QStringList{QString("l\n").repeated(int(LogStore::group_size) * 3 + 5), "é\n🔍\n"};
    }

    void holds_what_was_appended()
    {
        QFETCH(QStringList, chunks);
        for (const PageSetup& pages : page_setups()) {
            check_holds(chunks, pages.setup);
            // A failed QCOMPARE or QVERIFY returns only from the helper it stands in. Without this
            // test the loop would go on to the next layout, and the message would not name the one
            // that failed.
            if (QTest::currentTestFailed())
                return qInfo("with %s", pages.name);
        }
    }

    void places_of_offsets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("block");
        QTest::addColumn<int>("in_block");
        // Offsets here: a 0, b 1, first break 2, the empty line's break 3, c 4, d 5, end 6. A
        // break belongs to the line it ends, at the position just after that line's last
        // character.
        const QString lines = "ab\n\ncd";
        QTest::newRow("start") << lines << qint64(0) << qint64(0) << 0;
        QTest::newRow("on a line break: end of its line") << lines << qint64(2) << qint64(0) << 2;
        QTest::newRow("empty line") << lines << qint64(3) << qint64(1) << 0;
        QTest::newRow("after the break") << lines << qint64(4) << qint64(2) << 0;
        QTest::newRow("end of the log") << lines << qint64(6) << qint64(2) << 2;
        QTest::newRow("past the end is the end") << lines << qint64(99) << qint64(2) << 2;
        QTest::newRow("before the start is the start") << lines << qint64(-5) << qint64(0) << 0;
        QTest::newRow("after an emoji: two units") << "🔍x\ny" << qint64(2) << qint64(0) << 2;
        // A long line without spaces is cut at the limit: the offset between
        // the two pieces is the start of the second.
        const QString dots(LogStore::block_limit + 10, QChar(u'.'));
        QTest::newRow("between two pieces of a long line")
            << dots << qint64(LogStore::block_limit) << qint64(1) << 0;
        // Dots take one byte each in UTF-8, so the limit, which is in bytes, is also the cut's
        // offset in UTF-16 units.
        QTest::newRow("in the second piece") << dots << qint64(LogStore::block_limit + 4) << qint64(1) << 4;
    }

    void places_of_offsets()
    {
        QFETCH(QString, text);
        QFETCH(qint64, offset);
        QFETCH(qint64, block);
        QFETCH(int, in_block);
        for (const PageSetup& pages : page_setups()) {
            check_place(text, offset, {block, in_block}, pages.setup);
            if (QTest::currentTestFailed())
                return qInfo("with %s", pages.name);
        }
    }

    void ranges_are_clamped_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<QString>("expected");
        // The units are u 0, n 1, space 2, é 3, break 4, the emoji 5 and 6, space 7, then deux up
        // to 12. So 3 to 7 covers é, the break and the whole emoji.
        QTest::newRow("whole") << qint64(0) << qint64(100) << QString("un é\n🔍 deux");
        QTest::newRow("negative start") << qint64(-3) << qint64(2) << QString("un");
        QTest::newRow("reversed is empty") << qint64(4) << qint64(2) << QString();
        QTest::newRow("across a line break") << qint64(3) << qint64(7) << QString("é\n🔍");
        QTest::newRow("past the end") << qint64(50) << qint64(60) << QString();
    }

    void ranges_are_clamped()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(QString, expected);
        for (const PageSetup& pages : page_setups()) {
            LogStore store(pages.setup);
            store.append("un é\n🔍 deux");
            QCOMPARE(store.text(from, to), expected);
            if (QTest::currentTestFailed())
                return qInfo("with %s", pages.name);
        }
    }

    void append_reports_the_first_changed_block()
    {
        LogStore::Setup tiny;
        tiny.page_size = 1;
        for (const LogStore::Setup& setup : {LogStore::Setup(), tiny}) {
            check_first_changed_block(setup);
            if (QTest::currentTestFailed())
                return qInfo("with pages of %lld bytes", qlonglong(setup.page_size));
        }
    }


private:
    // The helpers stay out of the private slots section because Qt Test runs the slots there as
    // tests.
    void check_holds(const QStringList& chunks, const LogStore::Setup& setup)
    {
        LogStore store(setup);
        for (const QString& chunk : chunks)
            store.append(chunk);
        const QString expected = chunks.join(QString());
        QCOMPARE(store.text(), expected);
        QCOMPARE(store.length(), expected.size());
        // Line breaks are not counted in the byte size: "é\n" is 3 bytes of UTF-8 and counts as 2.
        QCOMPARE(store.byte_size(), quint64(expected.toUtf8().size() - expected.count(QChar(u'\n'))));

        // Blocks: whole characters, within the limit, each ending a line
        // unless a long line was cut there or it is the last.
        QString joined;
        for (qint64 b = 0; b < store.block_count(); ++b) {
            const QString block = store.block_text(b);
            QVERIFY(store.block_size(b) <= LogStore::block_limit);
            QCOMPARE(store.block_size(b), block.toUtf8().size());
            QCOMPARE(store.block_length(b), block.size());
            // At this point joined holds the earlier blocks and their breaks, so its size is where
            // this block must start. Adding the block any sooner would spoil the comparison.
            QCOMPARE(store.block_offset(b), joined.size());
            QVERIFY(!block.contains(QChar(u'\n')));
            // A block starting with a low surrogate would mean that a cut had split a character in
            // two.
            QVERIFY(block.isEmpty() || !block.front().isLowSurrogate());
            joined += block;
            if (store.block_ends_line(b))
                joined += QChar(u'\n');
            else if (b + 1 < store.block_count())
                QVERIFY(store.block_size(b) > LogStore::block_limit - 256);
        }
        QCOMPARE(joined, expected);
        // There is a last block even in an empty log, and after a final break it is an empty one,
        // so the index never drops below zero.
        QCOMPARE(store.end(), (LogStore::Place{store.block_count() - 1, store.block_length(store.block_count() - 1)}));

        // Offsets and places agree, and any range reads as text().mid() does.
        const QList<qint64> offsets = offsets_to_check(store);
        // In a short log this also visits the offset between the two halves of an emoji, so places
        // must count UTF-16 units rather than characters.
        for (qint64 at : offsets) {
            const LogStore::Place place = store.place_of(at);
            QVERIFY(place.offset >= 0 && place.offset <= store.block_length(place.block));
            QCOMPARE(store.offset_of(place), at);
        }
        // Ranges overlap and span up to seven list entries. With offsets 0 to 10 they are 0-7,
        // 3-10, 6-10 and 9-10.
        for (qsizetype i = 0; i + 1 < offsets.size(); i += 3) {
            const qint64 from = offsets[i], to = offsets[std::min<qsizetype>(i + 7, offsets.size() - 1)];
            QCOMPARE(store.text(from, to), expected.mid(from, to - from));
        }
    }

    void check_place(const QString& text, qint64 offset, LogStore::Place expected, const LogStore::Setup& setup)
    {
        LogStore store(setup);
        store.append(text);
        QCOMPARE(store.place_of(offset), expected);
        // Going to a place and back clamps the offset: 99 in a log of 6 units becomes block 2,
        // position 2, and returns as 6.
        QCOMPARE(store.offset_of(store.place_of(offset)), std::clamp<qint64>(offset, 0, text.size()));
    }

    void check_first_changed_block(const LogStore::Setup& setup)
    {
        LogStore store(setup);
        QCOMPARE(store.append("a\nb"), qint64(0));
        QCOMPARE(store.block_count(), qint64(2));
        // The last line grows: it is the first block that changed.
        QCOMPARE(store.append("c\nd\n"), qint64(1));
        // The blocks are now a, bc, d and the empty line after the final break.
        QCOMPARE(store.block_count(), qint64(4));
        // Appending nothing still reports the last block, index 3 of 4, although no text changed.
        QCOMPARE(store.append(QString()), qint64(3));
        QCOMPARE(store.text(), QString("a\nbc\nd\n"));
    }
};

// The class is declared in a source file, so its moc output has to be included after it, or the
// link would lack its meta-object.
QTEST_MAIN(TestLogStore)
#include "test_log_store.moc"
