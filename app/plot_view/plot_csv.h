#pragma once
// The CSV a French spreadsheet opens as it is: UTF-8 with a byte order
// mark, ';' between fields, a decimal comma, CRLF at the end of each line.
// The time comes first, in local ISO 8601 with milliseconds and the offset
// (`2026-12-16T19:09:30.522+01:00`), then one column per series; a series
// the line gave no value for leaves its field empty.

#include "app/log_store/line_times.h"
#include "app/plot_view/plot_source.h"

#include <QStringList>

#include <string>

// `time` in local ISO 8601 with milliseconds and the offset from UTC.
QString csv_time(LineTime time);
// A value with a decimal comma, in the shortest form that reads back the same.
QString csv_number(double value);
// The byte order mark and the header line: "Heure" and the series' names.
std::string csv_head(const QStringList& names);
// One line of values.
std::string csv_line(const PlotSource::Row& row, int columns);
