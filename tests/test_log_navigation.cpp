// Caret moves and units of text, without a widget: a table of text, width,
// offset and moves, and what the caret and the units come to.
#include "support/laid_out_log.h"
#include "support/log_texts.h"

#include <QTest>

namespace {

using Move = LogNavigation::Move;
using Unit = LogNavigation::Unit;

// "ab🔍c\nde\n\nfghij": offsets 0 a, 1 b, 2-3 🔍, 4 c, 5 \n, 6 d, 7 e, 8 \n, 9 \n, 10 f ... 15 end.
const QString short_lines = "ab🔍c\nde\n\nfghij";
// A line longer than a block, cut just after an emoji: the second piece starts at 4094.
const QString pieces = QString(LogStore::block_limit - 4, QChar(u'x')) + "🔍" + QString(10, QChar(u'z'));

} // namespace

// The three tests share one scheme: a LaidOutLog lays the text out at a width, and its navigation
// answers with offsets. Offsets count UTF-16 units from the start of the text, so an emoji takes
// two, and a unit runs from its start up to but not including its end.
class TestLogNavigation : public QObject {
    Q_OBJECT
private slots:
    void caret_moves_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("offset");
        // Moves made in turn, sharing the column that Up and Down keep.
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<int>("expected");
        auto row = [](const char* name, const QString& text, int offset, QList<Move> moves, int expected,
                      int width = 392) {
            // The moves travel as ints, a list that a column can carry without declaring a type
            // for the enum; caret_moves() casts each back.
            QList<int> codes;
            for (Move move : moves)
                codes << int(move);
            QTest::newRow(name) << text << width << offset << codes << expected;
        };
        row("right", short_lines, 0, {Move::next_character}, 1);
        // The emoji fills offsets 2 and 3, a surrogate pair: a move that stopped at 3 would put
        // the caret inside one character.
        row("right over an emoji", short_lines, 2, {Move::next_character}, 4);
        row("left over an emoji", short_lines, 4, {Move::previous_character}, 2);
        row("right over a line break", short_lines, 5, {Move::next_character}, 6);
        row("left onto a line break", short_lines, 6, {Move::previous_character}, 5);
        row("left at the start stays", short_lines, 0, {Move::previous_character}, 0);
        row("right at the end stays", short_lines, 15, {Move::next_character}, 15);
        row("down keeps the column", short_lines, 1, {Move::next_row}, 7);
        // Offset 9 is the empty line's own break, its one place for a caret: column 1 does not
        // exist there.
        row("down onto an empty line", short_lines, 7, {Move::next_row}, 9);
        row("up", short_lines, 7, {Move::previous_row}, 1);
        row("up from the first line: start", short_lines, 1, {Move::previous_row}, 0);
        row("down from the last line: end", short_lines, 11, {Move::next_row}, 15);
        // Column 5 is past the end of the middle row, so the first Down stops at 8, after the x.
        // The second starts from the kept column and not from 8: 9 + 5 = 14.
        row("down, down: the column is kept across a short row", "abcdef\nx\nabcdef", 5,
            {Move::next_row, Move::next_row}, 14);
        row("down, up: back to the column", "abcdef\nx\nabcdef", 5, {Move::next_row, Move::previous_row}, 5);
        row("row start", short_lines, 12, {Move::row_start}, 10);
        row("row end", short_lines, 1, {Move::row_end}, 5);
        row("log start", short_lines, 12, {Move::log_start}, 0);
        row("log end", short_lines, 3, {Move::log_end}, 15);
        row("page down past the last row", short_lines, 0, {Move::next_page}, 15);
        row("page up past the first row", short_lines, 12, {Move::previous_page}, 0);
        // The x's fill 4092 bytes and the emoji four more, which makes a block of 4096, so the
        // second piece starts at 4092 + 2 = 4094 in UTF-16 units. The width of 100000 keeps a
        // whole piece on one row.
        row("right over an emoji at a piece's end", pieces, 4092, {Move::next_character}, 4094, 100000);
        row("left over the cut onto an emoji", pieces, 4094, {Move::previous_character}, 4092, 100000);
        row("right from a piece's start", pieces, 4094, {Move::next_character}, 4095, 100000);
        // 4094 is where the next piece's row starts, so End stops one character earlier, before
        // the emoji, to leave the caret on its own row.
        row("end of a piece stays before its last character", pieces, 0, {Move::row_end}, 4092, 100000);
        row("down from a piece: the next piece", pieces, 0, {Move::next_row}, 4094, 100000);
    }

    void caret_moves()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, offset);
        QFETCH(QList<int>, moves);
        QFETCH(int, expected);
        LaidOutLog log(width, {text});
        // One column for the whole list of moves. Set back to -1 between them, the second Down
        // from offset 8 would aim at column 1 and come to 10, not 14.
        qreal goal_x = -1;
        qint64 at = offset;
        for (int move : moves)
            at = log.navigation.moved(at, Move(move), &goal_x, 10);
        QCOMPARE(at, qint64(expected));
    }

    void units_data()
    {
        QTest::addColumn<QString>("text");
        // The offset: where `mark` starts in `text`.
        QTest::addColumn<QString>("mark");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("expected");
        const int word = int(Unit::word);
        QTest::newRow("word: a number with a decimal comma") << "température 21,5 °C" << "1,5" << word << "21,5";
        QTest::newRow("word: a number with a decimal point") << "tension 3.30 V" << ".30" << word << "3.30";
        QTest::newRow("word: an elided article") << "l'état est prêt" << "tat" << word << "l'état";
        QTest::newRow("word: joined by an underscore") << ">>> FIL2_OK" << "2_" << word << "FIL2_OK";
        QTest::newRow("word: before an equals sign") << "mesure=1023" << "sure" << word << "mesure";
        QTest::newRow("word: the sign alone") << "mesure=1023" << "=" << word << "=";
        QTest::newRow("word: blanks") << "a   b" << "  " << word << "   ";
        QTest::newRow("word: an emoji") << "trouvé 🔍 ok" << "🔍" << word << "🔍";
        QTest::newRow("character: a flag") << "état 🇫🇷 ok" << "🇫🇷" << int(Unit::character) << "🇫🇷";
        // The colon does not end the sentence, and the blank after the exclamation mark belongs to
        // it, so that the next sentence starts right at its first letter.
        QTest::newRow("sentence") << "Prête. Réponse: ok! Fin" << "ponse" << int(Unit::sentence) << "Réponse: ok! ";
        QTest::newRow("paragraph: a line with its break") << "un\ndeux trois\nfin" << "rois" << int(Unit::paragraph)
                                                          << "deux trois\n";
        QTest::newRow("line: the last row of a line, with its break")
            << "un\ndeux trois\nfin" << "rois" << int(Unit::line) << "deux trois\n";
        QTest::newRow("nothing at the end") << "abc" << "" << word << "";
    }

    void units()
    {
        QFETCH(QString, text);
        QFETCH(QString, mark);
        QFETCH(int, unit);
        QFETCH(QString, expected);
        LaidOutLog log(1000, {text});
        // An empty mark stands for the end of the text. It needs its own case, as indexOf() finds
        // an empty string at 0.
        const qint64 offset = mark.isEmpty() ? text.size() : text.indexOf(mark);
        QVERIFY(offset >= 0);
        qint64 start = -1, end = -1;
        log.navigation.unit_at(offset, Unit(unit), &start, &end);
        QCOMPARE(text.mid(start, end - start), expected);
        // At the end of the text the unit is empty and holds no offset, its own included.
        if (!expected.isEmpty())
            QVERIFY(start <= offset && offset < end);
    }

    void end_and_down_stay_on_rows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("rows wrapped at blanks") << words(60) + "\nfin";
        QTest::newRow("rows wrapped inside a word") << QString(900, QChar(u'x')) + "\nfin";
        QTest::newRow("pieces of a line longer than a block")
            << QString(LogStore::block_limit * 2 + 300, QChar(u'y')) + "\nfin";
    }

    // From the start of each row, End goes to the end of that same row, and
    // Down from there to the next row: a screen reader reads the caret's row.
    void end_and_down_stay_on_rows()
    {
        QFETCH(QString, text);
        LaidOutLog log(275, {text});
        log.layout.count_all();
        QList<qint64> row_starts;
        // Steps from row to row by each unit's end. The check that end moved on also keeps a unit
        // of no length from looping here for ever.
        for (qint64 at = 0, start = 0, end = 0; at < text.size(); at = end) {
            log.navigation.unit_at(at, Unit::line, &start, &end);
            QVERIFY(end > at);
            row_starts << start;
        }
        QVERIFY(row_starts.size() > 3);
        // Stops one row short, since the last row has none below it to go down to.
        for (int row = 0; row + 1 < row_starts.size(); ++row) {
            qreal goal_x = -1;
            const qint64 end_of_row = log.navigation.moved(row_starts[row], Move::row_end, &goal_x);
            qint64 start = -1, end = -1;
            log.navigation.unit_at(end_of_row, Unit::line, &start, &end);
            // Where a row is wrapped, the offset past its last character is the next row's start,
            // so an End that went there would be found on row + 1.
            QVERIFY2(start == row_starts[row], qPrintable(QString("End on row %1 went to the row at %2").arg(row).arg(start)));
            QVERIFY(end_of_row > row_starts[row]);
            const qint64 below = log.navigation.moved(end_of_row, Move::next_row, &goal_x);
            log.navigation.unit_at(below, Unit::line, &start, &end);
            QVERIFY2(start == row_starts[row + 1], qPrintable(QString("Down from row %1 went to the row at %2").arg(row).arg(start)));
        }
    }
};

QTEST_MAIN(TestLogNavigation)
#include "test_log_navigation.moc"
