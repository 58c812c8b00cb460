#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace {

class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}

    void show_error(const QString& title, const QString& text) override
    {
        QMessageBox::critical(parent_, title, text);
    }
    void show_warning(const QString& title, const QString& text) override
    {
        QMessageBox::warning(parent_, title, text);
    }
    bool ask_yes_no(const QString& title, const QString& text) override
    {
        return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }
    bool ask_ok_cancel(const QString& title, const QString& text) override
    {
        return QMessageBox::question(parent_, title, text, QMessageBox::Ok | QMessageBox::Cancel)
               == QMessageBox::Ok;
    }
    std::optional<QString> open_file(const QString& title, const QStringList& filters) override
    {
        const QString path = QFileDialog::getOpenFileName(parent_, title, QString(), filters.join(";;"));
        if (path.isEmpty())
            return std::nullopt;
        return path;
    }

private:
    QPointer<QWidget> parent_;
};

}  // namespace

std::shared_ptr<Dialogs> make_qt_dialogs(QWidget* parent)
{
    return std::make_shared<QtDialogs>(parent);
}
