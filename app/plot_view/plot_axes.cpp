/*
 * Picks round steps for the marks of both axes and writes the labels. Time marks take their step
 * from a fixed table, are rounded in local time and then turned back into log time. Value marks
 * divide the range by the wanted number and round the result up to a 1, 2 or 5 step.
 */
#include "app/plot_view/plot_axes.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr LineTime second = 1000, minute = 60 * second, hour = 60 * minute, day = 24 * hour;
constexpr LineTime time_steps[] = {1,          2,          5,          10,          20,         50,
                                   100,        200,        500,        second,      2 * second, 5 * second,
                                   10 * second, 15 * second, 30 * second, minute,   2 * minute, 5 * minute,
                                   10 * minute, 15 * minute, 30 * minute, hour,     2 * hour,   3 * hour,
                                   6 * hour,   12 * hour,  day,        2 * day,     7 * day};

QDateTime local(LineTime time)
{
    return QDateTime::fromMSecsSinceEpoch(time);
}

}  // namespace

std::vector<TimeTick> time_ticks(LineTime from, LineTime to, int most)
{
    std::vector<TimeTick> ticks;
    if (to <= from || most < 1)
        return ticks;
    LineTime step = time_steps[std::size(time_steps) - 1];
    // An hour with `most` at 7 takes ten minutes, for six whole steps; five minutes would give
    // twelve. Staying under `most` leaves room for one more mark when the range isn't a whole
    // number of steps.
    for (LineTime candidate : time_steps)
        if ((to - from) / candidate < most) {
            step = candidate;
            break;
        }
    // Only ranges too long for weekly marks get here: 14 days, then 28, and so on.
    while ((to - from) / step >= most)
        step *= 2;
    // Round in local time: marks on the hour are on the local hour.
    const LineTime offset = LineTime(local(from).offsetFromUtc()) * second;
    const LineTime local_from = from + offset;
    // The remainder is made positive first, so that times before 1970 round down as well.
    LineTime first = local_from - ((local_from % step) + step) % step;
    if (first < local_from)
        first += step;
    const QString format = step < second  ? QStringLiteral("HH:mm:ss.zzz")
                           : step < minute ? QStringLiteral("HH:mm:ss")
                                           : QStringLiteral("HH:mm");
    // Null at first, so the first mark differs from it and gets its date.
    QDate last_date;
    for (LineTime at = first - offset; at < to; at += step) {
        const QDateTime when = local(at);
        TimeTick tick{at, when.toString(format), {}};
        if (when.date() != last_date)
            tick.date = when.toString(QStringLiteral("dd/MM/yyyy"));
        last_date = when.date();
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

std::vector<double> value_ticks(double low, double high, int most)
{
    std::vector<double> ticks;
    if (!(high > low) || !std::isfinite(low) || !std::isfinite(high))
        return ticks;
    most = std::max(most, 2);
    const double rough = (high - low) / most;
    // From 0 to 7 with `most` at 5, rough is 1.4, power 1 and step 2: marks at 0, 2, 4 and 6.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power * 10;
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    const double first = std::ceil(low / step);
    for (int i = 0;; ++i) {
        // Multiplied, not summed, so that rounding errors don't pile up from mark to mark.
        const double at = (first + i) * step;
        if (at > high + step * 1e-9)
            break;
        // Turns -0 or a tiny remainder into a plain 0.
        ticks.push_back(std::abs(at) < step * 1e-9 ? 0.0 : at);
    }
    return ticks;
}

QString tick_label(double value, double step)
{
    // A step of 0.05 gives 2 decimals and 20 gives none. The 1e-9 keeps a logarithm just under a
    // whole number from adding a decimal.
    const int decimals = step > 0 ? std::clamp(int(-std::floor(std::log10(step) + 1e-9)), 0, 12) : 0;
    QString text = QString::number(value, 'f', decimals);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

QString plot_number(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

QString plot_time(LineTime time, bool with_date)
{
    return local(time).toString(with_date ? QStringLiteral("dd/MM/yyyy HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss.zzz"));
}
