/*
 * Turns caret moves and units of text into offsets of the log: an offset becomes a block and a
 * place in it, the block's layout or text gives the new place, and the block's own offset is added
 * back. Moves between rows go through the layout's row numbers, so they cross blocks freely.
 * Asking for a layout can make an estimated row count exact, so even a question may shift the
 * numbers of later rows.
 */
#include "app/log_rows/log_navigation.h"

#include "app/log_rows/log_layout.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace {

// The piece of `text` between the boundaries around `offset`.
void boundaries_around(QTextBoundaryFinder::BoundaryType type, const QString& text, int offset, int* start,
                       int* end)
{
    QTextBoundaryFinder finder(type, text);
    finder.setPosition(offset);
    // An offset on a boundary belongs to the piece that starts there. In "ab cd", by words,
    // offsets 3 and 4 both give 3 to 5.
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    *start = int(std::max<qsizetype>(0, finder.position()));
    // The finder's position is -1 when it found no boundary before, so it is put back on the start
    // before searching on.
    finder.setPosition(*start);
    const qsizetype next = finder.toNextBoundary();
    *end = next < 0 ? int(text.size()) : int(next);
}

} // namespace

LogNavigation::LogNavigation(const LogStore& store, LogLayout& layout) : store_(store), layout_(layout) {}

qint64 LogNavigation::moved(qint64 offset, Move move, qreal* goal_x, qint64 page_rows)
{
    offset = std::clamp<qint64>(offset, 0, store_.length());
    switch (move) {
    case Move::next_character:
        return step_character(offset, 1);
    case Move::previous_character:
        return step_character(offset, -1);
    case Move::next_row:
        return step_rows(offset, 1, goal_x);
    case Move::previous_row:
        return step_rows(offset, -1, goal_x);
    case Move::next_page:
        // At least one row, so that a page height of 0 still moves the caret.
        return step_rows(offset, std::max<qint64>(1, page_rows), goal_x);
    case Move::previous_page:
        return step_rows(offset, -std::max<qint64>(1, page_rows), goal_x);
    case Move::row_start:
        return row_edge(offset, false);
    case Move::row_end:
        return row_edge(offset, true);
    case Move::log_start:
        return 0;
    case Move::log_end:
        return store_.length();
    }
    return offset;
}

qint64 LogNavigation::step_character(qint64 offset, int direction)
{
    const LogStore::Place place = store_.place_of(offset);
    const int length = store_.block_length(place.block);
    if (direction > 0) {
        // The layout steps over whole graphemes: an emoji of two UTF-16 units moves the offset by
        // 2.
        if (place.offset < length)
            return store_.block_offset(place.block) + layout_.layout(place.block).nextCursorPosition(place.offset);
        // Over the line break, or nowhere at the end of the log.
        return std::min(offset + 1, store_.length());
    }
    if (place.offset > 0)
        return store_.block_offset(place.block) + layout_.layout(place.block).previousCursorPosition(place.offset);
    if (place.block == 0)
        return 0;
    const qint64 previous = place.block - 1;
    // With "abc\n" at the start of the log, the caret goes from 4 to 3, between the "c" and the
    // break.
    if (store_.block_ends_line(previous))
        return offset - 1;
    // A piece of the same long line: its last character.
    return store_.block_offset(previous)
           + layout_.layout(previous).previousCursorPosition(store_.block_length(previous));
}

