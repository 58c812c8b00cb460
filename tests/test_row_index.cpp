// Rows per block and their sums, without text or widget: every answer is
// checked against a plain list of each block's rows.
#include "app/log_rows/row_index.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

namespace {

using Rows = QList<int>;

constexpr qint64 group = RowIndex::group_size;

// Every question of the index, asked of every block and every row, against
// the rows each block reports.
void check_sums(const RowIndex& index)
{
    qint64 row = 0;
    for (qint64 block = 0; block < index.block_count(); ++block) {
        QVERIFY2(index.rows(block) >= 1, qPrintable(QString("block %1").arg(block)));
        QCOMPARE(index.first_row(block), row);
        for (int in_block = 0; in_block < index.rows(block); ++in_block) {
            int found_in_block = -1;
            QCOMPARE(index.block_at(row + in_block, &found_in_block), block);
            QCOMPARE(found_in_block, in_block);
        }
        row += index.rows(block);
    }
    QCOMPARE(index.total(), row);
    // Rows out of the log are clamped to it.
    int in_block = -1;
    QCOMPARE(index.block_at(-5, &in_block), qint64(0));
    QCOMPARE(in_block, 0);
    QCOMPARE(index.block_at(row + 7, &in_block), index.block_count() - 1);
    QCOMPARE(in_block, index.rows(index.block_count() - 1) - 1);
}

// A block of each width, counted exactly at one row; groups it cannot count
// are estimated at three rows a block.
RowIndex one_row_blocks(const QList<int>& widths)
{
    RowIndex index([](qint64 first, qint64 end) { return 3 * (end - first); });
    index.add_blocks(widths.size());
    for (qsizetype b = 0; b < widths.size(); ++b)
        index.set_rows(b, 1, true, widths[b]);
    return index;
}

} // namespace

class TestRowIndex : public QObject {
    Q_OBJECT
private slots:
    void sums_at_group_edges_data()
    {
        QTest::addColumn<int>("blocks");
        // Pairs of block and rows, set in turn.
        QTest::addColumn<QList<int>>("changes");
        QTest::addColumn<Rows>("expected");
        auto ones = [](int n) { return Rows(n, 1); };
        QTest::newRow("new blocks have one row") << 3 << QList<int>{} << ones(3);
        QTest::newRow("last block of the first group") << 64 << QList<int>{63, 5} << [&] {
            Rows rows = ones(64);
            rows[63] = 5;
            return rows;
        }();
        QTest::newRow("first block of the second group") << 65 << QList<int>{64, 3} << [&] {
            Rows rows = ones(65);
            rows[64] = 3;
            return rows;
        }();
        QTest::newRow("both sides of two edges")
            << 200 << QList<int>{63, 2, 64, 4, 127, 6, 128, 8, 0, 3} << [&] {
                   Rows rows = ones(200);
                   rows[63] = 2, rows[64] = 4, rows[127] = 6, rows[128] = 8, rows[0] = 3;
                   return rows;
               }();
        QTest::newRow("a count set back") << 130 << QList<int>{70, 9, 70, 1, 129, 2} << [&] {
            Rows rows = ones(130);
            rows[129] = 2;
            return rows;
        }();
        QTest::newRow("clamped to one and to the most") << 66 << QList<int>{1, 0, 65, 100000} << [&] {
            Rows rows = ones(66);
            rows[65] = RowIndex::max_rows;
            return rows;
        }();
        QList<int> many;
        Rows many_rows = ones(1000);
        for (int b = 0; b < 1000; b += 7) {
            many << b << 1 + (b * 13) % 11;
            many_rows[b] = 1 + (b * 13) % 11;
        }
        QTest::newRow("a thousand blocks, every seventh wraps") << 1000 << many << many_rows;
    }

    void sums_at_group_edges()
    {
        QFETCH(int, blocks);
        QFETCH(QList<int>, changes);
        QFETCH(Rows, expected);
        RowIndex index;
        // Added in uneven steps, as appends add them.
        for (int added = 0, step = 1; added < blocks; added += step, step = step * 3 % 97 + 1)
            index.add_blocks(std::min(step, blocks - added));
        QCOMPARE(index.block_count(), qint64(blocks));
        for (qsizetype i = 0; i + 1 < changes.size(); i += 2)
            index.set_rows(changes[i], changes[i + 1], true);
        for (qsizetype b = 0; b < expected.size(); ++b)
            QCOMPARE(index.rows(b), expected[b]);
        check_sums(index);
        QCOMPARE(index.estimated_count(), qint64(0));
        QCOMPARE(index.estimated_before(blocks), qint64(-1));
    }

