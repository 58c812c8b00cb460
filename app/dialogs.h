#pragma once
// Modal message boxes and the file dialogs. Production shows Qt's own;
// tests answer them from a script and record what was asked.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show_error(const QString& title, const QString& text) = 0;
    virtual void show_warning(const QString& title, const QString& text) = 0;
    // True for Yes.
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // True for OK.
    virtual bool ask_ok_cancel(const QString& title, const QString& text) = 0;
    // A yes/no question about something under way: No is the default button,
    // and dismiss_question() closes it (as No) once what it asks about is over.
    virtual bool ask_yes_no_default_no(const QString& title, const QString& text) { return ask_yes_no(title, text); }
    // Closes the question of ask_yes_no_default_no while it is open; nothing otherwise.
    virtual void dismiss_question() {}
    // The chosen path, or nothing when the operator cancelled. `filters` are in
    // Qt's "Name (patterns)" form; the first one is in force when it opens.
    virtual std::optional<QString> open_file(const QString& title, const QStringList& filters) = 0;
    // The path to write to, or nothing when the operator cancelled; a name
    // typed without suffix gets `default_suffix`, and the dialog itself asks
    // before an existing file is chosen.
    virtual std::optional<QString> save_file(const QString& title, const QStringList& filters,
                                             const QString& default_suffix) = 0;
};

std::shared_ptr<Dialogs> make_qt_dialogs(QWidget* parent);
