#pragma once
// The end of a long log for a failure message. QTest cuts a message after
// about 1 KB, while a failed tool run says why at the end of its output.

#include <QByteArray>
#include <QString>

// The last whole lines of `log` within `budget` bytes of UTF-8, after a mark
// saying how much was left out; the whole log when it fits.
inline QByteArray log_end(const QString& log, qsizetype budget = 700)
{
    const QByteArray bytes = log.toUtf8();
    if (bytes.size() <= budget)
        return bytes;
    qsizetype start = bytes.size() - budget;
    const qsizetype line = bytes.indexOf('\n', start);
    if (line >= 0 && line + 1 < bytes.size()) {
        start = line + 1;
    } else {
        // One long last line: start on a character boundary.
        while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
            ++start;
    }
    return "[" + QByteArray::number(start) + " bytes before]\n" + bytes.mid(start);
}
