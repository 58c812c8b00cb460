// The log's rows at an explicit width, without a widget: counts against Qt's
// own wrapping, counting driven by calls, a new width, the hit test, and what
// look-ups cost and tell.
#include "support/laid_out_log.h"
#include "support/log_texts.h"

#include <QTest>
#include <QTextLayout>

namespace {

// 300 lines of 0 to 24 words.
QString lines_of_words()
{
    QString text;
    for (int i = 0; i < 300; ++i)
        text += words(i % 25) + "\n";
    return text;
}

// Lines about as wide as a row, with a tab, an accent, an emoji or a wide
// letter at places about the 64-byte pieces that a cheap count sums whole.
QString lines_about_pieces()
{
    QString text;
    const QString base = QString("abc def ghi ").repeated(20);
    for (int length : {60, 64, 65, 70, 90, 128, 129, 140, 200})
        for (const QString special : {"\t", "é", "🔍", "W"})
            for (int at : {0, 62, 63, 64, 65, 127, 128}) {
                if (at >= length)
                    continue;
                QString line = base.left(length);
                line.replace(at, 1, special);
                text += line + '\n';
            }
    return text;
}

qreal advance(const QString& text)
{
    return QFontMetricsF(QApplication::font()).horizontalAdvance(text);
}

} // namespace

