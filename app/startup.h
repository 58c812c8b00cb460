#pragma once
// What the entry point does before the event loop runs, shared with the
// programs that start the same window (the sim window, the start-up benchmark).

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

// Who the program is to the desktop. No display name: Qt's X11 and Wayland
// plugins would append it to every other window's title, and the boxes must
// read exactly "Erreur", "Confirmation"...
inline void set_up_application(QApplication& application)
{
    application.setApplicationName("norvika-command-serie");
    // Wayland shells take the icon from the desktop entry named here; X11
    // window managers and Windows take the window icon.
    application.setDesktopFileName(NORVIKA_APP_ID);
    QIcon window_icon;
    window_icon.addFile(":/icons/" NORVIKA_APP_ID "-48.png");
    window_icon.addFile(":/icons/" NORVIKA_APP_ID "-256.png");
    QApplication::setWindowIcon(window_icon);
}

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
