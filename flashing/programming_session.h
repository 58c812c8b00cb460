#pragma once
// One press of "Programmer", from its tool check to its outcome, once the
// inputs have passed their checks. Each stage that waits for a program
// (`which`, the probe, the run) or for a port goes on in a continuation, so
// the GUI thread never waits:
//   tool lookup → probe → pause monitoring → "Mode Bootloader" box →
//   port to program → run (output and progress as they come) → outcome →
//   resume monitoring, or, without it, the selection follows the board.
// The port list is watched from the moment the box opens: the port
// programmed is one that appeared, or changed identity, since then (the
// SAMD21 boot loader has a product id of its own); if none has when OK is
// pressed, it is looked for a while longer, "Annuler" beside the progress
// bar ending the search; then the port selected is used, the board being
// perhaps in its boot loader already.
// While it is under way the controls that would disturb it are disabled.
// GUI thread only; a child of the application's lifetime object, so it goes
// with the window, its tool's family ended with it.

#include "flashing/bossac_progress.h"
#include "flashing/bossac_tool.h"
#include "flashing/process_runner.h"
#include "flashing/tool_output.h"
#include "serial_link/port_watcher.h"
#include "serial_link/same_board.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class SerialSenderApp;

class ProgrammingSession : public QObject {
public:
    ProgrammingSession(SerialSenderApp& app, QString firmware, QString port);
    ~ProgrammingSession() override;

    // The first stage; the others follow by themselves.
    void start();
    // Ends the session at once, with its tool's family and without a report.
    void abandon();

private:
    // The stages, in order.
    void look_up_tool();
    void probe_tool(const QString& command);
    void tool_checked(const CheckedTool& tool);
    void pause_monitoring();
    void ask_for_bootloader();
    void open_bootloader_box();
    void choose_port();
    // Nothing new at the first look: the search goes on for a while, with "Annuler".
    void start_search();
    void bootloader_port_found(const ListedPort& port);
    void search_over();
    void run_tool(const QString& port);
    void tool_ended(const ProcessRun& run);
    void resume_monitoring();
    void follow_board(const BoardRecord& board);
    void finish();

    // The board as known before the box opened: the one monitored, or the
    // port selected as listed then (once that list is in).
    std::optional<BoardRecord> board() const;
    // Of the ports new since the box opened, the board's boot loader: the one
    // with its serial number, else with its vendor, else the first.
    const ListedPort* likeliest_bootloader(const std::vector<ListedPort>& ports) const;
    void show_search(bool shown);

    // Runs a stage as a handler runs: a failure it does not handle is
    // reported on standard error, and ends the session.
    void guarded(const std::function<void()>& stage);

    void take_output(QByteArrayView piece, ToolOutputLines& stream);
    void read_progress(const QString& line);
    // Output and progress reach the window at most this often, however fast they come.
    void show_soon();
    void show_now();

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
    bool searching_ = false;
    // Watches the port list for the boot loader, then for the board's return.
    std::unique_ptr<PortWatcher> watcher_;
    QTimer wait_limit_;
    QMetaObject::Connection cancel_connection_;
    bool ran_ = false;
    bool finished_ = false;
};