class TestLogLayout : public QObject {
    Q_OBJECT
private slots:
    void rows_at_a_width_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::newRow("short lines") << "un\ndeux\n\ntrois" << 300;
        const QString wrapped = "court\n" + words(40) + "\nfin";
        QTest::newRow("long lines wrap at word boundaries, 120 px") << wrapped << 120;
        QTest::newRow("long lines wrap at word boundaries, 292 px") << wrapped << 292;
        QTest::newRow("long lines wrap at word boundaries, 700 px") << wrapped << 700;
        QTest::newRow("a word longer than the row") << QString(300, QChar(u'x')) + "\nfin" << 150;
        QTest::newRow("accents and emoji") << QString("température 21,5 °C ✅ prête 🔍 ").repeated(12) << 200;
        QTest::newRow("many lines of words") << lines_of_words() << 250;
        QTest::newRow("special characters about 64-byte pieces, 250 px") << lines_about_pieces() << 250;
        QTest::newRow("special characters about 64-byte pieces, 480 px") << lines_about_pieces() << 480;
        QTest::newRow("special characters about 64-byte pieces, 900 px") << lines_about_pieces() << 900;
    }

    void rows_at_a_width()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        LaidOutLog log(width, {text});
        log.layout.count_all();
        QVERIFY(!log.layout.counting());
        QCOMPARE(log.layout.row_count(), wrapped_rows(text, QApplication::font(), width));
        // What was counted is what a layout of each block holds.
        for (qint64 block = 0; block < log.store.block_count(); ++block)
            QCOMPARE(log.layout.rows_of(block), std::max(1, log.layout.layout(block).lineCount()));
    }

    void rows_at_new_widths()
    {
        const QString text = lines_of_words();
        LaidOutLog log(500, {text});
        log.layout.count_all();
        for (int width : {242, 692, 492, 492, 100}) {
            log.layout.set_format(QApplication::font(), width);
            log.layout.count_all();
            QCOMPARE(log.layout.row_count(), wrapped_rows(text, QApplication::font(), width));
        }
        QVERIFY(wrapped_rows(words(40), QApplication::font(), 292) > 3);
    }

    void line_without_break_wraps_in_rows()
    {
        const int width = 292;
        LaidOutLog log(width, {"tête\n"});
        const QString dots(20 * LogStore::block_limit, QChar(u'.'));
        for (qsizetype at = 0; at < dots.size(); at += 1000)
            log.append(dots.mid(at, 1000));
        log.layout.count_all();
        const qint64 per_row = qint64(width / advance(QString(QChar(u'.'))));
        // Each block of the line wraps on its own: at most one short row per block.
        const qint64 fewest = 1 + dots.size() / per_row;
        const qint64 most = fewest + dots.size() / LogStore::block_limit + 1;
        QVERIFY2(log.layout.row_count() >= fewest && log.layout.row_count() <= most,
                 qPrintable(QString::number(log.layout.row_count())));
        QCOMPARE(log.store.text(), "tête\n" + dots);
    }

    // Short lines are counted from their characters' advances, never laid
    // out; others are estimated until counted, and counted only when asked.
    void counting_is_driven_by_calls()
    {
        LaidOutLog log(300);
        QString lines;
        for (int i = 0; i < 200; ++i)
            lines += QString("ligne %1 ok\n").arg(i);
        log.append(lines);
        QVERIFY(!log.layout.counting());
        QCOMPARE(log.layout.layouts_made(), quint64(0));
        QCOMPARE(log.layout.row_count(), qint64(201));

        const QString long_lines = (words(40) + "\n").repeated(5);
        log.append(long_lines);
        QVERIFY(log.layout.counting());
        log.layout.count_some(0);
        QVERIFY(log.layout.counting());
        log.layout.count_all();
        QVERIFY(!log.layout.counting());
        QCOMPARE(log.layout.row_count(), wrapped_rows(lines + long_lines, QApplication::font(), 300));
        QVERIFY(log.layout.layouts_made() >= 5);
    }

    // A new width costs the groups of blocks, not the blocks: where every
    // block still fits in one row, nothing is measured or laid out again.
    void a_new_width_counts_groups_at_once()
    {
        QString lines;
        for (int i = 0; i < 5000; ++i)
            lines += QString("ligne %1 ok\n").arg(i);
        LaidOutLog log(600, {lines});
        QVERIFY(!log.layout.counting());
        const quint64 made = log.layout.layouts_made();
        log.layout.set_format(QApplication::font(), 800);
        QVERIFY(!log.layout.counting());
        QCOMPARE(log.layout.index().estimated_count(), qint64(0));
        QCOMPARE(log.layout.row_count(), qint64(5001));
        QCOMPARE(log.layout.layouts_made(), made);

        const int narrow = int(advance("ligne 4999")) - 2;
        log.layout.set_format(QApplication::font(), narrow);
        QVERIFY(log.layout.counting());
        log.layout.count_all();
        QCOMPARE(log.layout.row_count(), wrapped_rows(lines, QApplication::font(), narrow));
    }

    // A new width reads no page out of the cache: a log of gigabytes is
    // mostly compressed pages, and a resize must not decompress them. The
    // groups it cannot count get estimates from the pages' sizes, close to
    // what counting finds.
    void a_new_width_reads_no_page()
    {
        LogStore::Setup setup;
        setup.page_size = 2048;
        setup.hot_pages = 2;
        LogStore store(setup);
        LogLayout layout(store);
        layout.set_format(QApplication::font(), 600);
        QString lines;
        for (int i = 0; i < 3000; ++i)
            lines += QString("t=%1 ms T=21.%2 °C état OK\n").arg(100 * i).arg(i % 100, 2, 10, QChar(u'0'));
        for (qsizetype at = 0; at < lines.size(); at += 4000)
            layout.text_appended(store.append(lines.mid(at, 4000)));
        layout.count_all();
        QVERIFY(store.page_count() > 20);
        const int narrow = int(advance("t=299900 ms T=21.99")) - 2;
        const qint64 read = store.counters().pages_read;
        layout.set_format(QApplication::font(), narrow);
        QCOMPARE(store.counters().pages_read, read);
        QVERIFY(layout.counting());
        const qint64 estimated = layout.row_count();
        layout.count_all();
        const qint64 counted = wrapped_rows(lines, QApplication::font(), narrow);
        QCOMPARE(layout.row_count(), counted);
        QVERIFY2(estimated >= counted * 3 / 4 && estimated <= counted * 5 / 4,
                 qPrintable(QString("%1 estimated, %2 counted").arg(estimated).arg(counted)));
    }

    void hit_data()
    {
        QTest::addColumn<qint64>("row");
        // The point: after `before` in its row, `fraction` into the next character.
        QTest::addColumn<QString>("before");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("character");
        // "alpha beta\ngamma delta": row 1 starts at offset 11.
        QTest::newRow("left part of the first character") << qint64(0) << "" << 0.25 << 0 << 0;
        QTest::newRow("left part of a character") << qint64(0) << "a" << 0.25 << 1 << 1;
        QTest::newRow("right part of a character: the caret after it") << qint64(0) << "a" << 0.75 << 2 << 1;
        QTest::newRow("second row") << qint64(1) << "gam" << 0.75 << 15 << 14;
        QTest::newRow("above the first row: the start, no character") << qint64(-1) << "al" << 0.5 << 0 << -1;
        QTest::newRow("below the last row: the end, no character") << qint64(2) << "al" << 0.5 << 22 << -1;
    }

    void hit()
    {
        QFETCH(qint64, row);
        QFETCH(QString, before);
        QFETCH(double, fraction);
        QFETCH(int, caret);
        QFETCH(int, character);
        const QString text = "alpha beta\ngamma delta";
        LaidOutLog log(500, {text});
        const QString row_text = text.split(u'\n').value(std::clamp<int>(int(row), 0, 1));
        const qreal x = advance(before) + fraction * advance(row_text.mid(before.size(), 1));
        const LogLayout::Hit at = log.layout.hit(row, x);
        QCOMPARE(log.store.offset_of(at.caret), qint64(caret));
        QCOMPARE(at.character ? log.store.offset_of(*at.character) : -1, qint64(character));
    }

    // Each place's row and column lead back to it; each row's character
    // places lie on that row.
    void places_and_rows_round_trip()
    {
        const QString text = words(60) + "\n\n" + QString(LogStore::block_limit + 700, QChar(u'y')) + "\nfin 🔍 é";
        LaidOutLog log(250, {text});
        log.layout.count_all();
        for (qint64 offset = 0; offset <= text.size(); ++offset) {
            if (offset < text.size() && text[offset].isLowSurrogate())
                continue;
            const LogStore::Place place = log.store.place_of(offset);
            const qint64 row = log.layout.row_of(place);
            const QTextLine line = log.layout.layout(place.block).lineForTextPosition(place.offset);
            QVERIFY(line.isValid());
            const LogLayout::Hit at = log.layout.hit(row, line.cursorToX(place.offset));
            QVERIFY2(at.caret == place, qPrintable(QString("offset %1, row %2").arg(offset).arg(row)));
            QVERIFY(at.character);
            QCOMPARE(log.layout.row_of(*at.character), row);
        }
    }

    // A look-up that lays a block out learns its rows and tells once; a
    // look-up that learns nothing tells nothing.
    void look_ups_tell_what_they_learn()
    {
        LaidOutLog log(300, {(words(40) + "\n").repeated(3)});
        int told = 0;
        log.layout.on_rows_changed([&told] { ++told; });
        QVERIFY(!log.layout.rows_exact(1));
        const qint64 rows = log.layout.row_count();
        int row_in_block = 0;
        QCOMPARE(log.layout.block_at_row(log.layout.first_row_of(1), &row_in_block), qint64(1));
        QCOMPARE(told, 0);

        const int lines = log.layout.layout(1).lineCount();
        QVERIFY(log.layout.rows_exact(1));
        QCOMPARE(log.layout.rows_of(1), lines);
        QCOMPARE(told, log.layout.row_count() == rows ? 0 : 1);
        const int after_first = told;
        log.layout.layout(1);
        QCOMPARE(told, after_first);
        const quint64 made = log.layout.layouts_made();
        log.layout.layout(1);
        QCOMPARE(log.layout.layouts_made(), made);

        told = 0;
        log.layout.set_format(QApplication::font(), 200);
        QCOMPARE(told, 1);
    }

    // An append changes the last block: its layout is made again.
    void appended_text_is_laid_out_again()
    {
        LaidOutLog log(300, {"début"});
        QCOMPARE(log.layout.layout(0).text(), QString("début"));
        log.append(" suite\r\x01");
        QCOMPARE(log.layout.layout(0).text(), QString("début suite \u2401"));
    }
};

QTEST_MAIN(TestLogLayout)
#include "test_log_layout.moc"
