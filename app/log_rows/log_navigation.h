#pragma once
// Where the caret goes, and what the units of text around an offset are,
// without any widget: offsets are UTF-16 offsets into the log's text, rows
// are the LogLayout's wrapped rows at its width.
//
// Caret moves: a character is a grapheme (an emoji or a flag is one), a row
// is a wrapped row; the end of a row that the next one continues is before
// its last character, so that the caret stays on the row it was sent to.
//
// Units, for assistive technology and the double-click alike: a line is a
// wrapped row (with its '\n' when it ends a line); a paragraph is a block;
// words and sentences are those of Unicode's text segmentation (UAX #29,
// QTextBoundaryFinder), found within a block. A word is therefore what a
// screen reader reads as one: "21,5", "3.30", "l'état" and "FIL2_OK" are one
// word each, a run of blanks or a mark of punctuation a unit of its own.

#include "app/log_store/log_store.h"

#include <QtGlobal>

class LogLayout;
class QTextLayout;
class QTextLine;

class LogNavigation {
public:
    enum class Move {
        next_character,
        previous_character,
        next_row,
        previous_row,
        next_page,
        previous_page,
        row_start,
        row_end,
        log_start,
        log_end,
    };
    enum class Unit { character, word, sentence, line, paragraph };

    LogNavigation(const LogStore& store, LogLayout& layout);

    // The caret's offset after `move` from `offset`. Moves by rows keep the
    // column *goal_x (pixels from the text's left edge); when it is negative
    // the caret's own column is taken and stored there. A page is
    // `page_rows` rows. Past the first or last row: the start or the end.
    qint64 moved(qint64 offset, Move move, qreal* goal_x, qint64 page_rows = 1);

    // The unit that holds `offset`, as [*start, *end); empty at the end of the log.
    void unit_at(qint64 offset, Unit unit, qint64* start, qint64* end);

private:
    qint64 step_character(qint64 offset, int direction);
    qint64 step_rows(qint64 offset, qint64 rows, qreal* goal_x);
    qint64 row_edge(qint64 offset, bool end);
    // The last caret place that is still on `line`, a row of `block`.
    int row_end(qint64 block, const QTextLayout& layout, const QTextLine& line) const;

    const LogStore& store_;
    LogLayout& layout_;
};
