// The production window on a simulated board.
//
//   norvika-sim-window                 the window, plus a small "Carte simulée"
//                                      window whose buttons unplug the board, plug
//                                      it back, or press RESET twice (boot loader,
//                                      which the real bossac programs; its reset
//                                      brings the application back)
//   norvika-sim-window --control FIFO  the same, also driven by lines written into
//                                      the named pipe FIFO (made if missing):
//                                      "debrancher", "rebrancher", "reset" (the
//                                      panel's buttons), "sourde" / "entendante"
//                                      (the application ignores the 1200-bps
//                                      touch, or answers it), "surveiller"
//                                      (presses the monitoring button),
//                                      "fichier PATH" (the firmware file),
//                                      "programmer", and "ok" / "annuler" (the
//                                      box open, if any)
//   norvika-sim-window --screenshots DIR
//                                      plays a session by itself (start, each
//                                      preset, a typed command, unplug, plug back,
//                                      program while monitoring in one click, with
//                                      a picture during the run, monitoring back,
//                                      stop), saves PNGs of the window into DIR, quits
//
// The board sits on a simulated USB bus (an Arduino 33 IoT's identity, names
// given as Linux's cdc-acm driver gives them); its application answers the
// 1200-bps touch unless made deaf. It answers each preset with a
// line of its own and says something with accents every second while the host
// reads. Only the port list differs from the real program: it offers the
// bus's pseudo-terminals.

#include "simulated_usb_bus.h"
#include "support/scripted_dialogs.h"

#include "app/log_view/log_view.h"
#include "app/startup.h"
#include "app/serial_sender_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const board_lines[] = {
    "Carte prête — température 21,5 °C ✓\n",
    "Capteur n°2 : humidité 48 %, état nominal\n",
    "Échantillon reçu, filtre actif : déjà réglé\n",
};

QPushButton* button_named(QWidget* root, const QString& text, int nth = 0)
{
    int seen = 0;
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == text && seen++ == nth)
            return button;
    return nullptr;
}

// Runs the steps in order; a step that returns false is tried again 50 ms later.
class Script : public QObject {
public:
    void add(std::function<bool()> step) { steps_.push_back(std::move(step)); }
    void run()
    {
        if (next_ == steps_.size())
            return;
        if (steps_[next_]())
            ++next_;
        QTimer::singleShot(50, this, [this] { run(); });
    }

private:
    std::vector<std::function<bool()>> steps_;
    std::size_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    set_up_application(application);
    QTranslator qt_french;
    install_qt_french(qt_french);

    QString shots_dir;
    QString control_path;
    if (argc == 3 && QString(argv[1]) == "--screenshots")
        shots_dir = QString::fromLocal8Bit(argv[2]);
    if (argc == 3 && QString(argv[1]) == "--control")
        control_path = QString::fromLocal8Bit(argv[2]);

    SimulatedUsbBus bus;
    const int board = bus.plug(SimulatedUsbBus::arduino_33_iot("4E4F52564B41"));
    std::cout << "Carte simulée sur " << bus.application(board)->port_path() << " (" << bus.port(board) << ")"
              << std::endl;

    Platform platform = Platform::production();
    platform.serial_ports = [&bus] { return bus.ports(); };

    QWidget* root = make_main_window(application);
    // The session plays itself with boxes answered OK; by hand the real boxes show.
    std::shared_ptr<ScriptedDialogs> scripted;
    if (!shots_dir.isEmpty()) {
        scripted = std::make_shared<ScriptedDialogs>();
        scripted->answers = {true};
    }
    auto app = std::make_unique<SerialSenderApp>(root, platform, scripted);
    root->show();

    // The board talks while the host reads; it does not pile up text meanwhile.
    QTimer chatter;
    int line = 0;
    QObject::connect(&chatter, &QTimer::timeout, [&] {
        BoardSimulator* running = bus.application(board);
        if (running && !running->vanished() && running->unread_by_host() < 512)
            running->send(board_lines[line++ % std::size(board_lines)]);
    });
    chatter.start(1000);

