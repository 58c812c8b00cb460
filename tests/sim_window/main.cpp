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
//                                      panel's buttons), "brancher2", "debrancher2"
//                                      (a second board), "liste" (opens the port
//                                      menu), "sourde" / "entendante" (the
//                                      application ignores the 1200-bps touch, or
//                                      answers it), "surveiller" (presses the
//                                      monitoring button), "fichier PATH" (the
//                                      firmware file), "programmer", and "ok" /
//                                      "annuler" (the box open, if any)
//   norvika-sim-window --courbes DIR   the board prints two series ("T=21.50 H=45.00",
//                                      20 lines a second); the window "Courbes" is
//                                      opened, zoomed, panned, held and followed
//                                      again, exported as CSV and PNG into DIR with
//                                      PNGs of each step, then the program quits
//   norvika-sim-window --screenshots DIR
//                                      plays a session by itself (start, each
//                                      preset, a typed command, unplug, plug back,
//                                      program while monitoring in one click, with
//                                      a picture during the run, monitoring back,
//                                      stop), saves PNGs of the window into DIR, quits
//
// The board sits on a simulated USB bus (an Arduino 33 IoT's identity, names
// given as Linux's cdc-acm driver gives them), which tells the window of each
// change as udev's monitor would; its application answers the 1200-bps touch
// unless made deaf. The settings kept between runs are the user's, under
// XDG_CONFIG_HOME: point it elsewhere to try a first start. It answers each preset with a
// line of its own and says something with accents every second while the host
// reads. Only the port list differs from the real program: it offers the
// bus's pseudo-terminals.

#include "simulated_usb_bus.h"
#include "support/scripted_dialogs.h"
#include "support/test_hotplug.h"

#include "app/log_plotting.h"
#include "app/log_view/log_view.h"
#include "app/plot_view/plot_widget.h"
#include "app/plot_view/plot_window.h"
#include "app/startup.h"
#include "app/serial_sender_app.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QTest>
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
#include <QWheelEvent>

