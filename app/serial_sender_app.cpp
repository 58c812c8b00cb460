#include "app/serial_sender_app.h"

#include "app/history_keys.h"
#include "app/log_find/find_bar.h"
#include "app/log_find/find_in_log.h"
#include "app/log_plotting.h"
#include "app/log_saving.h"
#include "app/log_view/log_view.h"
#include "app/status_line.h"
#include "app/window_settings.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFocusFrame>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <exception>
#include <iostream>

namespace {

const QString window_title = QStringLiteral("Norvika Command série");
const QStringList preset_commands = {":FIL0;#", ":FIL1;#", ":FIL2;#", ":FIL3;#"};

// Widths of entries and buttons are given in average characters.
int chars_wide(const QWidget* widget, int chars)
{
    return widget->fontMetrics().averageCharWidth() * chars;
}

void set_entry_width(QLineEdit* entry, int chars)
{
    // The frame and text margins of a line edit come on top of its characters.
    entry->setFixedWidth(chars_wide(entry, chars) + 12);
}

QGroupBox* labelled_frame(const QString& title)
{
    auto* frame = new QGroupBox(title);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return frame;
}

// A plain QWidget as a window reaches assistive technology as a "filler";
// the main window says it is a window (a "frame" on AT-SPI), so that screen
// readers present it with its title as they do any application window.
const char* const main_window_mark = "norvika_main_window";

QAccessibleInterface* main_window_accessible(const QString&, QObject* object)
{
    if (object && object->isWidgetType() && object->property(main_window_mark).toBool())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

SerialSenderApp::SerialSenderApp(QWidget* root_window, Platform platform_in, std::shared_ptr<Dialogs> dialogs_in)
    : root(root_window),
      serial_conn(std::make_shared<ConnectionSlot>()),
      monitoring(std::make_shared<std::atomic<bool>>(false)),
      thread(nullptr),
      queue(std::make_shared<MessageQueue>()),
      command_var(new TextValue(":FIL0;#", root_window)),
      port_var(new TextValue(QString(), root_window)),
      baudrate_var(new TextValue("115200", root_window)),
      custom_command_var(new TextValue(QString(), root_window)),
      bin_file_var(new TextValue(QString(), root_window)),
      platform(std::move(platform_in)),
      dialogs(dialogs_in ? std::move(dialogs_in) : make_qt_dialogs(root_window)),
      log_files(real_log_files()),
      reader_failed(std::make_shared<std::atomic<bool>>(false)),
      // Asks the platform at each look: a test may replace its enumeration later.
      port_watcher(std::make_unique<PortWatcher>([this] { return platform.serial_ports; })),
      lifetime_(new QObject(root_window))
{
    // Before anything asks for the window's interface, which Qt then keeps.
    static const bool factory_installed = [] {
        QAccessible::installFactory(main_window_accessible);
        return true;
    }();
    (void)factory_installed;
    root->setProperty(main_window_mark, true);
    root->setWindowTitle(window_title);
    root->resize(700, 600);
    create_widgets();
    window_settings_ = new WindowSettings(*this, platform.settings ? platform.settings() : nullptr, lifetime_);
    live_ports = std::make_unique<LivePortList>(
        [this] { return platform.serial_ports; }, platform.hotplug_notices,
        [this](const std::vector<ListedPort>& listed) {
            // The window may have gone before this object (closed from its title bar).
            if (lifetime_)
                run_handler("follow_ports", [this, &listed] { follow_ports(listed); });
        });
    install_close_as_quit();
    arm_queue_timer();
}

SerialSenderApp::~SerialSenderApp()
{
    // No list arrives into a window being taken down.
    live_ports.reset();
    delete lifetime_.data();
}

void SerialSenderApp::run_handler(const char* name, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        std::cerr << "Exception in handler " << name << ": " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Exception in handler " << name << ": unknown failure" << std::endl;
    }
}

void SerialSenderApp::create_widgets()
{
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto connect_button = [this](QPushButton* button, const char* name, void (SerialSenderApp::*operation)()) {
        QObject::connect(button, &QPushButton::clicked, lifetime_, [this, name, operation] {
            run_handler(name, [this, operation] { (this->*operation)(); });
        });
    };
    // Margins around an item: x left and right, y above and below.
    auto add_item = [outer](QWidget* item, int margin_x, int margin_y, int stretch = 0) {
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(margin_x, margin_y, margin_x, margin_y);
        holder->addWidget(item);
        outer->addLayout(holder, stretch);
    };

    // 1. Port and baud rate.
    auto* port_frame = labelled_frame("Port série");
    auto* port_grid = new QGridLayout(port_frame);
    port_grid->setContentsMargins(10, 10, 10, 10);
    // Each label names its control for assistive technology (the buddy).
    auto* port_label = new QLabel("Port:");
    port_grid->addWidget(port_label, 0, 0, Qt::AlignLeft);
    port_menu = new QComboBox;
    port_label->setBuddy(port_menu);
    port_menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Each entry says what its port is; its value, the one the program uses, is the device name alone.
    for (const QString& name : get_port_names())
        port_menu->addItem(name, name);
    port_menu->setCurrentIndex(port_menu->findData(port_var->get()));
    QObject::connect(port_menu, &QComboBox::textActivated, port_var, [this](const QString& label) {
        port_var->set(port_menu->itemData(port_menu->findText(label)).toString());
    });
    QObject::connect(port_var, &TextValue::changed, port_menu, [this](const QString& port) {
        port_menu->setCurrentIndex(port_menu->findData(port));
        port_selected(port);
    });
    auto* port_cell = new QHBoxLayout;
    port_cell->setContentsMargins(5, 0, 5, 0);
    port_cell->addWidget(port_menu);
    port_grid->addLayout(port_cell, 0, 1);
    auto* refresh_btn = new QPushButton("↻ Rafraîchir");
    refresh_btn->setMinimumWidth(chars_wide(refresh_btn, 8));
    connect_button(refresh_btn, "update_ports", &SerialSenderApp::update_ports);
    auto* refresh_cell = new QHBoxLayout;
    refresh_cell->setContentsMargins(5, 0, 5, 0);
    refresh_cell->addWidget(refresh_btn);
    port_grid->addLayout(refresh_cell, 0, 2);
    auto* baud_label = new QLabel("Baudrate:");
    port_grid->addWidget(baud_label, 1, 0, Qt::AlignLeft);
    auto* baud_entry = new QLineEdit;
    baud_label->setBuddy(baud_entry);
    set_entry_width(baud_entry, 10);
    bind_line_edit(baud_entry, baudrate_var);
    port_grid->addWidget(baud_entry, 1, 1, Qt::AlignLeft);
    // The grid keeps its natural size at the top left of the frame.
    port_grid->setColumnStretch(3, 1);
    add_item(port_frame, 10, 5);

    // 2. Preset commands.
    auto* command_frame = labelled_frame("Commande");
    auto* command_row = new QHBoxLayout(command_frame);
    command_row->setContentsMargins(10, 10, 10, 10);
    auto* presets = new QButtonGroup(command_frame);
    QList<QRadioButton*> radios;
    for (const QString& preset : preset_commands) {
        auto* radio = new QRadioButton(preset);
        radios << radio;
        radio->setChecked(preset == command_var->get());
        presets->addButton(radio);
        QObject::connect(radio, &QRadioButton::toggled, command_var, [this, preset](bool on) {
            if (on)
                command_var->set(preset);
        });
        QObject::connect(command_var, &TextValue::changed, radio,
                         [radio, preset](const QString& value) { radio->setChecked(value == preset); });
        command_row->addSpacing(5);
        command_row->addWidget(radio);
        command_row->addSpacing(5);
    }
    command_row->addStretch(1);
    auto* send_btn = new QPushButton("Envoyer");
    connect_button(send_btn, "send_command", &SerialSenderApp::send_command);
    command_row->addSpacing(10);
    command_row->addWidget(send_btn);
    command_row->addSpacing(10);
    add_item(command_frame, 10, 5);

    // 3. Typed command.
    auto* custom_frame = new QFrame;
    custom_frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* custom_row = new QHBoxLayout(custom_frame);
    custom_row->setContentsMargins(0, 0, 0, 0);
    custom_row->setSpacing(0);
    auto* custom_label = new QLabel("Commande personnalisée:");
    custom_row->addWidget(custom_label);
    auto* custom_entry = new QLineEdit;
    custom_label->setBuddy(custom_entry);
    set_entry_width(custom_entry, 30);
    bind_line_edit(custom_entry, custom_command_var);
    custom_row->addSpacing(5);
    custom_row->addWidget(custom_entry);
    custom_row->addSpacing(5);
    auto* send_custom_btn = new QPushButton("Envoyer");
    connect_button(send_custom_btn, "send_custom_command", &SerialSenderApp::send_custom_command);
    // Enter presses "Envoyer", and so does nothing while it cannot be pressed.
    QObject::connect(custom_entry, &QLineEdit::returnPressed, send_custom_btn, [send_custom_btn] {
        if (send_custom_btn->isEnabled())
            send_custom_btn->click();
    });
    new HistoryKeys(
        custom_entry, lifetime_,
        [this] { run_handler("recall_older_command", [this] { recall_older_command(); }); },
        [this] { run_handler("recall_newer_command", [this] { recall_newer_command(); }); });
    custom_row->addWidget(send_custom_btn);
    custom_row->addStretch(1);
    add_item(custom_frame, 10, 2);

    // 4. Firmware programming.
    auto* flash_frame = labelled_frame("Programmation Arduino 33 IoT");
    auto* flash_row = new QHBoxLayout(flash_frame);
    flash_row->setContentsMargins(10, 10, 10, 10);
    flash_row->setSpacing(0);
    auto* bin_label = new QLabel("Fichier .bin :");
    flash_row->addWidget(bin_label);
    auto* bin_entry = new QLineEdit;
    bin_label->setBuddy(bin_entry);
    set_entry_width(bin_entry, 40);
    bind_line_edit(bin_entry, bin_file_var);
    flash_row->addSpacing(5);
    flash_row->addWidget(bin_entry);
    flash_row->addSpacing(5);
    auto* browse_btn = new QPushButton("Parcourir...");
    connect_button(browse_btn, "browse_bin_file", &SerialSenderApp::browse_bin_file);
    flash_row->addWidget(browse_btn);
    flash_row->addStretch(1);
    auto* program_btn = new QPushButton("Programmer");
    program_btn_ = program_btn;
    connect_button(program_btn, "program_arduino", &SerialSenderApp::program_arduino);
    flash_row->addSpacing(5);
    flash_row->addWidget(program_btn);
    flash_row->addSpacing(5);
    add_item(flash_frame, 10, 5);

    // 5. Response log and the monitoring button; the only item that grows.
    auto* log_frame = new QGroupBox("Réponses série");
    auto* log_column = new QVBoxLayout(log_frame);
    log_column->setContentsMargins(10, 10, 10, 10);
    log_column->setSpacing(0);
    log_model = std::make_shared<LogModel>();
    text_area = new LogView(log_model);
    text_area->setMinimumHeight(text_area->fontMetrics().lineSpacing() * 5 + 2 * text_area->frameWidth() + 8);
    log_column->addWidget(text_area, 1);
    // The styles mark a focused button or entry but not a scroll area: a ring
    // around the log shows where the keyboard is while it has focus.
    auto* log_focus_ring = new QFocusFrame(log_frame);
    QObject::connect(qApp, &QApplication::focusChanged, log_focus_ring,
                     [log_focus_ring, log = text_area](QWidget*, QWidget* now) {
                         log_focus_ring->setWidget(now == log ? log : nullptr);
                     });
    // The find bar, directly under the log, hidden until asked for.
    auto* find_bar = new FindBar;
    find_bar->hide();
    log_column->addWidget(find_bar);
    find_in_log_ = new FindInLog(*log_model, text_area, find_bar, lifetime_);
    QObject::connect(text_area, &LogView::find_requested, lifetime_,
                     [this] { run_handler("find", [this] { find_in_log_->open(); }); });
    install_find_shortcuts();
    log_saving_ = new LogSaving(*this, lifetime_);
    // The plot follows the log from now on, so that its window shows every value.
    log_plotting_ = new LogPlotting(*this, lifetime_);
    text_area->add_menu_actions(
        {log_plotting_->show_action(), log_saving_->save_action(), log_saving_->record_action()});
    monitor_btn = new QPushButton("Démarrer surveillance");
    connect_button(monitor_btn, "toggle_monitoring", &SerialSenderApp::toggle_monitoring);
    log_column->addSpacing(5);
    log_column->addWidget(monitor_btn, 0, Qt::AlignHCenter);
    log_column->addSpacing(5);
    add_item(log_frame, 10, 5, 1);

    // 6. Status line.
    status_var = new TextValue("Prêt", root);
    // Blue that stays readable on the colour scheme in force.
    auto* status_label = new StatusLine;
    status_label->setObjectName("status_line");
    status_label->setAlignment(Qt::AlignCenter);
    // Commands, port names and error texts are shown as typed, never as markup.
    status_label->setTextFormat(Qt::PlainText);
    status_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    bind_label(status_label, status_var);
    add_item(status_label, 0, 2);
    // What the log could not do entirely as asked (a copy cut short) is said here.
    QObject::connect(text_area, &LogView::notice, lifetime_, [this](const QString& text) { status_var->set(text); });

    // 7. Quit, at the right edge; a programming run's progress to its left,
    // shown only during the run, in a row whose height it does not change.
    auto* quit_btn = new QPushButton("Quitter");
    connect_button(quit_btn, "quit_app", &SerialSenderApp::quit_app);
    progress_bar = new QProgressBar;
    progress_bar->setAccessibleName("Progression de la programmation");
    progress_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    progress_bar->setMaximumHeight(quit_btn->sizeHint().height());
    progress_bar->hide();
    programming_cancel_btn_ = new QPushButton("Annuler");
    programming_cancel_btn_->hide();
    auto* quit_row = new QHBoxLayout;
    quit_row->setContentsMargins(10, 5, 10, 5);
    quit_row->addWidget(progress_bar, 1);
    quit_row->addWidget(programming_cancel_btn_);
    // While the log is recorded to a file, its name shows here.
    quit_row->addWidget(log_saving_->record_label());
    quit_row->addStretch(0);
    quit_row->addSpacing(10);
    quit_row->addWidget(quit_btn);
    outer->addLayout(quit_row);

    // Tab visits the controls in reading order, whatever order they were made in.
    QList<QWidget*> reading_order = {port_menu, refresh_btn, baud_entry,   radios[0],       radios[1], radios[2],
                                     radios[3], send_btn,    custom_entry, send_custom_btn, bin_entry, browse_btn,
                                     program_btn, text_area, text_area->new_text_cue()};
    reading_order << find_bar->controls() << monitor_btn << programming_cancel_btn_ << quit_btn;
    for (qsizetype i = 1; i < reading_order.size(); ++i)
        QWidget::setTabOrder(reading_order[i - 1], reading_order[i]);

    for (QWidget* control : {static_cast<QWidget*>(program_btn), static_cast<QWidget*>(browse_btn),
                             static_cast<QWidget*>(port_menu), static_cast<QWidget*>(refresh_btn),
                             static_cast<QWidget*>(monitor_btn), static_cast<QWidget*>(send_btn),
                             static_cast<QWidget*>(send_custom_btn)})
        programming_locked_ << control;

    update_ports();
}

void SerialSenderApp::install_find_shortcuts()
{
    const struct {
        QKeySequence keys;
        const char* name;
        void (FindInLog::*action)();
    } shortcuts[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_F), "find", &FindInLog::open},
        {QKeySequence(Qt::Key_F3), "find_next", &FindInLog::find_next},
        {QKeySequence(Qt::SHIFT | Qt::Key_F3), "find_previous", &FindInLog::find_previous},
    };
    for (const auto& [keys, name, action] : shortcuts) {
        // Anywhere in the window, whichever control has the focus.
        auto* shortcut = new QShortcut(keys, root);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, lifetime_, [this, name, action] {
            run_handler(name, [this, action] { (find_in_log_->*action)(); });
        });
    }
}

namespace {

// Passes the window's close events to a function that says whether the window may close.
class CloseFilter : public QObject {
public:
    CloseFilter(QObject* parent, std::function<bool()> may_close) : QObject(parent), may_close_(std::move(may_close)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Close || may_close_())
            return false;
        event->ignore();
        return true;
    }

private:
    std::function<bool()> may_close_;
};

}  // namespace

void SerialSenderApp::install_close_as_quit()
{
    // quit_app closes the window itself once it may; when the close comes
    // from the title bar, that close is already the one under way.
    root->installEventFilter(new CloseFilter(lifetime_, [this] {
        if (!quitting_)
            run_handler("quit_app", [this] { quit_app(); });
        return quitting_;
    }));
}

void SerialSenderApp::lock_controls_for_programming(bool locked)
{
    for (const QPointer<QWidget>& control : programming_locked_)
        if (control)
            control->setEnabled(!locked);
}

void SerialSenderApp::arm_queue_timer()
{
    QTimer::singleShot(100, lifetime_, [this] { run_handler("process_queue", [this] { process_queue(); }); });
}
