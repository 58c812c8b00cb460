#include "app/startup.h"
#include "app/serial_sender_app.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>
#include <QWidget>

#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setApplicationName("norvika-command-serie");
    application.setApplicationDisplayName("Norvika Command série");
    // Wayland shells take the icon from the desktop entry named here; X11
    // window managers and Windows take the window icon.
    application.setDesktopFileName(NORVIKA_APP_ID);
    QIcon window_icon;
    window_icon.addFile(":/icons/" NORVIKA_APP_ID "-48.png");
    window_icon.addFile(":/icons/" NORVIKA_APP_ID "-256.png");
    QApplication::setWindowIcon(window_icon);

    QTranslator qt_french;
    install_qt_french(qt_french);

    QWidget* root = make_main_window(application);
    auto app = std::make_unique<SerialSenderApp>(root);
    root->show();
    application.exec();
    return 0;
}
