// A tool's output read in pieces: lines come out whole whatever the read
// boundaries, with CR LF, lone CR and LF each ending one line, a character
// split between reads kept whole, and bytes that do not decode noticed.

#include "flashing/tool_output.h"

#include <QTest>

// Feeds byte chunks to ToolOutputLines and checks the text that comes back, first against a table,
// then for every way of cutting one text into three reads. Both tests call take() once per chunk
// in stream order and join the results, since a line may come out in a later call than the one
// that brought its first bytes. finish() comes after the last chunk and hands over the unfinished
// line. A new stream is built for each case, so no state passes from one to the next.
class TestToolOutput : public QObject {
    Q_OBJECT

private slots:
    // The pieces are joined by "|" in the table; what take() gives back over
    // all of them, what finish() leaves, and whether the stream failed.
    void lines_data()
    {
        QTest::addColumn<QByteArray>("pieces");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<bool>("failed");

        QTest::newRow("one line") << QByteArray("Erase flash\n") << "Erase flash\n" << "" << false;
        QTest::newRow("line without end") << QByteArray("Done in 1.2 s") << "" << "Done in 1.2 s" << false;
        QTest::newRow("line over two reads") << QByteArray("Wri|te 64 bytes\n") << "Write 64 bytes\n" << ""
                                             << false;
        QTest::newRow("CR LF is one end") << QByteArray("a\r\nb\r\n") << "a\nb\n" << "" << false;
        QTest::newRow("CR LF split between reads") << QByteArray("a\r|\nb\n") << "a\nb\n" << "" << false;
        QTest::newRow("lone CR ends a line") << QByteArray("[==  ] 50%\r[====] 100%\r\n")
                                             << "[==  ] 50%\n[====] 100%\n" << "" << false;
        // The leading CR has no text before it and ends nothing. The CR closing the first read
        // completes "1%" without waiting to see whether an LF follows, and the second read has no
        // line end, so it stays as the rest.
        QTest::newRow("CR at the end of a read, text after")
            << QByteArray("\r[=] 1% (1/4 pages)\r|[==] 50% (2/4 pages)")
            << "[=] 1% (1/4 pages)\n" << "[==] 50% (2/4 pages)" << false;
        QTest::newRow("CR on an empty line ends none") << QByteArray("a\r\rb\n") << "a\nb\n" << "" << false;
        QTest::newRow("CR CR LF is one end") << QByteArray("a\r\r\nb\n") << "a\nb\n" << "" << false;
        // Unlike CR CR LF, three LFs follow "a" here and each ends a line, while the CR before the
        // third adds none: two empty lines stand between "a" and "b".
        QTest::newRow("empty lines between LFs kept") << QByteArray("a\n\n\r\nb\n") << "a\n\n\nb\n" << "" << false;
        QTest::newRow("debug line, then a progress report")
            << QByteArray("read(addr=0x3e80)\n\r[=  ] 6% (123/1875 pages)checksum = 5cf0\nread(addr=0x3ec0)\n\r[=")
            << "read(addr=0x3e80)\n[=  ] 6% (123/1875 pages)checksum = 5cf0\nread(addr=0x3ec0)\n" << "[=" << false;
        QTest::newRow("LF CR is one end") << QByteArray("a\n\rb") << "a\n" << "b" << false;
        QTest::newRow("CR then LF after text") << QByteArray("a\r|b\n") << "a\nb\n" << "" << false;
        QTest::newRow("character split between reads")
            << QByteArray("temp\xc3|\xa9rature\n") << "température\n" << "" << false;
        QTest::newRow("four-byte character in four reads")
            << QByteArray("\xf0|\x9f|\x94|\x8d ok\n") << "🔍 ok\n" << "" << false;
        QTest::newRow("byte that never decodes") << QByteArray("ok \xff\n") << "ok \uFFFD\n" << "" << true;
        // The lone lead byte shows only through failed(): the rest is "fin " with no U+FFFD after
        // it, unlike the undecodable byte in the middle of a line above.
        QTest::newRow("character cut off at the end") << QByteArray("fin \xc3") << "" << "fin " << true;
        QTest::newRow("initial byte-order mark kept")
            << QByteArray("\xef\xbb\xbfok\n") << QString(QChar(0xFEFF)) + "ok\n" << "" << false;
        QTest::newRow("nothing") << QByteArray() << "" << "" << false;
    }
    void lines()
    {
        QFETCH(QByteArray, pieces);
        QFETCH(QString, lines);
        QFETCH(QString, rest);
        QFETCH(bool, failed);

        ToolOutputLines stream;
        QString taken;
        // An empty array splits into one empty piece, so the "nothing" row still makes one take()
        // call.
        for (const QByteArray& piece : pieces.split('|'))
            taken += stream.take(piece);
        QCOMPARE(taken, lines);
        // Read before finish(), which returns the same text and leaves nothing pending.
        QCOMPARE(stream.pending(), rest);
        QCOMPARE(stream.finish(), rest);
        QCOMPARE(stream.pending(), QString());
        QCOMPARE(stream.failed(), failed);
    }

    // Whatever the read boundaries, the lines are those of the whole text.
    void every_split_gives_the_same_lines()
    {
        // The closing CR has nothing after it, yet take() must already have given that last line,
        // leaving finish() empty.
        const QByteArray text = "Écriture\r\n[==] 50% (2/4 pages)\r[====] 100% (4/4 pages)\nVérifié ✓\r";
        const QString expected = "Écriture\n[==] 50% (2/4 pages)\n[====] 100% (4/4 pages)\nVérifié ✓\n";
        // Cuts at 0, at the end or at the same place twice give empty reads; others fall inside
        // "É" or "✓", or between CR and LF.
        for (qsizetype first = 0; first <= text.size(); ++first) {
            for (qsizetype second = first; second <= text.size(); ++second) {
                ToolOutputLines stream;
                QString taken = stream.take(QByteArrayView(text).first(first));
                taken += stream.take(QByteArrayView(text).sliced(first, second - first));
                taken += stream.take(QByteArrayView(text).sliced(second));
                QCOMPARE(taken, expected);
                QCOMPARE(stream.finish(), QString());
                QVERIFY(!stream.failed());
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestToolOutput)
#include "test_tool_output.moc"
