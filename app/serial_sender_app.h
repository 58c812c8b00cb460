#pragma once
// The one application object: it owns the window's controls, the state, and
// every operation. The operations live in the folder of their subsystem:
//   app/          constructor, create_widgets, append_to_text, process_queue,
//                 save_log
//   serial_link/  get_port_names, update_ports, toggle_monitoring,
//                 check_serial_permissions, read_serial, quit_app,
//                 await_board, pause_monitoring, resume_monitoring,
//                 send_command, send_custom_command,
//                 recall_older_command, recall_newer_command
//   flashing/     get_bossac_path, browse_bin_file, program_arduino

#include "app/dialogs.h"
#include "app/log_store/line_times.h"
#include "app/log_save/log_file.h"
#include "app/message_queue.h"
#include "app/platform.h"
#include "app/text_value.h"
#include "flashing/flash_limits.h"
#include "serial_link/command_history.h"
#include "serial_link/connection_slot.h"
#include "serial_link/live_port_list.h"
#include "serial_link/port_choice.h"
#include "serial_link/port_watcher.h"
#include "serial_link/reader_thread.h"
#include "serial_link/same_board.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class FindInLog;
class LogModel;
class LogPlotting;
class LogSaving;
class LogView;
class ProgrammingSession;
class WindowSettings;
class QComboBox;
class QObject;
class QProgressBar;
class QPushButton;
class QWidget;

class SerialSenderApp {
public:
    explicit SerialSenderApp(QWidget* root, Platform platform = Platform::production(),
                             std::shared_ptr<Dialogs> dialogs = nullptr);
    ~SerialSenderApp();
    SerialSenderApp(const SerialSenderApp&) = delete;
    SerialSenderApp& operator=(const SerialSenderApp&) = delete;

    // Fields, in the order the constructor sets them.
    QWidget* root;
    std::shared_ptr<ConnectionSlot> serial_conn;
    std::shared_ptr<std::atomic<bool>> monitoring;
    std::shared_ptr<ReaderThread> thread;
    std::shared_ptr<MessageQueue> queue;
    TextValue* command_var;
    TextValue* port_var;
    TextValue* baudrate_var;
    TextValue* custom_command_var;
    CommandHistory command_history;
    TextValue* bin_file_var;
    QComboBox* port_menu = nullptr;
    // The log's text, which text_area shows and the search reads.
    std::shared_ptr<LogModel> log_model;
    LogView* text_area = nullptr;
    QPushButton* monitor_btn = nullptr;
    TextValue* status_var = nullptr;
    // The phase and pages of a programming run, beside "Quitter"; hidden between runs.
    QProgressBar* progress_bar = nullptr;

    // Seams and limits; production values unless a test replaces them.
    Platform platform;
    std::shared_ptr<Dialogs> dialogs;
    FlashLimits flash_limits;
    // Where saving and recording the log write.
    LogFileOpener log_files;

    // The board monitoring follows through unplugs and resets: the one of the
    // last start, known by its identity, and its baud rate.
    struct FollowedBoard {
        BoardRecord board;
        std::int64_t baud_rate = 0;
    };
    std::optional<FollowedBoard> followed_board;
    // Set by the reader of the last start when it ended on a failed read.
    std::shared_ptr<std::atomic<bool>> reader_failed;
    std::unique_ptr<PortWatcher> port_watcher;
    // The port list as last listed (all ports, before the menu's filter), and
    // the board the menu keeps selected as it changes.
    std::vector<ListedPort> listed_ports;
    PortChoice port_choice;
    // Lists the ports again at each hot-plug notice; set once the window is built.
    std::unique_ptr<LivePortList> live_ports;
    // Monitoring was paused for a job that needs the port, and not resumed yet.
    bool monitoring_paused = false;

    void create_widgets();

    // Response log and message queue. The lines that `text` starts take
    // `time` (the board's text: when the reader read it), else the time now.
    void append_to_text(const QString& text);
    void append_to_text(const QString& text, LineTime time);
    void process_queue();
    // "Enregistrer le journal…" and "Continuer l'enregistrement" (log_saving.h).
    void save_log();
    LogSaving* log_saving() const { return log_saving_; }
    // The window "Courbes" and the data behind it (log_plotting.h).
    LogPlotting* log_plotting() const { return log_plotting_; }

    // Ports.
    QStringList get_port_names();
    void update_ports();
    // As update_ports, with a list the port watcher has just had (listing
    // again would keep the window some 15 ms); without one, lists.
    void update_ports_from(const std::optional<std::vector<ListedPort>>& listed);
    // A list had after a hot-plug notice: the menu follows it, keeping the
    // chosen board selected (or finding it under another name), and prints it
    // when its ports changed.
    void follow_ports(const std::vector<ListedPort>& listed);
    // Selects the board kept from the last run when it is listed, and keeps
    // it as the choice to select when it comes.
    void select_kept_board(const BoardRecord& board);

