#pragma once
// Paints the rows of the log that a view shows: each block's layout from the
// first row down to the bottom, the selection over it, and the caret. Takes
// what to paint as plain values; lays blocks out through the LogLayout, and
// so may learn their exact row counts, which the layout reports as any
// look-up does.

#include "app/log_view/log_store.h"

#include <QBrush>
#include <QPointF>
#include <QRect>

#include <optional>

class LogLayout;
class QPainter;

struct LogPaint {
    // The row at the top, and where its top-left corner goes.
    qint64 first_row = 0;
    QPointF origin;
    // Height of the area to fill, and the part of it to repaint.
    int height = 0;
    QRect exposed;
    // The selection, from <= to, and the caret when it shows.
    LogStore::Place selection_from;
    LogStore::Place selection_to;
    std::optional<LogStore::Place> caret;
    QBrush selection_background;
    QBrush selection_text;
};

void paint_log(QPainter& painter, LogLayout& layout, const LogPaint& what);
