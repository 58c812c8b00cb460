/*
 * Draws the visible part of the log and picks the colours of its marks. paint_log finds the block
 * that holds the top row, then goes down block by block until the area is full, laying out each
 * one as it comes. In each block the marks and the selection become format ranges drawn with the
 * text, followed by the caret and the gutter's text. mark_colours is separate: it derives a
 * background and a text colour from those of the log.
 */
#include "app/log_view/log_painter.h"

#include "app/log_rows/log_layout.h"
#include "app/status_line.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

void paint_log(QPainter& painter, LogLayout& layout, const LogPaint& what)
{
    const int height = layout.line_height();
    int row_in_block = 0;
    qint64 block = layout.block_at_row(what.first_row, &row_in_block);
    // The top row may lie inside a wrapped block, whose drawing then starts above the area: with
    // row 2 of a block on top, rows 16 pixels high and an origin at 0, y starts at -32.
    qreal y = what.origin.y() - qreal(row_in_block) * height;
    const qint64 blocks = layout.index().block_count();

    QTextCharFormat selected;
    selected.setBackground(what.selection_background);
    selected.setForeground(what.selection_text);
    const LogStore::Place& from = what.selection_from;
    const LogStore::Place& to = what.selection_to;

    QTextCharFormat marked;
    marked.setBackground(what.mark_background);
    marked.setForeground(what.mark_text);

    // The gutter's texts come in the order of their blocks.
    auto gutter = what.gutter.begin();
    if (what.gutter_width > 0)
        painter.fillRect(QRectF(0, 0, what.gutter_width, what.height), what.gutter_background);

    for (; block < blocks && y < what.height; ++block) {
        const QTextLayout& text = layout.layout(block);
        QList<QTextLayout::FormatRange> selections;
        // The part of [first, last) in this block, drawn in `format`; later ranges over earlier ones.
        auto add = [&](const LogStore::Place& first, const LogStore::Place& last, const QTextCharFormat& format) {
            if (!(first < last) || block < first.block || block > last.block)
                return;
            // For a range from block 4, offset 10, to block 6, offset 3, block 4 is covered from
            // 10 to its end, block 5 whole and block 6 from 0 to 3.
            const int start = block == first.block ? first.offset : 0;
            const int end = block == last.block ? last.offset : int(text.text().size());
            // A range that ends at offset 0 of this block, or a block without text, gives nothing
            // to draw.
            if (end > start)
                selections.append({start, end - start, format});
        };
        for (const auto& [mark_from, mark_to] : what.marks)
            add(mark_from, mark_to, marked);
        // Added last, so that the selection shows where it overlaps a mark.
        add(from, to, selected);
        const QPointF at(what.origin.x(), y);
        text.draw(&painter, at, selections, what.exposed);
        if (what.caret && block == what.caret->block)
            text.drawCursor(&painter, at, what.caret->offset);
        // Blocks and gutter entries both ascend, so the iterator only moves forward; entries for
        // blocks above the first one painted are skipped here.
        while (gutter != what.gutter.end() && gutter->first < block)
            ++gutter;
        if (gutter != what.gutter.end() && gutter->first == block) {
            // The pen is put back afterwards, because the text and caret of the next blocks are
            // drawn with the painter's pen.
            const QPen pen = painter.pen();
            painter.setPen(what.gutter_text.color());
            const QRectF box(what.gutter_margin, y, what.gutter_width - 2 * what.gutter_margin, height);
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, gutter->second);
            painter.setPen(pen);
        }
        // A layout without lines still takes one row; otherwise the next block would be drawn over
        // it.
        y += qreal(std::max(1, text.lineCount())) * height;
    }
}

MarkColours mark_colours(const QColor& base, const QColor& text)
{
    const QColor amber(255, 176, 0);
    // The fallback if no step below passes: black or white, whichever contrasts more with the
    // base.
    QColor background = contrast_ratio(base, Qt::black) > contrast_ratio(base, Qt::white) ? QColor(Qt::black)
                                                                                         : QColor(Qt::white);
    // From amber towards black and towards white, a step at a time both
    // ways: the nearest shade that stands out. Black or white, the last
    // steps, reach 4.58:1 on any base.
    for (int step = 0; step <= 255; ++step) {
        // Step 0 is amber itself, which a black base accepts at once. At step 51, t is 0.2 and the
        // candidates are (204, 140, 0) and (255, 191, 51).
        const double t = step / 255.0;
        const QColor darker(int(amber.red() * (1 - t)), int(amber.green() * (1 - t)), 0);
        const QColor lighter(amber.red(), int(amber.green() + (255 - amber.green()) * t), int(255 * t));
        // The darker shade is tried first and wins when both pass at the same step.
        if (contrast_ratio(darker, base) >= minimum_mark_contrast) {
            background = darker;
            break;
        }
        if (contrast_ratio(lighter, base) >= minimum_mark_contrast) {
            background = lighter;
            break;
        }
    }
    QColor on_mark = text;
    // The text is measured against the mark's background, not the log's, since that is what it is
    // drawn on.
    if (contrast_ratio(on_mark, background) < minimum_text_contrast)
        on_mark = contrast_ratio(Qt::black, background) >= contrast_ratio(Qt::white, background) ? QColor(Qt::black)
                                                                                                 : QColor(Qt::white);
    return {background, on_mark};
}
