#pragma once
// What the entry point does before the event loop runs, shared with the
// programs that start the same window (the sim window, the start-up benchmark).

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

// The program speaks French whatever the system's locale, and so must the
// standard buttons of its boxes and dialogs: loads Qt's own French texts into
// `translator` and installs it; `translator` must live as long as the
// application. False when the file is missing.
inline bool install_qt_french(QTranslator& translator)
{
    if (!translator.load(QLocale(QLocale::French, QLocale::France), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QApplication::installTranslator(&translator);
}

// The main window: destroyed when it closes (title bar or "Quitter"), which
// ends the event loop.
inline QWidget* make_main_window(QApplication& application)
{
    auto* root = new QWidget;
    root->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(root, &QObject::destroyed, &application, &QApplication::quit);
    return root;
}
