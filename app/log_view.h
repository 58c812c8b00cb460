#pragma once
// The response log pane: plain text, word wrap, vertical scroll bar only,
// read-only for the operator; mouse selection, Ctrl+C and a context menu
// ("Copier", "Tout sélectionner") copy from it.
//
// The log is never trimmed and a board can print for hours, or print without
// ever breaking a line, so the pane is built to make an append cost what the
// chunk costs, whatever the log already holds:
//  - the text is kept as UTF-8 in large pages, cut into blocks: a block is a
//    line (the text between two '\n'), or a piece of at most `block_limit`
//    bytes of a longer line. Blocks are wrapped independently, so a line that
//    never ends is never laid out again as a whole; the price is a row break
//    at each block boundary of such a line (placed after a space when one is
//    near, else between two characters).
//  - only visible blocks are laid out (QTextLayout, a small cache); a block
//    that clearly fits in a row is counted from its characters' advances, any
//    other out of view while the window is idle. For every block the pane
//    keeps its count of wrapped rows at the current width,
//    summed per group of blocks so that scrolling and appending find their
//    place without walking the log.
//  - rows sit on a fixed grid of the font's line spacing; the scroll bar
//    counts rows.
//  - after a change of width, blocks whose row count is not known for sure
//    get an estimate at once and their exact count a little at a time, while
//    the window is idle.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

class QAction;
class QTextLayout;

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
    // Its length in UTF-16 code units, as text().size(), without building it.
    qint64 length() const { return length_; }

    // Selection, as the operator makes it with the mouse.
    bool has_selection() const;
    QString selected_text() const;
    void select_all();
    // Puts the selection on the clipboard.
    void copy() const;

    // Wrapped rows in the whole log at the current width (row grid of the
    // font's line spacing).
    qint64 row_count() const;
    // True while rows out of view are still being counted in idle time, after
    // a resize or a large append; row_count() is an estimate until then.
    bool counting_rows() const { return !late_blocks_.empty() || refine_next_ > 0; }

    // Longest block, in UTF-8 bytes: the unit of wrapping for a line without break.
    static constexpr int block_limit = 4096;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A place in the text: a block and a UTF-16 offset in its text.
    struct Position {
        qint64 block = 0;
        int offset = 0;
        auto operator<=>(const Position&) const = default;
    };

    // Storage: UTF-8 bytes without the '\n', in pages that never move.
    void store(const char* bytes, qsizetype size);
    QByteArray stored(quint64 start, int size) const;

    // Blocks.
    qint64 block_count() const { return qint64(meta_.size()); }
    int block_size(qint64 block) const;
    bool block_ends_line(qint64 block) const;
    int block_rows(qint64 block) const;
    bool block_rows_exact(qint64 block) const;
    void set_block_rows(qint64 block, int rows, bool exact);
    quint64 block_start(qint64 block) const;
    QString block_text(qint64 block) const;
    void push_block();
    void grow_last_block(const char* bytes, int size);
    void append_bytes(const char* bytes, qsizetype size);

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

    // Selection.
    Position position_at(const QPoint& point);
    QString text_between(Position from, Position to) const;
    void select_word_at(const QPoint& point);
    void set_selection_end(const QPoint& point);

    std::vector<std::unique_ptr<char[]>> pages_;
    quint64 stored_size_ = 0;
    qint64 length_ = 0;

    // Per block: size (13 bits), ends-line flag, exact flag, rows (16 bits).
    std::vector<std::uint32_t> meta_;
    // Natural width in pixels of a block that fits in one row, or
    // `unknown_width`; tells after a resize which blocks still fit.
    std::vector<std::uint16_t> one_row_width_;
    // Per group of `group_size` blocks: where its text starts in storage and
    // its first row.
    std::vector<quint64> group_start_;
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

    Position anchor_;
    Position cursor_;
    bool selecting_ = false;
    QBasicTimer drag_scroll_timer_;
    QPoint last_drag_point_;

    QAction* copy_action_;
    QAction* select_all_action_;
};
