#pragma once
// Dialogs answered from a script: every box shown is recorded in order, and
// questions take their answer from a queue (an unexpected question fails loudly).

#include "app/dialogs.h"

#include <QList>
#include <QString>

#include <deque>
#include <optional>

struct ShownBox {
    QString kind;  // "error", "warning", "yes_no", "ok_cancel", "open_file"
    QString title;
    QString text;
};

class ScriptedDialogs : public Dialogs {
public:
    void show_error(const QString& title, const QString& text) override;
    void show_warning(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    bool ask_ok_cancel(const QString& title, const QString& text) override;
    std::optional<QString> open_file(const QString& title, const QStringList& filters) override;

    // Answers for the next questions, in order.
    std::deque<bool> answers;
    // Answers for the next file dialogs, in order (nothing = cancelled).
    std::deque<std::optional<QString>> files;

    QList<ShownBox> shown;
    QStringList last_filters;
    // Called while a box is "open", e.g. to check that drains go on.
    std::function<void()> while_open;
};
