#pragma once
// The response log pane: plain text, word wrap, vertical scroll bar only,
// read-only for the operator; mouse selection, Ctrl+C and a context menu
// ("Copier", "Tout sélectionner") copy from it. A keyboard caret (arrows,
// Home/End, Page Up/Down, Ctrl+Home/End, Shift to select) lets a screen-reader
// user read it line by line; its accessibility interface is in
// log_accessible.h.
//
// The log is never trimmed and a board can print for hours, or print without
// ever breaking a line, so the pane is built to make an append cost what the
// chunk costs, whatever the log already holds:
//  - the text lives in a LogStore (log_store.h): UTF-8 pages cut into blocks
//    of at most 4 KB. Blocks are wrapped independently, so a line that never
//    ends is never laid out again as a whole; the price is a row break at
//    each block boundary of such a line.
//  - only visible blocks are laid out (QTextLayout, a small cache); a block
//    that clearly fits in a row is counted from its characters' advances, any
//    other out of view while the window is idle. For every block the pane
//    keeps its count of wrapped rows at the current width, summed per group
//    of blocks so that scrolling and appending find their place without
//    walking the log.
//  - rows sit on a fixed grid of the font's line spacing; the scroll bar
//    counts rows.
//  - after a change of width, blocks whose row count is not known for sure
//    get an estimate at once and their exact count a little at a time, while
//    the window is idle.

#include "app/log_view/log_store.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

class QAccessibleEvent;
class QAction;
class QTextLayout;
class QTextLine;

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Adds `text` at the end, unchanged: a chunk without a line break
    // continues the last line.
    void append_text(const QString& text);
    void scroll_to_end();
    // The whole log.
    QString text() const;
    // text().mid(from, to - from), costing the range only.
    QString text(qint64 from, qint64 to) const { return store_.text(from, to); }
    // Its length in UTF-16 code units, as text().size(), without building it.
    qint64 length() const { return store_.length(); }

    // Selection, as the operator makes it with the mouse or Shift and the keys.
    bool has_selection() const;
    QString selected_text() const;
    void select_all();
    // Puts the selection on the clipboard.
    void copy() const;
    // The selection as text() offsets, start <= end.
    qint64 selection_start() const { return std::min(anchor_, caret_); }
    qint64 selection_end() const { return std::max(anchor_, caret_); }
    // Selects [anchor, caret); the caret goes to `caret` and comes into view.
    void set_selection(qint64 anchor, qint64 caret);

    // The caret, a text() offset; it is at the end until moved.
    qint64 caret() const { return caret_; }
    void set_caret(qint64 offset) { set_selection(offset, offset); }

    // Units of text around an offset, for assistive technology: the range
    // [*start, *end) of the unit that holds `offset`. A line is a wrapped row
    // at the current width (with its '\n' when it ends a line); a paragraph
    // is a block. Words and sentences are found within a block.
    enum class Unit { character, word, sentence, line, paragraph };
    void unit_at(qint64 offset, Unit unit, qint64* start, qint64* end) const;

    // For the visible part: the character's box in viewport coordinates
    // (empty when not in view), and the offset at a viewport point (-1 when
    // no text is there).
    QRect character_rect(qint64 offset) const;
    qint64 offset_at(const QPoint& point) const;
    // Scrolls so that the text from `from` to `to` is in view, its start first.
    void scroll_to_range(qint64 from, qint64 to);

    // Wrapped rows in the whole log at the current width (row grid of the
    // font's line spacing).
    qint64 row_count() const;
    // True while rows out of view are still being counted in idle time, after
    // a resize or a large append; row_count() is an estimate until then.
    bool counting_rows() const { return !late_blocks_.empty() || refine_next_ > 0; }

    // Longest block, in UTF-8 bytes: the unit of wrapping for a line without break.
    static constexpr int block_limit = LogStore::block_limit;

    // The storage underneath, for look-ups that need no widget.
    const LogStore& store() const { return store_; }

