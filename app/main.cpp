/*
 * Sets up the application and Qt's French texts, then builds the main window, shows it and runs
 * the event loop until it ends.
 */
#include "app/startup.h"
#include "app/serial_sender_app.h"

#include <QApplication>
#include <QTranslator>
#include <QWidget>

#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    set_up_application(application);

    QTranslator qt_french;
    install_qt_french(qt_french);

    QWidget* root = make_main_window(application);
    auto app = std::make_unique<SerialSenderApp>(root);
    root->show();
    application.exec();
    return 0;
}
