/*
 * Passes searches and moves to an engine on another thread and turns its reports into signals on
 * this object's thread. The engine's callback appends each report to a queue under a lock and
 * posts take_reports, which delivers them in order. Every new search and every clear raises the
 * generation, and a report that carries another generation is dropped on delivery.
 */
#include "app/log_search/log_search.h"

#include "app/log_search/search_engine.h"

#include <QMetaObject>

LogSearch::LogSearch(QObject* parent) : QObject(parent)
{
    // Called on the search thread; the engine is stopped before this object
    // goes, so `this` outlives every call.
    engine_ = std::make_unique<SearchEngine>([this](const SearchReport& report) {
        {
            std::lock_guard lock(reports_mutex_);
            reports_.push_back(report);
        }
        QMetaObject::invokeMethod(this, "take_reports", Qt::QueuedConnection);
    });
}

void LogSearch::take_reports()
{
    std::deque<SearchReport> reports;
    {
        std::lock_guard lock(reports_mutex_);
        // Emptying the queue in one swap keeps the lock from being held while signals are emitted.
        // One call may take the reports of several posts; the later calls then find the queue
        // empty and do nothing.
        reports.swap(reports_);
    }
    for (const SearchReport& report : reports)
        deliver(report);
}

LogSearch::~LogSearch()
{
    engine_.reset();
}

void LogSearch::log_grew(std::vector<SearchPage> new_pages, SearchTail tail)
{
    engine_->log_grew(std::move(new_pages), std::move(tail));
}

void LogSearch::log_grew_lazily(std::function<std::vector<SearchPage>()> make_pages, SearchTail tail)
{
    engine_->log_grew_lazily(std::move(make_pages), std::move(tail));
}

void LogSearch::search(const QString& text, qint64 from)
{
    if (text.isEmpty()) {
        clear();
        return;
    }
    text_ = text;
    ++generation_;
    last_report_ = SearchReport{};
    last_report_.generation = generation_;
    engine_->search(text, from, generation_);
}

void LogSearch::find_next()
{
    if (!text_.isEmpty())
        engine_->find_next();
}

void LogSearch::find_previous()
{
    if (!text_.isEmpty())
        engine_->find_previous();
}

void LogSearch::clear()
{
    text_.clear();
    ++generation_;
    engine_->clear();
    last_report_ = SearchReport{};
    last_report_.generation = generation_;
    emit reported(last_report_);
}

void LogSearch::deliver(const SearchReport& report)
{
    if (report.generation != generation_)
        return;
    last_report_ = report;
    if (report.answers_move)
        emit match_found(report.match_start, report.match_length);
    emit reported(report);
}
