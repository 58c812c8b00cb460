#pragma once
// The response log pane: plain text, word wrap, vertical scroll bar only,
// read-only for the operator; mouse selection, Ctrl+C and a context menu
// ("Copier", "Tout sélectionner") copy from it. A keyboard caret (arrows,
// Home/End, Page Up/Down, Ctrl+Home/End, Shift to select) lets a screen-reader
// user read it line by line; its accessibility interface is in
// log_accessible.h.
//
// The widget handles events, the scroll bar and the selection (log_view.cpp;
// the mouse, the keys and the clipboard in log_view_input.cpp; the hold rule
// and the cue in log_view_hold.cpp; the gutter of line times in
// log_view_gutter.cpp); what it shows
// comes from layers that know nothing of it, data flowing one way:
//   LogModel (log_model.h)            the log the program appends to, read here
//                                     as const; its appended() signal repaints
//   LogStore (log_store.h)            the model's text, in pages, cut into blocks
//   LogLayout (log_layout.h)          rows at one width: RowIndex, BlockLayouts, RowCounter
//   LogNavigation (log_navigation.h)  caret moves and units of text
//   paint_log (log_painter.h)         painting
//   LogAnnouncer (log_announcer.h)    accessibility events
// The view follows the end of the log while its last row is in view and no
// selection holds it; otherwise it holds: it stays on the same text whatever
// is appended or re-wrapped. It holds once the operator scrolls away from the
// end (the wheel, the scroll bar, the keys), and while a selection lasts (the
// mouse, Shift and the keys, Ctrl+A, the accessibility bus, a match found by
// a search: show_match()). It follows again once the operator brings the end
// into view (Ctrl+End, the scroll bar or the keys down to the last row, the
// cue), a selection kept as it is, or clears the selection with the end in
// view. While it holds with new text below, a cue at the bottom of the
// viewport says so and, pressed, brings the end into view. Ranges to mark,
// the matches in view, come from a marker.
//
// "Afficher l'heure de réception" in the context menu (off at first) shows
// each line's time (LogModel::line_time) in a gutter at the left of its first
// row, as `HH:MM:SS.mmm`; the date comes before it on the log's first line,
// on the first line of a new day, and on the first line in view. The text is
// unchanged: copy and find see no time.
//
// No operation costs the whole log: appending costs the chunk; a resize the
// groups of blocks; rows out of view are counted while the window is idle; a
// copy takes at most `copy_limit` characters, the end of the selection, and
// says so in notice().

