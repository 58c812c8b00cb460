#pragma once
// The search as the window uses it: a QObject on the GUI thread in front of
// the search thread (search_engine.h). Its answers come back to the GUI
// thread as queued calls; an answer to a search that a newer one replaced, or
// that clear() ended, is dropped there, so what is emitted always belongs to
// the last search text.

#include "app/log_search/log_scan.h"
#include "app/log_search/search_pages.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class SearchEngine;

class LogSearch : public QObject {
    Q_OBJECT
public:
    explicit LogSearch(QObject* parent = nullptr);
    ~LogSearch() override;

    // The log grew: the pages sealed since the last call, and a copy of the
    // tail as it is now (the first call gives every page sealed so far).
    void log_grew(std::vector<SearchPage> new_pages, SearchTail tail);
    // The same, the pages' records made on the search thread (search_engine.h).
    void log_grew_lazily(std::function<std::vector<SearchPage>()> make_pages, SearchTail tail);

    QString text() const { return text_; }
    // The last report of the current search text (empty before any).
    const SearchReport& last_report() const { return last_report_; }

public slots:
    // Searches `text` for its first match at or after UTF-16 offset `from`,
    // wrapping round; an empty text ends the search, as clear() does.
    void search(const QString& text, qint64 from);
    void find_next();
    void find_previous();
    void clear();

signals:
    // Every report of the current search: the match and the count.
    void reported(const SearchReport& report);
    // The answer to a search or a move: the match to select and show
    // (start -1: none).
    void match_found(qint64 start, qint64 length);

private slots:
    // The reports the search thread left, in order, on the GUI thread.
    void take_reports();

private:
    void deliver(const SearchReport& report);

    QString text_;
    std::uint64_t generation_ = 0;
    SearchReport last_report_;
    // Reports pass through a queue of ours, not in the queued call itself,
    // so that what orders the two threads is a lock every tool can see.
    std::mutex reports_mutex_;
    std::deque<SearchReport> reports_;
    std::unique_ptr<SearchEngine> engine_;
};
