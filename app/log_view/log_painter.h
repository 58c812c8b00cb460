#pragma once
// Paints the rows of the log that a view shows: each block's layout from the
// first row down to the bottom, the marks (the matches of a search) and the
// selection over it, and the caret; and, when given, the gutter left of the
// text with a line's time at its first row. Takes what to paint as plain values; lays
// blocks out through the LogLayout, and so may learn their exact row counts,
// which the layout reports as any look-up does.

#include "app/log_store/log_store.h"

#include <QBrush>
#include <QColor>
#include <QPointF>
#include <QString>
#include <QRect>

#include <optional>
#include <utility>
#include <vector>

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
    // Ranges marked under the selection, each from <= to.
    std::vector<std::pair<LogStore::Place, LogStore::Place>> marks;
    QBrush mark_background;
    QBrush mark_text;
    // The gutter, a band `gutter_width` pixels wide at the left edge: a text
    // per block, right-aligned within its margins, at the block's first row.
    int gutter_width = 0;
    int gutter_margin = 0;
    std::vector<std::pair<qint64, QString>> gutter;
    QBrush gutter_background;
    QBrush gutter_text;
};

void paint_log(QPainter& painter, LogLayout& layout, const LogPaint& what);

// Marks must stand out from the log's background (3:1, as WCAG asks of what
// is not text) and keep their text readable (4.5:1). The colour is amber,
// the nearest shade of it (mixed with black or with white) that stands out
// from `base`; the text is the log's `text` colour when it reads on it, else
// black or white, whichever reads better.
inline constexpr double minimum_mark_contrast = 3.0;
struct MarkColours {
    QColor background;
    QColor text;
};
MarkColours mark_colours(const QColor& base, const QColor& text);
