#pragma once
// Texts that test the log's storage where it is easy to get wrong: chunks
// that continue a line, control characters, accents and emoji cut at a block
// boundary, and the rows Qt's own wrapping makes of a text. Shared by the
// storage's tests and the view's.

#include "app/log_store/log_store.h"

#include <QStringList>
#include <QTest>
#include <QTextLayout>

#include <algorithm>

// "mot0 mot1 ...": a line that wraps at word boundaries.
inline QString words(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString("mot%1 ").arg(i);
    return text;
}

// Rows that Qt's own wrapping gives each line of `text` at `width`.
inline qint64 wrapped_rows(const QString& text, const QFont& font, int width)
{
    qint64 rows = 0;
    for (const QString& line : text.split(QChar(u'\n'))) {
        QTextLayout layout(line, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine())
            row.setLineWidth(width);
        layout.endLayout();
        rows += std::max(1, layout.lineCount());
    }
    return rows;
}

// Rows of a "chunks" (QStringList) column: each row's chunks are appended in turn.
inline void add_log_text_rows()
{
    const int limit = LogStore::block_limit;
    QTest::newRow("lines") << QStringList{"un\n", "deux\n"};
    QTest::newRow("a chunk without a line break continues the last line")
        << QStringList{"début", " suite", " fin\n", "ligne"};
    QTest::newRow("empty chunks and empty lines") << QStringList{"", "\n", "", "\n\n", "x"};
    QTest::newRow("carriage returns and controls") << QStringList{"a\r\n", "\tb\x01\x1b[0m\r\n"};
    QTest::newRow("line without break, no spaces") << QStringList{QString(limit * 3 + 17, QChar(u'.'))};
    QTest::newRow("line without break, in words, many chunks")
        << QStringList{words(900), words(900), words(900) + "\n", "fin"};
    // Two-byte and four-byte characters across the cut of a long line.
    QTest::newRow("accents across block cuts") << QStringList{QString(limit * 2 + 1, QChar(u'é'))};
    QTest::newRow("surrogate pairs across block cuts")
        << QStringList{QString(limit + 1, QChar(u'x')), QString("🔍").repeated(limit)};
    QTest::newRow("cut one byte short of the limit")
        << QStringList{QString(limit - 1, QChar(u'a')), "éé", QString(limit, QChar(u'b'))};
}