#include "app/log_model/log_model.h"
#include "app/log_view/log_announcer.h"
#include "app/log_rows/log_layout.h"
#include "app/log_rows/log_navigation.h"
#include "app/log_store/log_store.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAccessibleEvent;
class QAction;
class QPushButton;

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Unit = LogNavigation::Unit;

    // Longest block, in UTF-8 bytes: the unit of wrapping for a line without break.
    static constexpr int block_limit = LogStore::block_limit;
    // Space between the viewport's edges and the text, in pixels.
    static constexpr int text_margin = 4;
    // Most characters (UTF-16 code units) that one copy puts on the clipboard.
    static constexpr qint64 copy_limit = 16'000'000;

    // Shows `model`, which it shares so that the text outlives the widget's
    // last event whichever of the two its owner lets go first.
    explicit LogView(std::shared_ptr<const LogModel> model, QWidget* parent = nullptr);
    ~LogView() override;

    // Brings the end into view and follows it from now on, a selection kept as it is.
    void scroll_to_end();
    // True while the view holds: appends do not move it.
    bool holding() const { return !follow_end_; }
    // The cue "⬇ Nouvelles lignes" at the bottom of the viewport: shown
    // while the view holds with text below that came since it began to hold;
    // pressed (a click, or Space once Tab has reached it from the log) it
    // calls scroll_to_end() and leaves the focus on the log.
    QPushButton* new_text_cue() const { return cue_; }
    // The whole log.
    QString text() const { return store_.text(); }
    // text().mid(from, to - from), costing the range only.
    QString text(qint64 from, qint64 to) const { return store_.text(from, to); }
    // Its length in UTF-16 code units, as text().size(), without building it.
    qint64 length() const { return store_.length(); }

    // Selection, as the operator makes it with the mouse or Shift and the keys.
    bool has_selection() const { return anchor_ != caret_; }
    QString selected_text() const { return store_.text(selection_start(), selection_end()); }
    void select_all();
    // Puts the selection on the clipboard: its last `copy_limit` characters
    // when it is longer, which notice() then tells.
    void copy();
    // The selection as text() offsets, start <= end.
    qint64 selection_start() const { return std::min(anchor_, caret_); }
    qint64 selection_end() const { return std::max(anchor_, caret_); }
    // Selects [anchor, caret); the caret goes to `caret` and comes into view.
    void set_selection(qint64 anchor, qint64 caret);
    // Drops the selection, the caret going to its start; the view does not move.
    void deselect();

    // The caret, a text() offset; it is at the end until moved.
    qint64 caret() const { return caret_; }
    void set_caret(qint64 offset) { set_selection(offset, offset); }

    // The unit of text that holds `offset`, as [*start, *end) (log_navigation.h).
    void unit_at(qint64 offset, Unit unit, qint64* start, qint64* end) { navigation_.unit_at(offset, unit, start, end); }

    // For the visible part: the character's box in viewport coordinates
    // (empty when not in view: then it costs two comparisons), and the offset
    // of the character at a viewport point (-1 when no text is there).
    QRect character_rect(qint64 offset);
    qint64 offset_at(const QPoint& point);
    // Scrolls so that the text from `from` to `to` is in view, its start first.
    void scroll_to_range(qint64 from, qint64 to);
    // The first offset in view: the start of the block at the top.
    qint64 top_offset() { return visible_text().from; }

    // A match found in the log, [start, end): selected, the caret at its end,
    // and brought into view; as any selection, it holds the view while it lasts.
    void show_match(qint64 start, qint64 end);

    // Ranges of the text in view to mark (the matches of a search): given
    // the text from top_offset() to the end of the last block in view, the
    // marker returns offsets into it and lengths. Null: nothing marked.
    using Marker = std::function<std::vector<std::pair<qint64, qint64>>(QStringView text)>;
    void set_marker(Marker marker);
    // The marks in view, as text() offsets and lengths (painting finds them so).
    const std::vector<std::pair<qint64, qint64>>& marks_in_view();

    // Width the text wraps at, in pixels.
    int text_width() const;
    // Wrapped rows in the whole log at text_width() (row grid of the font's
    // line spacing): an estimate while counting_rows().
    qint64 row_count() const { return layout_.row_count(); }
    // True while rows out of view are still being counted in idle time.
    bool counting_rows() const { return layout_.counting(); }
    // Counts them now instead.
    void finish_counting();

    // Whether the gutter of line times shows: what the menu item says, and
    // what a program that writes the log out may follow.
    bool times_shown() const { return times_shown_; }
    void set_times_shown(bool shown);
    // What the gutter writes beside the lines that start in view, top down.
    struct GutterLine {
        qint64 block = 0;
        QString text;
    };
    std::vector<GutterLine> gutter_in_view();
    // The time of the caret's line with its date, as the gutter writes it;
    // empty when that line has no byte yet. While the times show, the log's
    // accessible description says it (log_accessible.h).
    QString caret_line_time() const;

    // The layers underneath, for look-ups that need no widget.
    const LogModel& model() const { return *model_; }
    const LogStore& store() const { return store_; }
    const LogLayout& log_layout() const { return layout_; }

    // Actions of the window's own, shown at the end of the context menu.
    void add_menu_actions(const QList<QAction*>& actions) { menu_actions_ << actions; }

