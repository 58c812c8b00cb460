// Library, no widget: bossac's phases and page counts, read from its lines.

#include "flashing/bossac_progress.h"

#include <QRegularExpression>

BossacProgress read_bossac_progress(QStringView line)
{
    static const QRegularExpression erase(QStringLiteral(R"(\bErase flash\b)"));
    static const QRegularExpression write(QStringLiteral(R"(\bWrite \d+ bytes to flash\b)"));
    static const QRegularExpression verify(QStringLiteral(R"(\bVerify \d+ bytes of flash\b)"));
    static const QRegularExpression pages(QStringLiteral(R"(\((\d{1,9})/(\d{1,9}) pages\))"));

    BossacProgress progress;
    if (erase.match(line).hasMatch())
        progress.phase = BossacPhase::Erase;
    else if (write.match(line).hasMatch())
        progress.phase = BossacPhase::Write;
    else if (verify.match(line).hasMatch())
        progress.phase = BossacPhase::Verify;

    // The last report on the line is the latest, should a redraw have left two there.
    QRegularExpressionMatchIterator reports = pages.globalMatch(line);
    while (reports.hasNext()) {
        const QRegularExpressionMatch report = reports.next();
        const int done = report.capturedView(1).toInt();
        const int total = report.capturedView(2).toInt();
        if (total > 0 && done <= total)
            progress.pages = BossacPages{done, total};
    }
    return progress;
}
