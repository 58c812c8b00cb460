#pragma once
// The program speaks French whatever the system's locale, and so must the
// standard buttons of its boxes and dialogs: Qt's own French translation.

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Loads Qt's French texts into `translator` and installs it; `translator`
// must live as long as the application. False when the file is missing.
inline bool install_qt_french(QTranslator& translator)
{
    if (!translator.load(QLocale(QLocale::French, QLocale::France), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QApplication::installTranslator(&translator);
}