    void new_width_counts_groups_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<qint64>("estimated");
        QTest::addColumn<qint64>("total");
        // Group 0: blocks up to 300 px wide; group 1: one block of 500 px;
        // group 2 (10 blocks): one block whose width is not known.
        QTest::newRow("wide: groups whose blocks fit are counted") << 600 << qint64(10) << qint64(64 + 64 + 30);
        QTest::newRow("at the widest block's width") << 500 << qint64(10) << qint64(64 + 64 + 30);
        QTest::newRow("narrower than one block: its group is estimated")
            << 499 << qint64(64 + 10) << qint64(64 + 3 * 64 + 30);
        QTest::newRow("narrower than all: all estimated") << 100 << qint64(138) << qint64(3 * 64 + 3 * 64 + 30);
    }

    void new_width_counts_groups()
    {
        QFETCH(int, width);
        QFETCH(qint64, estimated);
        QFETCH(qint64, total);
        QList<int> widths(2 * group + 10, 0);
        for (qsizetype b = 0; b < group; ++b)
            widths[b] = int(b * 300 / (group - 1));
        widths[group + 17] = 500;
        RowIndex index = one_row_blocks(widths);
        index.set_rows(2 * group + 4, 1, true, RowIndex::unknown_width);
        const quint64 before = index.changes();
        index.rewrap(width, false);
        QVERIFY(index.changes() > before);
        QCOMPARE(index.estimated_count(), estimated);
        QCOMPARE(index.total(), total);
        check_sums(index);
        // Counted groups keep their blocks' widths; estimated ones too, for the next count.
        QCOMPARE(index.one_row_width(group + 17), 500);
        QCOMPARE(index.exact(0), width >= 300);
        QCOMPARE(index.exact(2 * group + 9), false);
        // The idle pass finds every estimated block, from the end.
        qint64 found = 0;
        for (qint64 b = index.estimated_before(index.block_count()); b >= 0; b = index.estimated_before(b))
            ++found;
        QCOMPARE(found, estimated);
    }

    // Counting one block of an estimated group keeps the rows of the others.
    void counting_in_an_estimated_group()
    {
        RowIndex index([](qint64 first, qint64 end) { return 3 * (end - first) + 5; });
        index.add_blocks(group + 20);
        index.rewrap(100, false);
        QCOMPARE(index.estimated_count(), group + 20);
        const qint64 total = index.total();
        QCOMPARE(total, 3 * group + 5 + 3 * 20 + 5);
        check_sums(index);
        const int others = index.rows(3);
        index.set_rows(10, 1, true, 40);
        QCOMPARE(index.rows(3), others);
        QCOMPARE(index.exact(10), true);
        QCOMPARE(index.estimated_count(), group + 19);
        QCOMPARE(index.total(), total - 3 + 1);
        check_sums(index);
        QCOMPARE(index.estimated_before(11), qint64(9));
        QCOMPARE(index.estimated_before(10), qint64(9));
    }

    void a_new_font_forgets_widths()
    {
        RowIndex index = one_row_blocks(QList<int>(100, 20));
        index.rewrap(400, false);
        QCOMPARE(index.estimated_count(), qint64(0));
        index.rewrap(400, true);
        QCOMPARE(index.estimated_count(), qint64(100));
        QCOMPARE(index.one_row_width(5), RowIndex::unknown_width);
        index.set_rows(5, 1, true, 30);
        QCOMPARE(index.one_row_width(5), 30);
        QCOMPARE(index.one_row_width(6), RowIndex::unknown_width);
        check_sums(index);
    }

    void blocks_added_after_a_new_width()
    {
        RowIndex index = one_row_blocks(QList<int>(group - 2, 20));
        index.rewrap(10, false);
        index.add_blocks(5);
        QCOMPARE(index.block_count(), group + 3);
        QCOMPARE(index.exact(group + 2), true);
        QCOMPARE(index.exact(0), false);
        check_sums(index);
    }

    void changes_count_changes_of_rows()
    {
        RowIndex index;
        quint64 changes = index.changes();
        index.add_blocks(3);
        QVERIFY(index.changes() > changes);
        changes = index.changes();
        index.set_rows(1, 1, true, 50);
        QCOMPARE(index.changes(), changes);
        index.set_rows(1, 4, true);
        QVERIFY(index.changes() > changes);
        changes = index.changes();
        // Exact or not, the same count is no change of rows.
        index.set_rows(1, 4, false);
        QCOMPARE(index.changes(), changes);
        QCOMPARE(index.estimated_count(), qint64(1));
    }
    // Keeping a group's blocks one by one or only their sum is invisible to
    // every question: random changes, new widths and new fonts, each answer
    // checked against a plain list of each block's rows and exactness.
    void detail_kept_or_not_gives_the_same_answers()
    {
        QRandomGenerator random(1604);
        RowIndex index([](qint64 first, qint64 end) { return 2 * (end - first) + 1; });
        QList<int> rows;
        QList<bool> exact;
        QList<int> widths; // natural width of a one-row block, or unknown_width
        const auto sync = [&] {
            for (qsizetype b = 0; b < rows.size(); ++b) {
                rows[b] = index.rows(b);
                exact[b] = index.exact(b);
            }
        };
        for (int step = 0; step < 3000; ++step) {
            const int what = int(random.bounded(100));
            if (what < 8 || rows.isEmpty()) {
                const int added = 1 + int(random.bounded(90));
                index.add_blocks(added);
                rows += QList<int>(added, 1);
                exact += QList<bool>(added, true);
                widths += QList<int>(added, RowIndex::unknown_width);
            } else if (what < 10) {
                const bool new_font = random.bounded(4) == 0;
                index.rewrap(int(100 + random.bounded(400)), new_font);
                if (new_font)
                    widths.fill(RowIndex::unknown_width);
                sync();
            } else {
                const auto block = qint64(random.bounded(int(rows.size())));
                // Mostly one row, as most lines are.
                const int count = random.bounded(10) < 8 ? 1 : 2 + int(random.bounded(4));
                const bool is_exact = random.bounded(10) > 0;
                const int width = count == 1 && is_exact ? int(random.bounded(500)) : RowIndex::unknown_width;
                index.set_rows(block, count, is_exact, width);
                rows[block] = count;
                exact[block] = is_exact;
                widths[block] = width;
            }
            if (step % 50 == 0 || step > 2950) {
                qint64 estimated = 0;
                for (qsizetype b = 0; b < rows.size(); ++b) {
                    QCOMPARE(index.rows(b), rows[b]);
                    QCOMPARE(index.exact(b), exact[b]);
                    estimated += !exact[b];
                    // A width it gives is never below the block's own.
                    const int width = index.one_row_width(b);
                    if (width != RowIndex::unknown_width)
                        QVERIFY2(widths[b] != RowIndex::unknown_width && widths[b] <= width,
                                 qPrintable(QString("step %1, block %2").arg(step).arg(b)));
                }
                QCOMPARE(index.estimated_count(), estimated);
                check_sums(index);
            }
        }
        QVERIFY(index.detailed_groups() > 0);
        QVERIFY(index.detailed_groups() < (index.block_count() + group - 1) / group);
    }

    // Full groups of one-row blocks, each counted with its width, keep no
    // detail; a block of several rows brings its group's detail back, and
    // counting it at one row again lets it go.
    void groups_of_one_row_blocks_keep_no_detail()
    {
        const qint64 blocks = 10 * group + 5;
        QList<int> widths(blocks);
        for (qint64 b = 0; b < blocks; ++b)
            widths[b] = int(100 + b % 50);
        RowIndex index = one_row_blocks(widths);
        // The last group is still growing.
        QCOMPARE(index.detailed_groups(), qint64(1));
        index.set_rows(3 * group + 7, 4, true);
        QCOMPARE(index.detailed_groups(), qint64(2));
        QCOMPARE(index.rows(3 * group + 7), 4);
        QCOMPARE(index.one_row_width(3 * group + 7), RowIndex::unknown_width);
        QCOMPARE(index.one_row_width(3 * group + 8), 149);
        check_sums(index);
        index.set_rows(3 * group + 7, 1, true, 120);
        QCOMPARE(index.detailed_groups(), qint64(1));
        check_sums(index);

        // Narrower than some blocks: estimated groups keep no detail until counted.
        index.rewrap(140, false);
        QCOMPARE(index.detailed_groups(), qint64(1));
        QCOMPARE(index.estimated_count(), blocks);
        // Counted again at one row each, every full group folds back.
        for (qint64 b = 0; b < blocks; ++b) {
            QVERIFY(index.one_row_width(b) >= widths[b]);
            index.set_rows(b, 1, true, widths[b]);
        }
        QCOMPARE(index.detailed_groups(), qint64(1));
        QCOMPARE(index.total(), blocks);
        check_sums(index);
        // A block that stays one row wide at a width its group's widest exceeds.
        index.rewrap(140, false);
        QCOMPARE(index.one_row_width(0), 149);
        QCOMPARE(index.exact(0), false);
    }
};

QTEST_APPLESS_MAIN(TestRowIndex)
#include "test_row_index.moc"
