// Rows per block and their sums, without text or widget: every answer is
// checked against a plain list of each block's rows.
#include "app/log_view/row_index.h"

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
};

QTEST_APPLESS_MAIN(TestRowIndex)
#include "test_row_index.moc"
