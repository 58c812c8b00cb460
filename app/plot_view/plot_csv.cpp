/*
 * Turns times, numbers and series names into text fields and joins them into a CSV's header and
 * rows, each returned with its line end.
 */
#include "app/plot_view/plot_csv.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace {

const QString time_header = QStringLiteral("Heure");

// A name holding a separator, a quote or a line break goes between quotes.
QString csv_field(const QString& text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Quotes inside are doubled, so a"b is written "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString csv_time(LineTime time)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(time);
    const int offset = when.offsetFromUtc();
    // The sign is written apart, so the parts come from the absolute value: -12600 seconds is 210
    // minutes, written -03:30.
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

QString csv_number(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

std::string csv_head(const QStringList& names)
{
    QString line = time_header;
    for (const QString& name : names)
        line += QLatin1Char(';') + csv_field(name);
    // toStdString() gives UTF-8, so the mark's three bytes go in front as they are.
    return "\xEF\xBB\xBF" + line.toStdString() + "\r\n";
}

std::string csv_line(const PlotSource::Row& row, int columns)
{
    QString line = csv_time(row.time);
    for (int i = 0; i < columns; ++i) {
        line += QLatin1Char(';');
        // NaN means no value. The separator is already written, so later values keep their column,
        // even when the row is shorter than `columns`.
        if (i < int(row.values.size()) && !std::isnan(row.values[std::size_t(i)]))
            line += csv_number(row.values[std::size_t(i)]);
    }
    return line.toStdString() + "\r\n";
}
