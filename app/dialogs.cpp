/*
 * Shows the program's messages and questions in modal Qt boxes and turns the button pressed into a
 * bool. The simple boxes go through one helper that forces plain text and blocks until the box is
 * answered. The question that can be withdrawn builds its own box, because other code has to reach
 * it while it waits. The file dialogs give a path, or nothing on cancel.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace {

// Port names, commands, paths and error texts go into these boxes as they
// come; shown as markup they could be bold, hidden, or pull images and links.
QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}

    void show_error(const QString& title, const QString& text) override
    {
        ask(parent_, QMessageBox::Critical, title, text, QMessageBox::Ok);
    }
    void show_warning(const QString& title, const QString& text) override
    {
        ask(parent_, QMessageBox::Warning, title, text, QMessageBox::Ok);
    }
    bool ask_yes_no(const QString& title, const QString& text) override
    {
        // Escape counts as No here: Qt takes the only button with the No role as the escape
        // button.
        return ask(parent_, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }
    bool ask_ok_cancel(const QString& title, const QString& text) override
    {
        return ask(parent_, QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel)
               == QMessageBox::Ok;
    }
    bool ask_yes_no_default_no(const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent_);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        // exec() runs a nested event loop, and dismiss_question() can be called from inside it.
        // The pointer is set for just that time, as the box lives on this method's stack.
        question_ = &box;
        const int answer = box.exec();
        question_ = nullptr;
        return answer == QMessageBox::Yes;
    }
    void dismiss_question() override
    {
        // Ends the waiting exec() with No, so ask_yes_no_default_no() returns false.
        if (question_)
            question_->done(QMessageBox::No);
    }
    std::optional<QString> open_file(const QString& title, const QStringList& filters) override
    {
        const QString path = QFileDialog::getOpenFileName(parent_, title, QString(), filters.join(";;"));
        if (path.isEmpty())
            return std::nullopt;
        return path;
    }
    std::optional<QString> save_file(const QString& title, const QStringList& filters,
                                     const QString& default_suffix) override
    {
        // An instance rather than getSaveFileName(), which has no default suffix.
        QFileDialog dialog(parent_, title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile accepts a name that does not exist yet.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(default_suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

private:
    // Becomes null if the parent is destroyed first; later boxes then open without a parent.
    QPointer<QWidget> parent_;
    QPointer<QMessageBox> question_;
};

}  // namespace

std::shared_ptr<Dialogs> make_qt_dialogs(QWidget* parent)
{
    return std::make_shared<QtDialogs>(parent);
}
