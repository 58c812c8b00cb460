#pragma once
// Dialogs answered from a script: every box shown is recorded in order, and
// questions take their answer from a queue (an unexpected question fails loudly).

#include "app/dialogs.h"

#include <QList>
#include <QString>

#include <deque>
#include <optional>

struct ShownBox {
    QString kind;  // "error", "warning", "yes_no", "ok_cancel", "open_file", "save_file"
    QString title;
    QString text;
};

class ScriptedDialogs : public Dialogs {
public:
    void show_error(const QString& title, const QString& text) override;
    void show_warning(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    bool ask_ok_cancel(const QString& title, const QString& text) override;
    // Recorded as "yes_no"; a dismissal while it is open answers No and takes no answer.
    bool ask_yes_no_default_no(const QString& title, const QString& text) override;
    void dismiss_question() override;
    std::optional<QString> open_file(const QString& title, const QStringList& filters) override;
    std::optional<QString> save_file(const QString& title, const QStringList& filters,
                                     const QString& default_suffix) override;

    // Answers for the next questions, in order.
    std::deque<bool> answers;
    // Answers for the next file dialogs, open or save, in order (nothing = cancelled).
    std::deque<std::optional<QString>> files;

    QList<ShownBox> shown;
    // Questions asked with No as their default, and how many were dismissed while open.
    int default_no_questions = 0;
    int dismissed = 0;
    QStringList last_filters;
    QString last_default_suffix;
    // Called while a box is "open", e.g. to check that drains go on.
    std::function<void()> while_open;

private:
    bool question_open_ = false;
    bool question_dismissed_ = false;
};