    auto* panel = new QWidget;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle("Carte simulée");
    auto* panel_column = new QVBoxLayout(panel);
    auto* state = new QLabel;
    auto* unplug = new QPushButton("Débrancher la carte");
    auto* plug_back = new QPushButton("Rebrancher la carte");
    auto* reset_twice = new QPushButton("RESET ×2 (bootloader)");
    auto* deaf = new QPushButton("Application sourde au 1200 bauds");
    deaf->setCheckable(true);
    panel_column->addWidget(state);
    panel_column->addWidget(unplug);
    panel_column->addWidget(plug_back);
    panel_column->addWidget(reset_twice);
    panel_column->addWidget(deaf);
    QObject::connect(deaf, &QPushButton::toggled, [&bus, board](bool on) { bus.set_answers_touch(board, !on); });
    auto show_state = [&bus, board, state, unplug, plug_back, reset_twice] {
        const QString port = QString::fromStdString(bus.port(board));
        if (!bus.plugged(board))
            state->setText("Débranchée");
        else if (bus.in_bootloader(board))
            state->setText(QString("Bootloader sur %1").arg(port));
        else
            state->setText(QString("Application sur %1").arg(port));
        unplug->setEnabled(bus.plugged(board));
        plug_back->setEnabled(!bus.plugged(board));
        reset_twice->setEnabled(bus.plugged(board) && !bus.in_bootloader(board));
    };
    show_state();
    QObject::connect(unplug, &QPushButton::clicked, [&bus, board, show_state] {
        bus.unplug(board);
        show_state();
    });
    QObject::connect(plug_back, &QPushButton::clicked, [&bus, board, show_state] {
        if (!bus.plugged(board))
            bus.plug_back(board);
        show_state();
    });
    QObject::connect(reset_twice, &QPushButton::clicked, [&bus, board, show_state] {
        bus.double_tap(board);
        show_state();
    });
    // After bossac's reset the application comes back.
    QTimer mode_watch;
    QObject::connect(&mode_watch, &QTimer::timeout, [&bus, show_state] {
        if (bus.update())
            show_state();
    });
    mode_watch.start(100);

