#include "app/plot_data/line_values.h"

void read_line_values(std::string_view, DecimalSeparator, std::vector<LineValue>& values)
{
    values.clear();
}

QString series_name(const LineValue& value)
{
    if (value.label.empty())
        return QStringLiteral("valeur %1").arg(value.rank);
    return QString::fromUtf8(value.label.data(), qsizetype(value.label.size()));
}

void series_key(const LineValue& value, std::string& key)
{
    if (value.label.empty())
        key = "valeur " + std::to_string(value.rank);
    else
        key.assign(value.label);
}