qint64 LogNavigation::step_rows(qint64 offset, qint64 rows, qreal* goal_x)
{
    const LogStore::Place place = store_.place_of(offset);
    const QTextLine line = layout_.layout(place.block).lineForTextPosition(place.offset);
    // Stored once and then left alone, so a caret that starts at x 200 and crosses a row 50 pixels
    // wide is back at 200 on the next long row.
    if (*goal_x < 0)
        *goal_x = line.isValid() ? line.cursorToX(place.offset) : 0;
    const qint64 target = layout_.first_row_of(place.block) + (line.isValid() ? line.lineNumber() : 0) + rows;
    if (target < 0)
        return 0;
    if (target >= layout_.row_count())
        return store_.length();
    int row_in_block = 0;
    const qint64 block = layout_.block_at_row(target, &row_in_block);
    const QTextLayout& target_layout = layout_.layout(block);
    const QTextLine target_line = target_layout.lineAt(std::min(row_in_block, target_layout.lineCount() - 1));
    if (!target_line.isValid())
        return store_.block_offset(block);
    // A column beyond the text gives the line's end, which on a continued row already belongs to
    // the next one; row_end() caps it.
    return store_.block_offset(block)
           + std::min(target_line.xToCursor(*goal_x), row_end(block, target_layout, target_line));
}

int LogNavigation::row_end(qint64 block, const QTextLayout& layout, const QTextLine& line) const
{
    const int edge = line.textStart() + line.textLength();
    // A row that the next one continues (a wrapped row, or the last row of a
    // piece of a long line) ends before its last character: its own end is
    // the next row's start, where the caret would show and be read.
    const bool continued = line.lineNumber() < layout.lineCount() - 1
                           || (!store_.block_ends_line(block) && block < store_.block_count() - 1);
    // A continued row of 80 plain characters from 0 ends at 79, a line's last row at 80. An empty
    // row has no character to step back over, so it keeps its edge.
    if (continued && edge > line.textStart())
        return layout.previousCursorPosition(edge);
    return edge;
}

qint64 LogNavigation::row_edge(qint64 offset, bool end)
{
    const LogStore::Place place = store_.place_of(offset);
    const QTextLayout& layout = layout_.layout(place.block);
    const QTextLine line = layout.lineForTextPosition(place.offset);
    const qint64 block_offset = store_.block_offset(place.block);
    if (!line.isValid())
        return block_offset;
    // The start needs no such care: a place shared by two rows is found on the later one, the row
    // that starts there.
    if (!end)
        return block_offset + line.textStart();
    return block_offset + row_end(place.block, layout, line);
}

void LogNavigation::unit_at(qint64 offset, Unit unit, qint64* start, qint64* end)
{
    const qint64 length = store_.length();
    offset = std::clamp<qint64>(offset, 0, length);
    const LogStore::Place place = store_.place_of(offset);
    const qint64 block_offset = store_.block_offset(place.block);
    const int block_length = store_.block_length(place.block);
    // The break counts as part of the block: "abc\n" has length 3 but 4 places that hold
    // something.
    const int with_break = block_length + (store_.block_ends_line(place.block) ? 1 : 0);
    if (unit == Unit::paragraph) {
        *start = block_offset;
        *end = block_offset + with_break;
        return;
    }
    if (unit == Unit::line) {
        const QTextLayout& layout = layout_.layout(place.block);
        const int count = layout.lineCount();
        const QTextLine line = layout.lineForTextPosition(place.offset);
        // The last row takes the break, and any other ends where the next begins, so rows leave no
        // gap. A line of 100 characters wrapped at 80 gives 0 to 80 and 80 to 101.
        if (!line.isValid() || line.lineNumber() == count - 1) {
            *start = block_offset + (line.isValid() ? line.textStart() : 0);
            *end = block_offset + with_break;
        } else {
            *start = block_offset + line.textStart();
            *end = *start + line.textLength();
        }
        return;
    }
    if (place.offset >= with_break) {
        // The end of the log: nothing is there.
        *start = *end = length;
        return;
    }
    QString text = store_.block_text(place.block);
    if (with_break > block_length)
        text += QChar(u'\n');
    const auto type = unit == Unit::character ? QTextBoundaryFinder::Grapheme
                      : unit == Unit::word    ? QTextBoundaryFinder::Word
                                              : QTextBoundaryFinder::Sentence;
    int from = 0, to = 0;
    boundaries_around(type, text, place.offset, &from, &to);
    *start = block_offset + from;
    *end = block_offset + to;
}