#include <cmath>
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
    QString plot_dir;
    if (argc == 3 && QString(argv[1]) == "--screenshots")
        shots_dir = QString::fromLocal8Bit(argv[2]);
    if (argc == 3 && QString(argv[1]) == "--courbes")
        plot_dir = QString::fromLocal8Bit(argv[2]);
    if (argc == 3 && QString(argv[1]) == "--control")
        control_path = QString::fromLocal8Bit(argv[2]);

    SimulatedUsbBus bus;
    const int board = bus.plug(SimulatedUsbBus::arduino_33_iot("4E4F52564B41"));
    std::cout << "Carte simulée sur " << bus.application(board)->port_path() << " (" << bus.port(board) << ")"
              << std::endl;

    Platform platform = Platform::production();
    platform.serial_ports = [&bus] { return bus.ports(); };
    TestHotplug hotplug;
    bus.on_change([&hotplug] { hotplug.notify(); });
    platform.hotplug_notices = hotplug.notices();

    QWidget* root = make_main_window(application);
    // The session plays itself with boxes answered OK; by hand the real boxes show.
    std::shared_ptr<ScriptedDialogs> scripted;
    if (!shots_dir.isEmpty()) {
        scripted = std::make_shared<ScriptedDialogs>();
        scripted->answers = {true};
    }
    if (!plot_dir.isEmpty()) {
        QDir().mkpath(plot_dir);
        scripted = std::make_shared<ScriptedDialogs>();
        scripted->files = {QDir(plot_dir).filePath("courbes.csv"), QDir(plot_dir).filePath("courbes-export.png")};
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
    if (plot_dir.isEmpty())
        chatter.start(1000);
    // Two series, a slow wave and a noisy one with a spike now and then.
    QTimer series_chatter;
    int tick = 0;
    QObject::connect(&series_chatter, &QTimer::timeout, [&] {
        BoardSimulator* running = bus.application(board);
        if (!running || running->vanished() || running->unread_by_host() >= 512)
            return;
        ++tick;
        const double t = 21.5 + 2.0 * std::sin(tick / 40.0);
        const double h = 45.0 + 3.0 * std::cos(tick / 13.0) + ((tick * 7919) % 100) / 100.0 + (tick % 97 == 0 ? 8 : 0);
        running->send(QString::asprintf("T=%.2f H=%.2f\n", t, h).toStdString());
    });
    if (!plot_dir.isEmpty())
        series_chatter.start(50);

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
    // A second board of the same product, to tell two apart in the port list.
    auto* plug_second = new QPushButton("Brancher une 2e carte");
    auto* unplug_second = new QPushButton("Débrancher la 2e carte");
    unplug_second->setEnabled(false);
    panel_column->addWidget(plug_second);
    panel_column->addWidget(unplug_second);
    int second = -1;
    QObject::connect(plug_second, &QPushButton::clicked, [&bus, &second, plug_second, unplug_second] {
        if (second < 0)
            second = bus.plug(SimulatedUsbBus::arduino_33_iot("4E4F52564B7A"));
        else if (!bus.plugged(second))
            bus.plug_back(second);
        plug_second->setEnabled(false);
        unplug_second->setEnabled(true);
    });
    QObject::connect(unplug_second, &QPushButton::clicked, [&bus, &second, plug_second, unplug_second] {
        if (second >= 0)
            bus.unplug(second);
        plug_second->setEnabled(true);
        unplug_second->setEnabled(false);
    });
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
                         [control_fd, pending = QByteArray(), unplug, plug_back, reset_twice, plug_second,
                          unplug_second, deaf, answer_box, &app, root]() mutable {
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
                                 else if (command == "brancher2")
                                     plug_second->click();
                                 else if (command == "debrancher2")
                                     unplug_second->click();
                                 else if (command == "liste")
                                     app->port_menu->showPopup();
                                 else if (command == "surveiller")
                                     app->monitor_btn->click();
                                 else if (command == "sourde" || command == "entendante")
                                     deaf->setChecked(command == "sourde");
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
    if (shots_dir.isEmpty() && plot_dir.isEmpty()) {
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

    if (!plot_dir.isEmpty()) {
        QPointer<QWidget> window = root;
        auto plot_window = [&app] { return app->log_plotting()->window(); };
        auto shot = [plot_dir](QWidget* widget, const QString& name) {
            const QString path = QDir(plot_dir).filePath(name);
            widget->grab().save(path);
            std::cout << "saved " << path.toStdString() << std::endl;
            return true;
        };
        auto wheel = [plot_window](double x_share, int notches) {
            PlotWidget* plot = plot_window()->plot();
            const QRect area = plot->frame().area;
            const QPointF at(area.left() + area.width() * x_share, area.center().y());
            QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(plot, &event);
        };
        auto started = std::make_shared<qint64>(0);
        script.add([window] {
            button_named(window, "Démarrer surveillance")->click();
            return true;
        });
        script.add([&app, started] {
            if (!app->text_area->text().contains("T="))
                return false;
            *started = QDateTime::currentMSecsSinceEpoch();
            return true;
        });
        // Some 40 s of values.
        script.add([started] { return QDateTime::currentMSecsSinceEpoch() - *started > 40'000; });
        script.add([&app] {
            // As the operator does: Ctrl+Maj+L in the main window.
            app->log_plotting()->show_action()->trigger();
            return true;
        });
        script.add([plot_window] { return plot_window() && plot_window()->isVisible(); });
        script.add([started] { return QDateTime::currentMSecsSinceEpoch() - *started > 42'000; });
        script.add([=] { return shot(plot_window(), "1-courbes-tout.png"); });
        script.add([=] {
            wheel(0.5, 6);
            return true;
        });
        script.add([=] { return plot_window()->plot_source().exact(plot_window()->plot()->range().from(), plot_window()->plot()->range().to()); });
        script.add([=] {
            QMouseEvent move(QEvent::MouseMove, QPointF(plot_window()->plot()->frame().area.center()),
                             plot_window()->plot()->mapToGlobal(QPointF(plot_window()->plot()->frame().area.center())),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(plot_window()->plot(), &move);
            return true;
        });
        script.add([=] { return plot_window()->plot()->follow_cue()->isVisible(); });
        script.add([=] { return shot(plot_window(), "2-courbes-zoom-arrete.png"); });
        script.add([=] {
            // A drag to the right: earlier values come into view.
            PlotWidget* plot = plot_window()->plot();
            const QPoint from = plot->frame().area.center();
            QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, from);
            QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(200, 0)), plot->mapToGlobal(QPointF(from + QPoint(200, 0))),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(plot, &move);
            QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, from + QPoint(200, 0));
            return true;
        });
        script.add([=] { return shot(plot_window(), "3-courbes-deplace.png"); });
        script.add([=] {
            plot_window()->plot()->follow_cue()->click();
            return true;
        });
        script.add([started] { return QDateTime::currentMSecsSinceEpoch() - *started > 50'000; });
        script.add([=] { return shot(plot_window(), "4-courbes-suit.png"); });
        script.add([=] {
            plot_window()->export_csv(PlotWindow::Extent::everything);
            return true;
        });
        script.add([=] { return !plot_window()->export_job(); });
        script.add([=] {
            plot_window()->export_image();
            return true;
        });
        script.add([=] { return !plot_window()->export_job(); });
        script.add([=] { return shot(plot_window(), "5-courbes-exportees.png"); });
        script.add([window] {
            button_named(window, "Arrêter surveillance")->click();
            return true;
        });
        script.add([window] {
            button_named(window, "Quitter")->click();
            return true;
        });
        QTimer::singleShot(0, &script, [&script] { script.run(); });
    }

    QPointer<QWidget> panel_left = panel;
    application.exec();
    delete panel_left.data();
    bus.on_change(nullptr);
    return 0;
}
