// One press of "Programmer" past its input checks: the tool's lookup and
// probe, the pause of monitoring, and the session's ending (monitoring
// resumed, or the selection following the board).

#include "flashing/programming_session.h"

#include "app/serial_sender_app.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Often enough that every report reaches the bar within 100 ms, seldom
// enough that a burst of them costs the window nothing.
constexpr int show_interval_ms = 50;

}  // namespace

ProgrammingSession::ProgrammingSession(SerialSenderApp& app, QString firmware, QString port)
    : QObject(app.lifetime_), app_(app), firmware_(std::move(firmware)), port_(std::move(port))
{
    show_timer_.setSingleShot(true);
    show_timer_.setInterval(show_interval_ms);
    connect(&show_timer_, &QTimer::timeout, this, [this] { guarded([this] { show_now(); }); });
    wait_limit_.setSingleShot(true);
    gone_grace_.setSingleShot(true);
}

// The job, if any, ends its tool's family as it goes; the window's
// controls may already be gone, so they are left alone. A touch under way
// is waited for: an open and a close.
ProgrammingSession::~ProgrammingSession()
{
    if (touch_thread_.joinable())
        touch_thread_.join();
}

void ProgrammingSession::start()
{
    had_focus_ = app_.program_btn_ && app_.program_btn_->hasFocus();
    app_.lock_controls_for_programming(true);
    // Disabling "Programmer" moved the keyboard on; it comes back at the end if it has not moved again.
    focus_meanwhile_ = QApplication::focusWidget();
    guarded([this] { look_up_tool(); });
}

void ProgrammingSession::abandon()
{
    job_.reset();
    finish();
}

void ProgrammingSession::guarded(const std::function<void()>& stage)
{
    bool completed = false;
    SerialSenderApp::run_handler("program_arduino", [&] {
        stage();
        completed = true;
    });
    if (!completed)
        finish();
}

void ProgrammingSession::soon(std::function<void()> stage)
{
    QTimer::singleShot(0, this, [this, stage = std::move(stage)] {
        if (!finished_)
            guarded(stage);
    });
}

// As get_bossac_path looks, with `which` run beside the event loop.
void ProgrammingSession::look_up_tool()
{
    if (const std::optional<QString> shipped = shipped_bossac(app_)) {
        probe_tool(*shipped);
        return;
    }
    // Its complaints are for the operator's terminal, not for us.
    job_ = start_process(which_bossac_command(), app_.flash_limits.which, ErrorChannel::Forwarded,
                         [this](const ProcessRun& run) {
                             guarded([&] { probe_tool(bossac_found_by_which(run).value_or(bare_bossac_name())); });
                         });
}

void ProgrammingSession::probe_tool(const QString& found)
{
    const std::optional<QString> command = bossac_to_probe(app_, found);
    if (!command) {
        finish();
        return;
    }
    job_ = start_process(bossac_probe_command(*command), app_.flash_limits.probe, ErrorChannel::Captured,
                         [this, command = *command](const ProcessRun& probe) {
                             guarded([&] {
                                 if (const std::optional<CheckedTool> tool = judge_bossac_probe(app_, command, probe))
                                     tool_checked(*tool);
                                 else
                                     finish();
                             });
                         });
}

void ProgrammingSession::tool_checked(const CheckedTool& tool)
{
    job_.reset();
    tool_ = tool;
    pause_monitoring();
}

// The touch and the tool would otherwise find the port held by the reader
// (a touch needs every handle closed), and the board's answers mixed with the
// application's text; with the port closed its name is free, and the boot
// loader may come up under it.
void ProgrammingSession::pause_monitoring()
{
    if (app_.monitoring->load() && app_.followed_board)
        board_ = app_.followed_board->board;
    paused_monitoring_ = app_.pause_monitoring();
    // Resuming looks for the board among the ports that change from now on.
    if (paused_monitoring_)
        app_.port_watcher->take_snapshot();
    // The list before anything changes: the boot loader is what is new since.
    watcher_ = std::make_unique<PortWatcher>([this] { return app_.platform.serial_ports; });
    watcher_->take_snapshot([this] {
        // A session abandoned meanwhile (Quitter) goes no further.
        if (!finished_)
            guarded([this] { list_taken(); });
    });
}

void ProgrammingSession::resume_monitoring()
{
    // Monitoring follows the board back by itself, whatever name it returns
    // under; its return leaves the outcome on the status line.
    if (paused_monitoring_) {
        app_.resume_monitoring();
        finish();
        return;
    }
    if (!left_in_bootloader_.isEmpty()) {
        // No application comes back from there: the next press programs this port as it is.
        app_.update_ports_from(watcher_->last_listed());
        app_.port_var->set(left_in_bootloader_);
        finish();
        return;
    }
    if (!ran_ || !selected_at_list_) {
        finish();
        return;
    }
    follow_board(BoardRecord{port_.toStdString(), *selected_at_list_});
}

// Without monitoring the selection follows the board as it comes back from
// the boot loader, so that it never stays on a port that has gone. The run
// is over: "Programmer" and "Quitter" go on as without one meanwhile.
void ProgrammingSession::follow_board(const BoardRecord& board)
{
    app_.progress_bar->hide();
    app_.lock_controls_for_programming(false);
    if (app_.programming_ == this)
        app_.programming_ = nullptr;
    app_.following_ = this;
    const auto select = [this](const QString& name) {
        // The watcher's latest list, just had: listing again would hold the window.
        app_.update_ports_from(watcher_->last_listed());
        if (!name.isEmpty())
            app_.port_var->set(name);
        finish();
    };
    watcher_->cancel();
    watcher_->wait_for_board(board, [this, select](const ListedPort& port) {
        const QString name = QString::fromStdString(port.name);
        guarded([&] { select(name); });
        return true;
    });
    wait_limit_.setInterval(app_.flash_limits.board_return);
    wait_limit_.disconnect();
    connect(&wait_limit_, &QTimer::timeout, this, [this, select] {
        guarded([&] {
            watcher_->cancel();
            select(QString());
        });
    });
    wait_limit_.start();
}

void ProgrammingSession::finish()
{
    if (finished_)
        return;
    finished_ = true;
    show_timer_.stop();
    wait_limit_.stop();
    gone_grace_.stop();
    job_.reset();
    if (watcher_)
        watcher_->cancel();
    disconnect(cancel_connection_);
    app_.programming_cancel_btn_->hide();
    app_.progress_bar->hide();
    app_.lock_controls_for_programming(false);
    if (had_focus_ && app_.program_btn_ && QApplication::focusWidget() == focus_meanwhile_)
        app_.program_btn_->setFocus(Qt::OtherFocusReason);
    if (app_.programming_ == this) {
        app_.programming_ = nullptr;
        // The run the quit question was about is over: the question goes.
        if (app_.asking_to_end_run_)
            app_.dialogs->dismiss_question();
    }
    if (app_.following_ == this)
        app_.following_ = nullptr;
    deleteLater();
}
