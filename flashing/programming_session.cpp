// One press of "Programmer" past its input checks: the stages of the
// workflow, each waiting for its program without blocking the window.

#include "flashing/programming_session.h"

#include "app/serial_sender_app.h"
#include "app/shared_texts.h"
#include "flashing/bossac_command.h"

#include <QFileInfo>
#include <QProgressBar>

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

// Monitoring goes on during a run for now: the next stage follows at once.
void ProgrammingSession::pause_monitoring()
{
    ask_for_bootloader();
}

void ProgrammingSession::ask_for_bootloader()
{
    if (!app_.dialogs->ask_ok_cancel(bootloader_title, bootloader_text)) {
        resume_monitoring();
        return;
    }
    choose_port();
}

// The port taken before the checks is the one programmed for now.
void ProgrammingSession::choose_port()
{
    run_tool(port_);
}

void ProgrammingSession::run_tool(const QString& port)
{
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
    bar->setRange(0, pages_->total);
    bar->setValue(pages_->done);
    if (phase_ == BossacPhase::Write)
        bar->setFormat(write_pages_format);
    else if (phase_ == BossacPhase::Verify)
        bar->setFormat(verify_pages_format);
    else
        bar->setFormat(pages_format);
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

// Monitoring was not paused: nothing to resume yet.
void ProgrammingSession::resume_monitoring()
{
    finish();
}

void ProgrammingSession::finish()
{
    if (finished_)
        return;
    finished_ = true;
    show_timer_.stop();
    job_.reset();
    app_.progress_bar->hide();
    app_.lock_controls_for_programming(false);
    if (app_.programming_ == this)
        app_.programming_ = nullptr;
    deleteLater();
}