signals:
    // Each accessibility event the log sends, as it sends it. Qt delivers
    // them only where the platform has an accessibility bridge; this lets a
    // test on the offscreen platform hear them too.
    void announced(QAccessibleEvent* event);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    using Position = LogStore::Place;

    // Blocks, as the pane sees them: the store's, with a row count each.
    qint64 block_count() const { return store_.block_count(); }
    int block_size(qint64 block) const { return store_.block_size(block); }
    int block_rows(qint64 block) const { return rows_[size_t(block)] & rows_mask; }
    bool block_rows_exact(qint64 block) const { return rows_[size_t(block)] & exact_bit; }
    void set_block_rows(qint64 block, int rows, bool exact);
    void add_block_rows();

    // Rows.
    qint64 first_row_of(qint64 block) const;
    // The block that holds `row`, and the row's place in it.
    qint64 block_at_row(qint64 row, int* row_in_block) const;
    // Brings the per-group sums, the scroll range and the view up to date
    // after row counts changed.
    void settle_rows();

    // Layout.
    int text_width() const;
    int line_height() const;
    int margin() const { return 4; }
    std::unique_ptr<QTextLayout> make_layout(qint64 block) const;
    QTextLayout* layout_for(qint64 block);
    // The cached layout when there is one, else `scratch`, laid out now.
    const QTextLayout* layout_of(qint64 block, std::unique_ptr<QTextLayout>& scratch) const;
    void forget_layout(qint64 block);
    void note_layout(qint64 block, const QTextLayout& layout);
    double advance_of(char32_t code);
    bool fits_one_row(qint64 block, double* width);
    // Counts a block's rows when that is cheap (empty, or clearly one row);
    // otherwise estimates them and returns false.
    bool count_rows_cheaply(qint64 block);
    // Exact row count of a block; `cache` keeps its layout for painting.
    void measure_block(qint64 block, bool cache);
    int estimated_rows(qint64 block) const;
    void rewrap(bool font_changed);
    void refine_some();

    // Scrolling.
    void update_scroll_range();
    int visible_rows() const;
    // The row that holds a place, in the whole log.
    qint64 row_of(Position place);
    void scroll_to_row(qint64 row);

    // Selection and caret.
    Position position_at(const QPoint& point);
    void select_word_at(const QPoint& point);
    void set_selection_end(const QPoint& point);
    qint64 caret_moved_by_key(QKeyEvent* event, bool* handled);
    qint64 step_character(qint64 offset, int direction);
    qint64 step_rows(qint64 offset, qint64 rows);
    qint64 row_edge(qint64 offset, bool end);
    // The last caret position that is still on `line`, a row of `block`.
    int row_end(qint64 block, const QTextLayout& layout, const QTextLine& line) const;
    // Tells assistive technology where the caret and the selection are now.
    void announce_caret(qint64 old_anchor, qint64 old_caret);
    void announce_inserted();
    // Whether anyone can hear: events are only built then.
    bool announcing() const;
    void announce(QAccessibleEvent* event);

    LogStore store_;

    // Per block: wrapped rows at the current width (15 bits) and whether the
    // count is exact.
    static constexpr std::uint16_t rows_mask = 0x7FFF;
    static constexpr std::uint16_t exact_bit = 0x8000;
    std::vector<std::uint16_t> rows_;
    // Natural width in pixels of a block that fits in one row, or
    // `unknown_width`; tells after a resize which blocks still fit.
    std::vector<std::uint16_t> one_row_width_;
    // Per group of the store's blocks: its first row and its rows.
    std::vector<qint64> group_first_row_;
    std::vector<qint64> group_rows_;
    qint64 first_changed_group_ = std::numeric_limits<qint64>::max();
    qint64 total_rows_ = 0;

    // Laid-out blocks, most recently used first.
    std::list<qint64> layout_order_;
    std::unordered_map<qint64, std::pair<std::unique_ptr<QTextLayout>, std::list<qint64>::iterator>> layouts_;
    int wrapped_width_ = -1;
    double pixels_per_byte_ = 0;
    // Advances of characters in the current font, for blocks that fit in a row.
    double ascii_advance_[128];
    std::unordered_map<char32_t, double> other_advance_;

    // Blocks that may still hold estimated row counts: appended ones, and
    // after a change of width every block below `refine_next_`.
    std::vector<qint64> late_blocks_;
    qint64 refine_next_ = 0;
    QBasicTimer refine_timer_;

    // Top of the view: a block and a row in it, kept across changes of the
    // rows above; or the end, when the view follows appends.
    qint64 top_block_ = 0;
    int top_row_in_block_ = 0;
    bool follow_end_ = true;
    bool moving_scroll_bar_ = false;

    // Selection from the anchor to the caret, as text() offsets: they stay
    // on the same text whatever is appended.
    qint64 anchor_ = 0;
    qint64 caret_ = 0;
    // Horizontal place that Up and Down keep, in pixels; negative when unset.
    qreal caret_goal_x_ = -1;
    bool selecting_ = false;
    QBasicTimer drag_scroll_timer_;
    QPoint last_drag_point_;

    // Start of the text appended since assistive technology last heard of it;
    // -1 when nothing is waiting.
    qint64 unannounced_from_ = -1;

    QAction* copy_action_;
    QAction* select_all_action_;
};
