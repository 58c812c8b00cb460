/*
 * Passes text on to the store and tells followers where it changed; times stay milliseconds since
 * 1970 until they are written or compared as local time.
 */
#include "app/log_model/log_model.h"

#include <QDateTime>

LogModel::LogModel(const LogStore::Setup& setup, QObject* parent) : QObject(parent), store_(setup) {}

LogModel::~LogModel() = default;

LineTime LogModel::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void LogModel::append(const QString& text, LineTime time, LineSource source)
{
    if (text.isEmpty())
        return;
    // Read before the append, which changes it.
    const qint64 old_length = store_.length();
    const qint64 first_block = store_.append(text, time, source);
    emit appended(first_block, old_length);
}

QString line_time_text(LineTime time, bool with_date)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(time);
    return at.toString(with_date ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss.zzz"));
}

bool same_day(LineTime a, LineTime b)
{
    // Calendar days, not 24 hours: one millisecond across midnight makes two days.
    return QDateTime::fromMSecsSinceEpoch(a).date() == QDateTime::fromMSecsSinceEpoch(b).date();
}
