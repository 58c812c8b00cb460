// The log model with no widget at all: a core application, the text
// appended, and what its appended() signal tells an observer.
#include "app/log_model/log_model.h"
#include "support/log_texts.h"

#include <QSignalSpy>
#include <QTest>

namespace {

QStringList block_texts(const LogStore& store)
{
    QStringList texts;
    for (qint64 block = 0; block < store.block_count(); ++block)
        texts << store.block_text(block);
    return texts;
}

} // namespace

class TestLogModel : public QObject {
    Q_OBJECT
private slots:
    void appends_and_tells_data()
    {
        QTest::addColumn<QStringList>("chunks");
        add_log_text_rows();
    }

    // Each non-empty append is told once, after the store holds it, with the
    // length before it and the first block it changed; the blocks before
    // that one are as they were.
    void appends_and_tells()
    {
        QFETCH(QStringList, chunks);
        LogModel model;
        QString expected;
        QStringList blocks_before;
        qint64 told = 0;
        qint64 told_first_block = -1;
        qint64 told_old_length = -1;
        qint64 length_when_told = -1;
        connect(&model, &LogModel::appended, this, [&](qint64 first_block, qint64 old_length) {
            ++told;
            told_first_block = first_block;
            told_old_length = old_length;
            length_when_told = model.length();
        });
        for (const QString& chunk : chunks) {
            blocks_before = block_texts(model.store());
            const qint64 told_before = told;
            const qint64 length_before = model.length();
            model.append(chunk);
            expected += chunk;
            if (chunk.isEmpty()) {
                QCOMPARE(told, told_before);
                continue;
            }
            QCOMPARE(told, told_before + 1);
            QCOMPARE(told_old_length, length_before);
            QCOMPARE(length_when_told, expected.size());
            QVERIFY(told_first_block >= 0 && told_first_block < model.store().block_count());
            const QStringList blocks_after = block_texts(model.store());
            QVERIFY(told_first_block <= blocks_before.size());
            QCOMPARE(blocks_after.mid(0, told_first_block), blocks_before.mid(0, told_first_block));
        }
        QCOMPARE(model.text(), expected);
        QCOMPARE(model.length(), expected.size());
        QCOMPARE(model.text(1, expected.size() - 1), expected.mid(1, expected.size() - 2));
        QCOMPARE(model.store().text(), expected);
    }
};

QTEST_GUILESS_MAIN(TestLogModel)
#include "test_log_model.moc"
