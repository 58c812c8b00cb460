#include "app/serial_sender_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setApplicationName("norvika-command-serie");
    application.setApplicationDisplayName("Norvika Command série");

    // The program speaks French whatever the system's locale, and so must the
    // standard buttons of its boxes and dialogs.
    QTranslator qt_french;
    if (qt_french.load(QLocale(QLocale::French, QLocale::France), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_french);

    auto* root = new QWidget;
    root->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(root, &QObject::destroyed, &application, &QApplication::quit);
    auto app = std::make_unique<SerialSenderApp>(root);
    root->show();
    application.exec();
    return 0;
}
