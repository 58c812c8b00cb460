// One press of "Programmer" past its input checks: the stages of the
// workflow, each waiting for its program without blocking the window.

#include "flashing/programming_session.h"

#include "app/serial_sender_app.h"
#include "app/shared_texts.h"
#include "flashing/bossac_command.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>

namespace {

const QString bootloader_text = QStringList{
    "⚠️ **Action requise :**",
    "",
    "1. Appuyez **2x rapidement** sur le bouton **RESET** de l'Arduino 33 IoT.",
    "2. La LED **clignote** quand le mode bootloader est actif.",
    "3. Cliquez sur **OK** une fois en mode bootloader.",
    "",
    "⚠️ Le port série peut changer. Vérifiez le bon port si nécessaire.",
}.join('\n');

const QString running_status = QStringLiteral("🔄 Programmation en cours...");
const QString output_head = QStringLiteral("Sortie bossac:\n");
const QString success_line = QStringLiteral("✅ **Programmation réussie !**\n");
const QString success_status = QStringLiteral("✅ Programmation terminée");
const QString failure_line = QStringLiteral("❌ **Échec de la programmation**\n");
const QString failure_status = QStringLiteral("❌ Erreur de programmation");
const QString timeout_line = QStringLiteral("❌ **Timeout** : La programmation a pris trop de temps.\n");
const QString timeout_status = QStringLiteral("❌ Timeout");
const QString unexpected_line = QStringLiteral("❌ **Erreur inattendue** : ");
const QString unexpected_status = QStringLiteral("❌ Erreur");

// What the progress bar says in each phase.
const QString searching_status = QStringLiteral("🔍 Recherche du port du bootloader...");
const QString searching_format = QStringLiteral("Recherche du port du bootloader...");
const QString bootloader_found_line = QStringLiteral("--- Bootloader détecté sur %1 ---\n");
const QString no_new_port_line = QStringLiteral("--- Aucun nouveau port détecté : programmation sur le port sélectionné %1 ---\n");
const QString cancelled_line = QStringLiteral("--- Programmation annulée ---\n");
const QString cancelled_status = QStringLiteral("❌ Programmation annulée");

// What the progress bar says: before bossac names a phase, in each phase
// before its first count, and once the pages are counted.
const QString connecting_format = QStringLiteral("Connexion au bootloader...");
const QString erase_format = QStringLiteral("Effacement de la mémoire flash...");
const QString write_format = QStringLiteral("Écriture...");
const QString verify_format = QStringLiteral("Vérification...");
const QString write_pages_format = QStringLiteral("Écriture : %v/%m pages");
const QString verify_pages_format = QStringLiteral("Vérification : %v/%m pages");
const QString pages_format = QStringLiteral("%v/%m pages");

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
}

// The job, if any, ends its tool's family as it goes; the window's
// controls may already be gone, so they are left alone.
ProgrammingSession::~ProgrammingSession() = default;

