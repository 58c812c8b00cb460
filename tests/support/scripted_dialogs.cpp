/*
 * Records each call in shown; message and question boxes then run while_open, in place of the time
 * a real box would stay up, before any answer is taken. Questions and file dialogs draw on
 * separate queues that the test fills beforehand. A dismissal has an effect only from within
 * while_open, during a question that defaults to No.
 */
#include "support/scripted_dialogs.h"

#include <stdexcept>

namespace {

bool next_answer(std::deque<bool>& answers, const QString& title)
{
    // front() on an empty deque is undefined, so this case throws, with the title to show which
    // question the script lacks.
    if (answers.empty())
        throw std::logic_error(("unexpected question: " + title).toStdString());
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> next_file(std::deque<std::optional<QString>>& files)
{
    if (files.empty())
        throw std::logic_error("unexpected file dialog");
    std::optional<QString> file = files.front();
    files.pop_front();
    return file;
}

}  // namespace

void ScriptedDialogs::show_error(const QString& title, const QString& text)
{
    // Recorded before while_open runs, so the callback already finds this box in shown.
    shown.append({"error", title, text});
    if (while_open)
        while_open();
}

void ScriptedDialogs::show_warning(const QString& title, const QString& text)
{
    shown.append({"warning", title, text});
    if (while_open)
        while_open();
}

bool ScriptedDialogs::ask_yes_no(const QString& title, const QString& text)
{
    shown.append({"yes_no", title, text});
    if (while_open)
        while_open();
    return next_answer(answers, title);
}

bool ScriptedDialogs::ask_ok_cancel(const QString& title, const QString& text)
{
    shown.append({"ok_cancel", title, text});
    if (while_open)
        while_open();
    return next_answer(answers, title);
}

bool ScriptedDialogs::ask_yes_no_default_no(const QString& title, const QString& text)
{
    shown.append({"yes_no", title, text});
    ++default_no_questions;
    question_open_ = true;
    // Cleared for each question, or the dismissal of an earlier one would answer this one too.
    question_dismissed_ = false;
    if (while_open)
        while_open();
    // Closed before an answer is taken, so a later dismiss_question() is ignored and not counted.
    question_open_ = false;
    if (question_dismissed_)
        return false;
    return next_answer(answers, title);
}

void ScriptedDialogs::dismiss_question()
{
    if (!question_open_)
        return;
    question_dismissed_ = true;
    ++dismissed;
}

std::optional<QString> ScriptedDialogs::open_file(const QString& title, const QStringList& filters)
{
    shown.append({"open_file", title, QString()});
    last_filters = filters;
    return next_file(files);
}

std::optional<QString> ScriptedDialogs::save_file(const QString& title, const QStringList& filters,
                                                  const QString& default_suffix)
{
    shown.append({"save_file", title, QString()});
    last_filters = filters;
    last_default_suffix = default_suffix;
    return next_file(files);
}
