// The production window on a board simulator, for a test that reads and
// drives it through the desktop's accessibility bus as a screen reader does.
// The port list offers the board; lines on standard input drive the board
// or ask the window:
//
//   say TEXT     the board sends TEXT and a line break (UTF-8)
//   fill BYTES   BYTES of numbered 80-character lines reach the log through
//                the message queue, as the reader thread puts them there
//                (a pseudo-terminal carries about 0.35 MB/s, too slow for
//                megabytes in a test)
//   received     prints "received TEXT": what the host sent the board so far,
//                line breaks as \n
//   speed        prints "speed BAUD": the line speed the host set on the port
//   keys KEYS    the window's shortcut for KEYS (a QKeySequence, "Ctrl+F")
//                fires, as pressing it does wherever the focus is
//
// Standard output also has "port PATH" once the window is shown and "filled
// LENGTH" once a fill is in the log (LENGTH in UTF-16 code units).

#include "app/log_view/log_view.h"
#include "app/serial_sender_app.h"
#include "app/startup.h"
#include "support/board_simulator.h"

#include <QApplication>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

namespace {

std::string escaped(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// The speed set on the board's line, as a termios constant turned into bauds.
long line_speed(const std::string& port_path)
{
    const int fd = ::open(port_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios settings{};
    const int got = ::tcgetattr(fd, &settings);
    ::close(fd);
    if (got != 0)
        return -1;
    switch (cfgetospeed(&settings)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    set_up_application(application);
    QTranslator qt_french;
    install_qt_french(qt_french);

    BoardSimulator board;
    Platform platform = Platform::production();
    platform.serial_ports = [&board] { return std::vector<ListedPort>{{board.usb_alias(), {}}}; };
    // The window as on a first start, whatever the user keeps.
    platform.settings = nullptr;

    QWidget* root = make_main_window(application);
    auto app = std::make_unique<SerialSenderApp>(root, platform);
    root->show();
    std::cout << "port " << board.usb_alias() << std::endl;

    // Commands arrive whole lines at a time; a partial line waits for the rest.
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // The test is gone: nothing will close the window any more.
            input.setEnabled(false);
            application.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("say ", 0) == 0) {
                board.send(line.substr(4) + "\n");
            } else if (line.rfind("fill ", 0) == 0) {
                const std::size_t bytes = std::stoul(line.substr(5));
                std::string chunk;
                for (std::size_t sent = 0, number = 0; sent < bytes; ++number) {
                    std::string text = "Ligne " + std::to_string(number) + " de remplissage, état nominal ";
                    text.resize(79, '.');
                    text += '\n';
                    chunk += text;
                    sent += text.size();
                    if (chunk.size() >= 4000 || sent >= bytes) {
                        app->queue->put(std::move(chunk));
                        chunk.clear();
                    }
                }
                auto* watch = new QTimer(root);
                QObject::connect(watch, &QTimer::timeout, [watch, &app] {
                    if (!app->queue->empty())
                        return;
                    std::cout << "filled " << app->text_area->length() << std::endl;
                    watch->deleteLater();
                });
                watch->start(50);
            } else if (line == "received") {
                std::cout << "received " << escaped(board.received()) << std::endl;
            } else if (line.rfind("keys ", 0) == 0) {
                const QKeySequence keys(QString::fromStdString(line.substr(5)));
                bool fired = false;
                for (QShortcut* shortcut : root->findChildren<QShortcut*>()) {
                    if (shortcut->key() == keys && shortcut->isEnabled()) {
                        emit shortcut->activated();
                        fired = true;
                    }
                }
                if (!fired)
                    std::cerr << "no shortcut for " << line.substr(5) << std::endl;
            } else if (line == "speed") {
                std::cout << "speed " << line_speed(board.port_path()) << std::endl;
            } else {
                std::cerr << "unknown command: " << line << std::endl;
            }
        }
    });

    application.exec();
    return 0;
}
