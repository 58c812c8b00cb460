#pragma once
// Find in the log as the window uses it: the find bar (find_bar.h) asks, the
// search (log_search.h) answers over the log model (log_model.h), the log
// view shows.
//
// Opening the bar (Ctrl+F, "Rechercher…") notes the top of what the log
// shows. Typing searches from there, wrapping round, and each further
// keystroke from the start of the current match, so that a longer text
// extends the same match. Enter and "Suivant" (F3 anywhere in the window) go
// to the next match, Shift+Enter and "Précédent" (Shift+F3) to the previous
// one, wrapping round. The match found becomes the log's selection and is
// brought into view; as any selection it holds the view whatever is appended
// (log_view.h), also once the bar is closed, until the operator moves on. A
// text that matches nothing drops the last match from the selection. Every
// match in view is marked while the bar is open. Closing the bar gives the
// focus back to the log, the match still selected.
//
// The search is made at the first opening, given the whole log then, and
// the log's growth at each drain from then on (log_grew()).

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class FindBar;
class LogModel;
class LogSearch;
class LogView;
class StoreFeed;

class FindInLog : public QObject {
    Q_OBJECT
public:
    // `model` is the text that `log` shows; both outlive this object.
    FindInLog(const LogModel& model, LogView* log, FindBar* bar, QObject* parent = nullptr);
    ~FindInLog() override;

    // Ctrl+F and "Rechercher…".
    void open();
    // F3 and Shift+F3: nothing until a search text exists.
    void find_next();
    void find_previous();
    // The log grew: the search, once made, is told.
    void log_grew();

    // Null before the first opening.
    LogSearch* search() const { return search_.get(); }

private:
    void search_text(const QString& text);
    void show(qint64 start, qint64 length);
    void let_go_of_match();
    void bar_closed();
    void mark(const QString& text);
    bool has_text() const;

    LogView* log_;
    FindBar* bar_;
    std::unique_ptr<StoreFeed> feed_;
    std::unique_ptr<LogSearch> search_;
    // Where typing searches from: the top of the view when the bar opened,
    // then the start of the current match.
    qint64 origin_ = 0;
    std::optional<qint64> current_;
    // Whether the log followed its end when the bar opened.
    bool followed_end_ = true;
    // The last match shown, [start, end).
    std::optional<std::pair<qint64, qint64>> shown_;
    // Answers are shown while the bar is open, and after F3; an answer that
    // arrives once the bar is closed selects nothing.
    bool showing_ = false;
};