    // Monitoring.
    void toggle_monitoring();
    bool check_serial_permissions(const QString& port);
    // Body of the reader thread. It takes the shared state, not the object,
    // because it may outlive the window.
    static void read_serial(std::shared_ptr<std::atomic<bool>> monitoring,
                            std::shared_ptr<SerialConnection> conn,
                            std::shared_ptr<MessageQueue> queue);
    void quit_app();
    // Starts the reader on a connection just opened, with a failure flag of its own.
    void start_reader(std::shared_ptr<SerialConnection> conn);
    // Clears the flag, gives the reader its time to end, puts what it read
    // into the log (its last line ended), closes the port, ends any wait for
    // the board: what a stop, a quit and a pause share.
    void end_reader_and_close();

    // Monitoring through unplugs and resets (serial_link/reconnection.cpp).
    // After a read failure: closes the port at once and waits for the same
    // board to come back, under any name; then reopens it and goes on.
    void await_board();
    // For a job that needs the port (programming): ends the reader and closes
    // the port, keeping the board and its baud rate, with a log line. False,
    // and nothing done, when monitoring is not on.
    bool pause_monitoring();
    // After a pause: waits for the same board, whatever name it comes back
    // under, and reopens it at the same baud rate with a log line. False, and
    // nothing done, when monitoring was not paused.
    bool resume_monitoring();
    // Monitoring is on but its board is not there: the port is closed and
    // the port list is watched.
    bool awaiting_board() const;

    // Sending.
    void send_command();
    void send_custom_command();
    // Up and Down in the typed command's entry.
    void recall_older_command();
    void recall_newer_command();

    // Programming.
    QString get_bossac_path();
    void browse_bin_file();
    void program_arduino();
    // Whether a press of "Programmer" is still under way, from its tool
    // check to its outcome; the window goes on meanwhile.
    bool programming_under_way() const;
    // "Quitter" and the window's close button during a programming run:
    // asks (No by default; the run's end closes the question). False when
    // the run goes on, or ended while the question was open.
    bool may_end_programming_to_quit();
    // Then ends the session, the tool's family with it, and one that only
    // follows the board back.
    void end_programming_to_quit();

    // Runs a handler called by a control or a timer: a failure that the
    // operation does not handle ends the handler, is reported on standard
    // error, and leaves the window usable.
    static void run_handler(const char* name, const std::function<void()>& handler);

private:
    friend class ProgrammingSession;

    void arm_queue_timer();
    // The window's close button acts as "Quitter".
    void install_close_as_quit();
    // The controls that would disturb a programming run, disabled while it is on.
    void lock_controls_for_programming(bool locked);
    // Reopens the board found by the port watcher; false when it cannot be opened yet.
    bool reopen_board(const ListedPort& port);
    // Waits for the followed board, saying meanwhile whether it sits in its boot loader.
    void wait_for_followed_board();
    // Monitoring's own word on the status line, unless a held outcome is still shown there.
    void show_monitoring_state(const QString& text);
    QStringList port_names_in(const std::vector<ListedPort>& listed) const;
    enum class PortSelection { first, kept };
    // Fills the port menu and prints the list, selecting its first entry or
    // keeping the chosen board.
    void show_ports(const std::vector<ListedPort>& listed, PortSelection selection, bool print = true);
    // port_var changed: a port chosen (by the operator, a refresh or the program).
    void port_selected(const QString& port);
    // Ctrl+F, F3 and Shift+F3, the window's only shortcuts.
    void install_find_shortcuts();

    // Find in the log: the bar under the log and the search behind it.
    FindInLog* find_in_log_ = nullptr;
    // Saving the log to a file, and recording what follows.
    LogSaving* log_saving_ = nullptr;
    // The board's values plotted, and the window "Courbes".
    LogPlotting* log_plotting_ = nullptr;

    QList<QPointer<QWidget>> programming_locked_;
    // Beside the progress bar while the boot loader's port is looked for.
    QPushButton* programming_cancel_btn_ = nullptr;
    // The press of "Programmer" under way, if any; a child of lifetime_.
    QPointer<ProgrammingSession> programming_;
    // The settings kept between runs, restored at start and written at each change.
    WindowSettings* window_settings_ = nullptr;
    // While the port list moves the selection by itself.
    bool moving_selection_ = false;
    // A session whose run is over, its selection still following the board
    // back (no run any more: "Programmer" and "Quitter" go on as without one).
    QPointer<ProgrammingSession> following_;
    // A programming outcome the status line keeps while it still shows it:
    // monitoring coming back does not cover it.
    QString held_status_;
    // The quit question about a run is open: the run's end closes it.
    bool asking_to_end_run_ = false;
    // "Programmer" itself, which gets the focus back after a session that had it.
    QPointer<QPushButton> program_btn_;
    // Set by quit_app once the window may close.
    bool quitting_ = false;

    // Context of every connection and timer into this object: a child of the
    // window, deleted with whichever of the two goes first.
    QPointer<QObject> lifetime_;
};