signals:
    // Each accessibility event the log sends, as it sends it. Qt delivers
    // them only where the platform has an accessibility bridge; this lets a
    // test on the offscreen platform hear them too.
    void announced(QAccessibleEvent* event);
    // A short message for the operator, in French, about something the log
    // did not do entirely as asked.
    void notice(const QString& text);
    // "Rechercher…" in the context menu, which shows only when this is connected.
    void find_requested();
    // The gutter of line times was shown or hidden.
    void times_shown_changed(bool shown);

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
    // The gutter's width (none while hidden), and where the text starts.
    int gutter_width() const;
    int text_left() const { return text_margin + gutter_width(); }
    // Tells assistive technology when the time of the caret's line, which
    // the log's accessible description gives, changes.
    void describe_caret_line();

    // Scrolling: the top of the view is a block and a row in it, or the end.
    // The operator taking the view to its last row ends the hold of a
    // selection; the program bringing text into view never does.
    enum class By { operator_move, program };
    int visible_rows() const;
    qint64 top_row() const;
    bool end_in_view() const { return top_row() >= std::max<qint64>(0, row_count() - visible_rows()); }
    void set_top_row(qint64 row, By by = By::program);
    void scroll_to_row(qint64 row, By by = By::program);
    // Holds on the rows in view, if the view followed the end.
    void stay();
    // The cue, hidden, at construction.
    void make_cue();
    // Shows or hides the cue as the view and the text now are.
    void update_cue();
    void place_cue();
    // The one place where row counts that changed reach the scroll bar and the screen.
    void apply_rows();
    void apply_rows_later();
    void rewrap();
    void text_appended(qint64 first_block, qint64 old_length);

    // Selection and caret.
    LogLayout::Hit hit(const QPoint& point);
    // Every change of the selection passes here: a selection holds the view.
    void select(qint64 anchor, qint64 caret);
    // set_selection() with the caret brought into view as `by` moved it.
    void move_selection(qint64 anchor, qint64 caret, By by);
    void select_word_at(const QPoint& point);
    bool move_caret_by_key(QKeyEvent* event);
    // The selection as it goes on a clipboard, cut to its last `copy_limit`
    // characters, with a notice when it was cut.
    QString clipped_selection();

    // The first and last offsets in view, known without laying anything out.
    struct VisibleText {
        qint64 top_block = -1;
        quint64 changes = 0;
        qint64 length = -1;
        int rows = 0;
        bool follow_end = false;
        int top_row_in_block = 0;
        qint64 from = 0;
        qint64 to = 0;
    };
    const VisibleText& visible_text();

    const std::shared_ptr<const LogModel> model_;
    const LogStore& store_;
    LogLayout layout_;
    LogNavigation navigation_;
    LogAnnouncer announcer_;
    QBasicTimer count_timer_;

    // Top of the view, kept across changes of the rows above; or the end,
    // when the view follows appends.
    qint64 top_block_ = 0;
    int top_row_in_block_ = 0;
    bool follow_end_ = true;
    // A selection holds the view until it is cleared or the operator brings
    // the end into view.
    bool selection_holds_ = false;
    // The log's length when the view last followed the end: text beyond it
    // came while the view held.
    qint64 seen_length_ = 0;
    bool moving_scroll_bar_ = false;
    bool rows_pending_ = false;
    VisibleText visible_;

    // Selection from the anchor to the caret, as text() offsets: they stay
    // on the same text whatever is appended.
    qint64 anchor_ = 0;
    qint64 caret_ = 0;
    // Horizontal place that Up and Down keep, in pixels; negative when unset.
    qreal caret_goal_x_ = -1;
    bool selecting_ = false;
    QBasicTimer drag_scroll_timer_;
    QPoint last_drag_point_;

    // The marks of the text in view, found again when the view, the text or
    // the marker changes.
    struct Marks {
        qint64 from = -1;
        qint64 to = -1;
        quint64 marker_changes = 0;
        std::vector<std::pair<qint64, qint64>> found;
    };
    Marker marker_;
    quint64 marker_changes_ = 0;
    Marks marks_;

    QAction* copy_action_;
    QAction* select_all_action_;
    QAction* find_action_;
    QPushButton* cue_;
    QAction* times_action_;
    bool times_shown_ = false;
    QString described_time_;
    QList<QAction*> menu_actions_;
};
