#include "app/log_view/log_painter.h"

#include "app/log_view/log_layout.h"

#include <QPainter>
#include <QTextLayout>

void paint_log(QPainter& painter, LogLayout& layout, const LogPaint& what)
{
    const int height = layout.line_height();
    int row_in_block = 0;
    qint64 block = layout.block_at_row(what.first_row, &row_in_block);
    qreal y = what.origin.y() - qreal(row_in_block) * height;
    const qint64 blocks = layout.index().block_count();

    QTextCharFormat selected;
    selected.setBackground(what.selection_background);
    selected.setForeground(what.selection_text);
    const LogStore::Place& from = what.selection_from;
    const LogStore::Place& to = what.selection_to;

    for (; block < blocks && y < what.height; ++block) {
        const QTextLayout& text = layout.layout(block);
        QList<QTextLayout::FormatRange> selections;
        if (from < to && block >= from.block && block <= to.block) {
            const int start = block == from.block ? from.offset : 0;
            const int end = block == to.block ? to.offset : int(text.text().size());
            selections.append({start, end - start, selected});
        }
        const QPointF at(what.origin.x(), y);
        text.draw(&painter, at, selections, what.exposed);
        if (what.caret && block == what.caret->block)
            text.drawCursor(&painter, at, what.caret->offset);
        y += qreal(std::max(1, text.lineCount())) * height;
    }
}
