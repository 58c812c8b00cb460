// What a line of bossac's output says of its progress: the phase it begins,
// and the pages reported anywhere in it.

#include "flashing/bossac_progress.h"

#include <QTest>

Q_DECLARE_METATYPE(std::optional<BossacPhase>)

class TestBossacProgress : public QObject {
    Q_OBJECT

private slots:
    // No row expects both a phase and a page report: the lines that begin a phase carry no report,
    // and the bars name no phase.
    void read_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<BossacPhase>>("phase");
        QTest::addColumn<int>("done");   // -1: no pages reported
        QTest::addColumn<int>("total");

        const std::optional<BossacPhase> none;
        QTest::newRow("erase") << "Erase flash" << std::optional(BossacPhase::Erase) << -1 << 0;
        // The count in parentheses has no "done/total" pair, so it tells the size of the job and
        // not how far it is.
        QTest::newRow("write, its page count is no report")
            << "Write 253952 bytes to flash (3968 pages)" << std::optional(BossacPhase::Write) << -1 << 0;
        QTest::newRow("verify") << "Verify 253952 bytes of flash" << std::optional(BossacPhase::Verify) << -1 << 0;
        QTest::newRow("bar at the start") << "[                              ] 0% (0/3968 pages)" << none << 0 << 3968;
        QTest::newRow("bar in the middle") << "[=============                 ] 45% (1792/3968 pages)" << none << 1792
                                           << 3968;
        QTest::newRow("bar full") << "[==============================] 100% (3968/3968 pages)" << none << 3968 << 3968;
        // The debug text follows the parenthesis without a blank, so the report, 64 of 512, must
        // be found without a line end after it.
        QTest::newRow("debug text after the bar")
            << "[===                           ] 12% (64/512 pages)write(addr=0x20004034,size=0x1000)" << none << 64
            << 512;
        QTest::newRow("debug text before the bar") << "chipId=0x10010305 [=] 3% (1/30 pages)" << none << 1 << 30;
        // The line holds both 1/40 and 2/40; the later one is the current state.
        QTest::newRow("two redraws left on one line, the last counts")
            << "[=] 1% (1/40 pages)[==] 5% (2/40 pages)" << none << 2 << 40;
        // An impossible count is dropped, not cut down to 4 of 4.
        QTest::newRow("done past total is no report") << "(5/4 pages)" << none << -1 << 0;
        QTest::newRow("zero total is no report") << "(0/0 pages)" << none << -1 << 0;
        QTest::newRow("a single page") << "[==] 100% (1/1 pages)" << none << 1 << 1;
        QTest::newRow("count cut short") << "[==] 50% (12/39" << none << -1 << 0;
        QTest::newRow("other words") << "(1/2 bytes)" << none << -1 << 0;
        // 12345678901 is above 2147483647, the largest 32-bit int, and the report is dropped
        // whole.
        QTest::newRow("too many digits") << "(1/12345678901 pages)" << none << -1 << 0;
        QTest::newRow("other lines") << "Device       : ATSAMD21x18" << none << -1 << 0;
        // The line starts with the same word as the verify phase, so the first word alone does not
        // decide.
        QTest::newRow("verify result is no phase") << "Verify successful" << none << -1 << 0;
        // "Erase flash" is contained in this line, but after "No", so a plain search for the words
        // would be wrong.
        QTest::newRow("erase inside a word is no phase") << "NoErase flashing" << none << -1 << 0;
        QTest::newRow("empty") << "" << none << -1 << 0;
    }
    void read()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<BossacPhase>, phase);
        QFETCH(int, done);
        QFETCH(int, total);

        const BossacProgress progress = read_bossac_progress(line);
        QCOMPARE(progress.phase, phase);
        // A negative count stands for no report, and the row's total is then not looked at.
        if (done < 0)
            QCOMPARE(progress.pages, std::optional<BossacPages>());
        else
            QCOMPARE(progress.pages, std::optional(BossacPages{done, total}));
    }
};

QTEST_APPLESS_MAIN(TestBossacProgress)
#include "test_bossac_progress.moc"
