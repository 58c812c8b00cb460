/*
 * Joins the find bar, the search and the log view: requests arrive as the bar's signals, answers
 * return as a report for the bar and a match for the view. The search knows only the text it was
 * fed, so typing and stepping both feed it the log's growth before they ask. Answers arrive by
 * signal, and showing_ decides whether one may still change the selection.
 */
#include "app/log_find/find_in_log.h"

#include "app/log_find/find_bar.h"
#include "app/log_search/log_search.h"
#include "app/log_find/store_feed.h"
#include "app/log_search/text_matcher.h"
#include "app/log_view/log_view.h"

FindInLog::FindInLog(const LogModel& model, LogView* log, FindBar* bar, QObject* parent)
    : QObject(parent), log_(log), bar_(bar), feed_(std::make_unique<StoreFeed>(model))
{
    connect(bar_, &FindBar::text_changed, this, &FindInLog::search_text);
    connect(bar_, &FindBar::next_requested, this, &FindInLog::find_next);
    connect(bar_, &FindBar::previous_requested, this, &FindInLog::find_previous);
    connect(bar_, &FindBar::closed, this, &FindInLog::bar_closed);
}

// Defined here, where StoreFeed and LogSearch are complete types, as the unique_ptr members need
// to delete them.
FindInLog::~FindInLog() = default;

void FindInLog::open()
{
    if (!search_) {
        search_ = std::make_unique<LogSearch>();
        connect(search_.get(), &LogSearch::reported, bar_, &FindBar::show_report);
        connect(search_.get(), &LogSearch::match_found, this, &FindInLog::show);
        feed_->feed(*search_);
    }
    // Asked for again while the bar is open, this keeps the starting point and the current match,
    // and only returns the focus to the entry.
    if (!bar_->isVisible()) {
        origin_ = log_->top_offset();
        followed_end_ = !log_->holding();
        current_.reset();
        // Closing removed the marks, and a text left in the entry sends no text_changed() to bring
        // them back.
        mark(bar_->text());
    }
    showing_ = true;
    bar_->open();
}

bool FindInLog::has_text() const
{
    return search_ && !search_->text().isEmpty();
}

void FindInLog::find_next()
{
    if (!has_text())
        return;
    showing_ = true;
    feed_->feed(*search_);
    search_->find_next();
}

void FindInLog::find_previous()
{
    if (!has_text())
        return;
    showing_ = true;
    feed_->feed(*search_);
    search_->find_previous();
}

void FindInLog::log_grew()
{
    if (search_)
        feed_->feed(*search_);
}

void FindInLog::search_text(const QString& text)
{
    if (!search_)
        return;
    mark(text);
    feed_->feed(*search_);
    // current_ outlasts a text that matches nothing, so correcting a typing slip searches from the
    // last match found, not from the top noted at opening.
    search_->search(text, current_.value_or(origin_));
}

void FindInLog::show(qint64 start, qint64 length)
{
    if (!showing_)
        return;
    // A negative start means that nothing matches.
    if (start < 0) {
        let_go_of_match();
        return;
    }
    current_ = start;
    shown_ = {start, start + length};
    log_->show_match(start, start + length);
}

// Nothing matches: the last match shown, while it is still the selection,
// is one no longer and stops holding the log, which follows its end again
// if it did when the bar opened.
void FindInLog::let_go_of_match()
{
    if (!shown_)
        return;
    const auto [start, end] = *std::exchange(shown_, std::nullopt);
    // A selection changed since then is not the match any more: it stays, and the log does not
    // scroll.
    if (log_->selection_start() != start || log_->selection_end() != end)
        return;
    log_->deselect();
    if (followed_end_)
        log_->scroll_to_end();
}

void FindInLog::bar_closed()
{
    // The match stays selected, and so holds the log until the operator moves on.
    showing_ = false;
    log_->set_marker({});
    log_->setFocus(Qt::OtherFocusReason);
}

void FindInLog::mark(const QString& text)
{
    if (text.isEmpty()) {
        log_->set_marker({});
        return;
    }
    auto matcher = std::make_shared<const TextMatcher>(text);
    // The function holds a share of the matcher, which so lives as long as any copy of the
    // function.
    log_->set_marker([matcher](QStringView in_view) { return matcher->matches_in(in_view); });
}