void ProgrammingSession::start()
{
    app_.lock_controls_for_programming(true);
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

// The tool would otherwise find the port held by the reader, and the
// board's answers mixed with the application's text; with the port closed
// its name is free, and the boot loader may come up under it.
void ProgrammingSession::pause_monitoring()
{
    if (app_.monitoring->load() && app_.followed_board)
        board_ = app_.followed_board->board;
    paused_monitoring_ = app_.pause_monitoring();
    // Resuming looks for the board among the ports that change from now on.
    if (paused_monitoring_)
        app_.port_watcher->take_snapshot();
    ask_for_bootloader();
}

std::optional<BoardRecord> ProgrammingSession::board() const
{
    if (board_)
        return board_;
    const std::string selected = port_.toStdString();
    if (watcher_)
        if (const std::optional<UsbIdentity> identity = watcher_->identity_at_snapshot(selected))
            return BoardRecord{selected, *identity};
    return std::nullopt;
}

void ProgrammingSession::ask_for_bootloader()
{
    // The box opens once the list is had: the double tap comes while it is
    // open, and the boot loader is what changed since.
    watcher_ = std::make_unique<PortWatcher>([this] { return app_.platform.serial_ports; });
    watcher_->take_snapshot([this] {
        // A session abandoned meanwhile (Quitter) opens nothing.
        if (!finished_)
            guarded([this] { open_bootloader_box(); });
    });
}

void ProgrammingSession::open_bootloader_box()
{
    if (!app_.dialogs->ask_ok_cancel(bootloader_title, bootloader_text)) {
        resume_monitoring();
        return;
    }
    choose_port();
}

void ProgrammingSession::choose_port()
{
    // From OK on, even if the port list cannot be had.
    wait_limit_.setSingleShot(true);
    wait_limit_.setInterval(app_.flash_limits.bootloader_port);
    wait_limit_.disconnect();
    connect(&wait_limit_, &QTimer::timeout, this, [this] { guarded([this] { search_over(); }); });
    wait_limit_.start();
    watcher_->wait_for_change(
        [this](const std::vector<ListedPort>& ports) {
            const ListedPort* port = likeliest_bootloader(ports);
            if (!port)
                return false;
            const ListedPort found = *port;
            guarded([&] { bootloader_port_found(found); });
            return true;
        },
        // The boot loader may still be on its way (it enumerates a moment after the double tap).
        [this] { guarded([this] { start_search(); }); });
}

void ProgrammingSession::start_search()
{
    if (searching_)
        return;
    searching_ = true;
    app_.status_var->set(searching_status);
    show_search(true);
    cancel_connection_ = connect(app_.programming_cancel_btn_, &QPushButton::clicked, this, [this] {
        guarded([this] {
            show_search(false);
            app_.append_to_text(cancelled_line);
            app_.status_var->set(cancelled_status);
            resume_monitoring();
        });
    });
}

const ListedPort* ProgrammingSession::likeliest_bootloader(const std::vector<ListedPort>& ports) const
{
    if (ports.empty())
        return nullptr;
    const std::optional<BoardRecord> board = this->board();
    if (board && !board->identity.serial_number.empty())
        for (const ListedPort& port : ports)
            if (port.identity.serial_number == board->identity.serial_number)
                return &port;
    if (board && board->identity.vendor_id)
        for (const ListedPort& port : ports)
            if (port.identity.vendor_id == board->identity.vendor_id)
                return &port;
    return &ports.front();
}

void ProgrammingSession::show_search(bool shown)
{
    if (!shown) {
        wait_limit_.stop();
        watcher_->cancel();
        disconnect(cancel_connection_);
        app_.programming_cancel_btn_->hide();
        return;
    }
    QProgressBar* bar = app_.progress_bar;
    bar->setRange(0, 0);
    bar->setFormat(searching_format);
    bar->show();
    app_.programming_cancel_btn_->show();
}

void ProgrammingSession::bootloader_port_found(const ListedPort& port)
{
    show_search(false);
    const QString name = QString::fromStdString(port.name);
    app_.append_to_text(bootloader_found_line.arg(name));
    run_tool(name);
}

// Nothing appeared: the board may be in its boot loader already, on the port selected.
void ProgrammingSession::search_over()
{
    show_search(false);
    app_.append_to_text(no_new_port_line.arg(port_));
    run_tool(port_);
}

void ProgrammingSession::run_tool(const QString& port)
{
    ran_ = true;
    app_.append_to_text("--- Programmation de " + QFileInfo(firmware_).fileName() + " sur " + port + " ---\n");
    app_.status_var->set(running_status);
    const QStringList command = programming_command(tool_->command, firmware_, port, tool_->version);
    app_.append_to_text("Commande : " + command_for_log(command) + "\n");

    QProgressBar* bar = app_.progress_bar;
    bar->setRange(0, 0);
    bar->setFormat(connecting_format);
    bar->show();

    ProcessHandlers handlers;
    handlers.started = [this] { guarded([this] { app_.append_to_text(output_head); }); };
    handlers.standard_output = [this](QByteArrayView piece) {
        guarded([&] { take_output(piece, standard_output_); });
    };
    handlers.standard_error = [this](QByteArrayView piece) {
        guarded([&] { take_output(piece, standard_error_); });
    };
    handlers.ended = [this](const ProcessRun& run) { guarded([&] { tool_ended(run); }); };
    job_ = std::make_unique<ProcessJob>(command, app_.flash_limits.programming, ErrorChannel::Captured,
                                        std::move(handlers));
}

void ProgrammingSession::take_output(QByteArrayView piece, ToolOutputLines& stream)
{
    const QString lines = stream.take(piece);
    // From the first bytes that do not decode on, the stream is not shown; the outcome says why.
    if (stream.failed())
        return;
    if (!lines.isEmpty()) {
        unshown_ += lines;
        for (const QStringView line : QStringView(lines).chopped(1).split(u'\n'))
            read_progress(line.toString());
    }
    // bossac's bar is ended by the next redraw; its latest report is read before that.
    read_progress(stream.pending());
    show_soon();
}

void ProgrammingSession::read_progress(const QString& line)
{
    const BossacProgress progress = read_bossac_progress(line);
    if (progress.phase && progress.phase != phase_) {
        phase_ = progress.phase;
        pages_.reset();
    }
    if (progress.pages)
        pages_ = progress.pages;
}

void ProgrammingSession::show_soon()
{
    if (!show_timer_.isActive())
        show_timer_.start();
}

void ProgrammingSession::show_now()
{
    show_timer_.stop();
    if (!unshown_.isEmpty()) {
        app_.append_to_text(unshown_);
        unshown_.clear();
    }
    QProgressBar* bar = app_.progress_bar;
    if (!pages_) {
        bar->setRange(0, 0);
        if (!phase_)
            bar->setFormat(connecting_format);
        else if (*phase_ == BossacPhase::Erase)
            bar->setFormat(erase_format);
        else
            bar->setFormat(*phase_ == BossacPhase::Write ? write_format : verify_format);
        return;
    }
    if (phase_ == BossacPhase::Write)
        bar->setFormat(write_pages_format);
    else if (phase_ == BossacPhase::Verify)
        bar->setFormat(verify_pages_format);
    else
        bar->setFormat(pages_format);
    bar->setRange(0, pages_->total);
    bar->setValue(pages_->done);
}

void ProgrammingSession::tool_ended(const ProcessRun& run)
{
    job_.reset();
    if (run.end == ProcessRun::End::NoSuchFile || run.end == ProcessRun::End::StartFailed) {
        app_.append_to_text(unexpected_line + run.error + "\n");
        app_.status_var->set(unexpected_status);
        resume_monitoring();
        return;
    }
    // What is left of the last lines: standard output's, then standard error's.
    for (ToolOutputLines* stream : {&standard_output_, &standard_error_}) {
        const QString rest = stream->finish();
        if (!stream->failed())
            unshown_ += rest;
    }
    unshown_ += '\n';
    show_now();

    if (run.end == ProcessRun::End::TimedOut) {
        app_.append_to_text(timeout_line);
        app_.status_var->set(timeout_status);
    } else if (standard_output_.failed()) {
        app_.append_to_text(unexpected_line + "bossac standard output does not decode in the system encoding\n");
        app_.status_var->set(unexpected_status);
    } else if (standard_error_.failed()) {
        app_.append_to_text(unexpected_line + "bossac standard error does not decode in the system encoding\n");
        app_.status_var->set(unexpected_status);
    } else if (run.succeeded()) {
        app_.append_to_text(success_line);
        app_.status_var->set(success_status);
    } else {
        app_.append_to_text(failure_line);
        app_.status_var->set(failure_status);
    }
    resume_monitoring();
}

void ProgrammingSession::resume_monitoring()
{
    // Monitoring follows the board back by itself, whatever name it returns under.
    if (paused_monitoring_) {
        // The run's outcome stays on the status line until the board is read again.
        const QString outcome = app_.status_var->get();
        app_.resume_monitoring();
        if (ran_)
            app_.status_var->set(outcome);
        finish();
        return;
    }
    const std::optional<BoardRecord> board = this->board();
    if (!ran_ || !board) {
        finish();
        return;
    }
    follow_board(*board);
}

// Without monitoring the selection follows the board as it comes back from
// the boot loader, so that it never stays on a port that has gone.
void ProgrammingSession::follow_board(const BoardRecord& board)
{
    app_.progress_bar->hide();
    app_.lock_controls_for_programming(false);
    const auto select = [this](const QString& name) {
        // The watcher's latest list, just had: listing again would hold the window.
        app_.update_ports_from(watcher_->last_listed());
        if (!name.isEmpty())
            app_.port_var->set(name);
        finish();
    };
    watcher_->wait_for_board(board, [this, select](const ListedPort& port) {
        const QString name = QString::fromStdString(port.name);
        guarded([&] { select(name); });
        return true;
    });
    wait_limit_.setSingleShot(true);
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
    job_.reset();
    if (watcher_)
        watcher_->cancel();
    disconnect(cancel_connection_);
    app_.programming_cancel_btn_->hide();
    app_.progress_bar->hide();
    app_.lock_controls_for_programming(false);
    if (app_.programming_ == this)
        app_.programming_ = nullptr;
    deleteLater();
}