    // Lines from the named pipe press the panel's buttons.
    std::unique_ptr<QSocketNotifier> control;
    int control_fd = -1;
    if (!control_path.isEmpty()) {
        const QByteArray path = QFile::encodeName(control_path);
        if (::mkfifo(path.constData(), 0600) != 0 && errno != EEXIST) {
            std::cerr << "mkfifo " << path.constData() << ": " << std::strerror(errno) << std::endl;
            return 1;
        }
        // Read and write: the pipe stays open between writers.
        control_fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (control_fd < 0) {
            std::cerr << "open " << path.constData() << ": " << std::strerror(errno) << std::endl;
            return 1;
        }
        control = std::make_unique<QSocketNotifier>(control_fd, QSocketNotifier::Read);
        // The open box, if any: the one the program shows, modal.
        const auto answer_box = [](QMessageBox::StandardButton which) {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->button(which))
                box->button(which)->click();
            else
                std::cerr << "aucune boîte ouverte" << std::endl;
        };
        QObject::connect(control.get(), &QSocketNotifier::activated,
                         [control_fd, pending = QByteArray(), unplug, plug_back, reset_twice, deaf, answer_box,
                          &app, root]() mutable {
                             char bytes[256];
                             ssize_t got = 0;
                             while ((got = ::read(control_fd, bytes, sizeof bytes)) > 0)
                                 pending.append(bytes, got);
                             for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                                 const QByteArray command = pending.left(end).trimmed();
                                 pending.remove(0, end + 1);
                                 if (command == "debrancher")
                                     unplug->click();
                                 else if (command == "rebrancher")
                                     plug_back->click();
                                 else if (command == "reset")
                                     reset_twice->click();
                                 else if (command == "sourde" || command == "entendante")
                                     deaf->setChecked(command == "sourde");
                                 else if (command == "surveiller")
                                     app->monitor_btn->click();
                                 else if (command.startsWith("fichier "))
                                     app->bin_file_var->set(QString::fromLocal8Bit(command.mid(8)));
                                 else if (command == "programmer")
                                     button_named(root, "Programmer")->click();
                                 else if (command == "ok")
                                     answer_box(QMessageBox::Ok);
                                 else if (command == "annuler")
                                     answer_box(QMessageBox::Cancel);
                                 else
                                     std::cerr << "commande inconnue : " << command.constData() << std::endl;
                             }
                         });
    }
    QObject::connect(root, &QObject::destroyed, panel, &QWidget::close);
    if (shots_dir.isEmpty()) {
        // Beside the main window, where no window manager places it.
        panel->move(root->frameGeometry().topRight() + QPoint(20, 0));
        panel->show();
    }

    Script script;
    if (!shots_dir.isEmpty()) {
        QDir().mkpath(shots_dir);
        QPointer<QWidget> window = root;
        auto log = [&app] { return app->text_area->text(); };
        auto shot = [window, shots_dir](const QString& name) {
            const QString path = QDir(shots_dir).filePath(name);
            window->grab().save(path);
            std::cout << "saved " << path.toStdString() << std::endl;
            return true;
        };
        auto click = [window](const QString& text, int nth = 0) {
            button_named(window, text, nth)->click();
            return true;
        };
        script.add([=] { return click("Démarrer surveillance"); });
        script.add([=] { return log().contains("Carte prête"); });
        for (const QString preset : {":FIL0;#", ":FIL1;#", ":FIL2;#", ":FIL3;#"}) {
            script.add([=] {
                for (QRadioButton* radio : window->findChildren<QRadioButton*>())
                    if (radio->text() == preset)
                        radio->click();
                return click("Envoyer", 0);
            });
            script.add([=] { return log().contains(preset.mid(1, 4) + " OK"); });
        }
        script.add([&app, click] {
            app->custom_command_var->set("Réglage été ✓");
            return click("Envoyer", 1);
        });
        script.add([=] { return log().contains("Échantillon reçu"); });
        script.add([=] { return shot("1-active.png"); });
        script.add([unplug] {
            unplug->click();
            return true;
        });
        script.add([&app] { return app->status_var->get().startsWith("🔄"); });
        script.add([=] { return shot("2-unplugged.png"); });
        script.add([plug_back] {
            plug_back->click();
            return true;
        });
        script.add([=] { return log().contains("--- Surveillance reprise sur "); });
        // A line of the board after the resumption's own.
        script.add([=] { return log().section("--- Surveillance reprise sur ", -1).count('\n') >= 2; });
        script.add([=] { return shot("3-back.png"); });
        // Programming while monitoring, in one click: the program sends the board into its boot loader.
        script.add([&app, shots_dir, click, scripted] {
            // A small image of the kind an application build makes.
            const QString image = QDir(shots_dir).filePath("application.bin");
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            QByteArray bytes(120'000, '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(i * 13 + 7);
            file.write(bytes);
            file.close();
            app->bin_file_var->set(image);
            return click("Programmer");
        });
        // The run goes on beside the window: its progress shows meanwhile.
        script.add([&app] { return app->progress_bar->value() > 0; });
        script.add([=] { return shot("4-programming.png"); });
        script.add([&app] { return !app->programming_under_way(); });
        script.add([=] { return log().section("✅ **Programmation réussie !**", -1).contains("--- Surveillance reprise sur "); });
        script.add([=] { return log().section("--- Surveillance reprise sur ", -1).count('\n') >= 2; });
        script.add([=] { return shot("5-programmed.png"); });
        script.add([=] { return click("Arrêter surveillance"); });
        script.add([=] { return shot("6-stopped.png"); });
        script.add([=] { return click("Quitter"); });
        QTimer::singleShot(0, &script, [&script] { script.run(); });
    }

    QPointer<QWidget> panel_left = panel;
    application.exec();
    delete panel_left.data();
    return 0;
}
