#pragma once
// One press of "Programmer", from its tool check to its outcome, once the
// inputs have passed their checks. Each stage that waits for a program
// (`which`, the probe, the run) or for a port goes on in a continuation, so
// the GUI thread never waits:
//   tool lookup → probe → pause monitoring → port list → the boot loader:
//     already there (the port, or the board monitored, is in its boot loader);
//     or the 1200-bps touch, and the boot loader looked for on the board's USB
//     path (bootloader_port.h); or, when the touch is not for this port, fails
//     or has no answer within its limit, the "Mode Bootloader" box and the
//     same look, then the port selected;
//   → run (output and progress as they come; ended at once if the port goes)
//   → outcome, kept on the status line → resume monitoring, or, without it,
//     the selection follows the board (the session is then no run any more).
// While it is under way the controls that would disturb it are disabled.
// GUI thread only; a child of the application's lifetime object, so it goes
// with the window, its tool's family ended with it.
//
// Its stages live in three files: programming_session.cpp (tool, pause,
// ending), bootloader_entry.cpp (finding the boot loader), programming_run.cpp
// (the run and its outcome).

#include "flashing/bossac_progress.h"
#include "flashing/bossac_tool.h"
#include "flashing/process_runner.h"
#include "flashing/tool_output.h"
#include "serial_link/port_watcher.h"
#include "serial_link/same_board.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class SerialSenderApp;
class QWidget;

class ProgrammingSession : public QObject {
public:
    ProgrammingSession(SerialSenderApp& app, QString firmware, QString port);
    ~ProgrammingSession() override;

    // The first stage; the others follow by themselves.
    void start();
    // Ends the session at once, with its tool's family and without a report.
    void abandon();

private:
    struct Touch;

    // The tool (programming_session.cpp).
    void look_up_tool();
    void probe_tool(const QString& command);
    void tool_checked(const CheckedTool& tool);
    void pause_monitoring();

    // The boot loader (bootloader_entry.cpp).
    void list_taken();
    void touch(const QString& port);
    void touch_done(const std::optional<std::string>& error);
    void open_bootloader_box();
    // Looks for the boot loader among the ports new since the list; `none`
    // once `limit` has passed with nothing, and nothing still settling.
    void look_for_bootloader(std::chrono::milliseconds limit, std::function<void()> none);
    void bootloader_found(const QString& port);
    void no_bootloader_after_box();
    void cancelled();
    void show_search(bool shown);

    // The run (programming_run.cpp).
    void run_tool(const QString& port);
    void watch_programmed_port();
    void board_gone();
    void take_output(QByteArrayView piece, ToolOutputLines& stream, bool errors);
    void read_progress(const QString& line);
    // Output and progress reach the window at most this often, however fast they come.
    void show_soon();
    void show_now();
    // What is left of the output, into the log.
    void flush_output();
    void tool_ended(const ProcessRun& run);
    void report(const QString& line, const QString& status);

    // The ending (programming_session.cpp).
    void resume_monitoring();
    void follow_board(const BoardRecord& board);
    void finish();

    // Runs a stage as a handler runs: a failure it does not handle is
    // reported on standard error, and ends the session.
    void guarded(const std::function<void()>& stage);
    // Runs a stage from the event loop, after what calls it has returned.
    void soon(std::function<void()> stage);

    SerialSenderApp& app_;
    const QString firmware_;
    const QString port_;
    std::optional<CheckedTool> tool_;
    std::unique_ptr<ProcessJob> job_;
    ToolOutputLines standard_output_;
    ToolOutputLines standard_error_;
    // Whole lines of output not yet in the log.
    QString unshown_;
    std::optional<BossacPhase> phase_;
    std::optional<BossacPages> pages_;
    QTimer show_timer_;
    // Monitoring was paused for the run, to be resumed after it.
    bool paused_monitoring_ = false;
    // The board monitored when the run began.
    std::optional<BoardRecord> board_;
    // The port selected as listed before anything changed; none when it was not listed.
    std::optional<UsbIdentity> selected_at_list_;
    // The board as known then: the one monitored, else the port selected.
    UsbIdentity board_identity_;
    // Watches the port list for the boot loader, then the port programmed, then the board's return.
    std::unique_ptr<PortWatcher> watcher_;
    // The touch's result, shared with its thread, which the session joins.
    std::shared_ptr<Touch> touch_;
    std::thread touch_thread_;
    bool searching_ = false;
    bool limit_passed_ = false;
    bool settling_ = false;
    QTimer wait_limit_;
    QMetaObject::Connection cancel_connection_;

    // The run.
    QString programmed_port_;
    bool ran_ = false;
    // bossac has said how its verification went: a port that goes now is its reset.
    bool verified_ = false;
    // The port programmed was seen listed during the run (a port never listed cannot be seen to go).
    bool programmed_port_listed_ = false;
    // It is a boot loader, as found and as the looks during the run saw it (false once gone).
    bool programmed_port_is_bootloader_ = false;
    QTimer gone_grace_;
    QString last_error_line_;
    QString verify_failed_line_;
    // The board stays in its boot loader after the run, on this port.
    QString left_in_bootloader_;

    // "Programmer" had the keyboard when pressed, and where it went meanwhile.
    bool had_focus_ = false;
    QPointer<QWidget> focus_meanwhile_;
    bool finished_ = false;
};
