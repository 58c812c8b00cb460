// A programming session's run: bossac on the port found, its output and
// progress shown as they come, the port watched meanwhile (a board unplugged
// ends the run at once), and the outcome, which stays on the status line.

#include "flashing/programming_session.h"

#include "app/serial_sender_app.h"
#include "flashing/bossac_command.h"
#include "flashing/programming_texts.h"

#include <QFileInfo>
#include <QProgressBar>

using namespace programming_texts;

namespace {

// bossac's word on its verification, after which only its reset is left.
const QString verify_successful = QStringLiteral("Verify successful");
const QString verify_failed = QStringLiteral("Verify failed");

// How long bossac may take to end by itself once its port has gone.
constexpr std::chrono::milliseconds gone_grace{1000};

}  // namespace

void ProgrammingSession::run_tool(const QString& port)
{
    ran_ = true;
    programmed_port_ = port;
    app_.append_to_text("--- Programmation de " + QFileInfo(firmware_).fileName() + " sur " + port + " ---\n");
    app_.status_var->set(running_status);
    app_.held_status_.clear();
    const QStringList command = programming_command(tool_->command, firmware_, port, tool_->version);
    app_.append_to_text("Commande : " + command_for_log(command) + "\n");

    QProgressBar* bar = app_.progress_bar;
    bar->setRange(0, 0);
    bar->setFormat(connecting_format);
    bar->show();

    ProcessHandlers handlers;
    handlers.started = [this] { guarded([this] { app_.append_to_text(output_head); }); };
    handlers.standard_output = [this](QByteArrayView piece) {
        guarded([&] { take_output(piece, standard_output_, false); });
    };
    handlers.standard_error = [this](QByteArrayView piece) {
        guarded([&] { take_output(piece, standard_error_, true); });
    };
    handlers.ended = [this](const ProcessRun& run) { guarded([&] { tool_ended(run); }); };
    job_ = std::make_unique<ProcessJob>(command, app_.flash_limits.programming, ErrorChannel::Captured,
                                        std::move(handlers));
    watch_programmed_port();
}

// bossac does not notice a board that goes (it reads the hung-up port
// forever): the port list does.
void ProgrammingSession::watch_programmed_port()
{
    gone_grace_.setInterval(gone_grace);
    gone_grace_.disconnect();
    connect(&gone_grace_, &QTimer::timeout, this, [this] { guarded([this] { board_gone(); }); });
    const std::string name = programmed_port_.toStdString();
    watcher_->look_since_snapshot([this, name](const std::vector<PortSighting>& ports) {
        for (const PortSighting& sighting : ports)
            if (sighting.port.name == name) {
                programmed_port_listed_ = true;
                // Bare, it is what it was judged to be when found.
                if (!sighting.port.identity.empty())
                    programmed_port_is_bootloader_ = is_bootloader_identity(sighting.port.identity);
                return false;
            }
        // A port the platform does not list (a pseudo-terminal, a name typed
        // by hand) cannot be seen to go.
        if (!programmed_port_listed_)
            return false;
        programmed_port_is_bootloader_ = false;
        // After its verification the port going is bossac's reset; otherwise
        // bossac has a moment to end by itself before it is ended.
        if (!verified_)
            gone_grace_.start();
        return true;
    });
}

void ProgrammingSession::board_gone()
{
    if (!job_)
        return;
    job_.reset();
    flush_output();
    app_.append_to_text(unplugged_line);
    report(QString(), failure_status);
    resume_monitoring();
}

void ProgrammingSession::take_output(QByteArrayView piece, ToolOutputLines& stream, bool errors)
{
    const QString lines = stream.take(piece);
    // From the first bytes that do not decode on, the stream is not shown; the outcome says why.
    if (stream.failed())
        return;
    if (!lines.isEmpty()) {
        unshown_ += lines;
        for (const QStringView line : QStringView(lines).chopped(1).split(u'\n')) {
            const QString text = line.toString();
            if (errors && !text.trimmed().isEmpty())
                last_error_line_ = text.trimmed();
            if (!errors && (text.startsWith(verify_successful) || text.startsWith(verify_failed))) {
                verified_ = true;
                if (text.startsWith(verify_failed))
                    verify_failed_line_ = text.trimmed();
            }
            read_progress(text);
        }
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

void ProgrammingSession::flush_output()
{
    // What is left of the last lines: standard output's, then standard error's.
    for (ToolOutputLines* stream : {&standard_output_, &standard_error_}) {
        const QString rest = stream->finish();
        if (stream->failed())
            continue;
        unshown_ += rest;
        if (stream == &standard_error_ && !rest.trimmed().isEmpty())
            last_error_line_ = rest.trimmed();
    }
    unshown_ += '\n';
    show_now();
}

void ProgrammingSession::tool_ended(const ProcessRun& run)
{
    job_.reset();
    gone_grace_.stop();
    watcher_->cancel();
    if (run.end == ProcessRun::End::NoSuchFile || run.end == ProcessRun::End::StartFailed) {
        report(unexpected_line + run.error + "\n", unexpected_status);
        resume_monitoring();
        return;
    }
    flush_output();
    if (run.end == ProcessRun::End::TimedOut) {
        report(timeout_line, timeout_status);
    } else if (standard_output_.failed()) {
        report(unexpected_line + "bossac standard output does not decode in the system encoding\n", unexpected_status);
    } else if (standard_error_.failed()) {
        report(unexpected_line + "bossac standard error does not decode in the system encoding\n", unexpected_status);
    } else if (run.succeeded()) {
        report(success_line, success_status);
    } else {
        const QString reason = !last_error_line_.isEmpty() ? last_error_line_ : verify_failed_line_;
        // Listed as a boot loader at the last look, it stays one: nothing was written that would run.
        if (programmed_port_is_bootloader_)
            left_in_bootloader_ = programmed_port_;
        report(failure_line + (reason.isEmpty() ? QString() : reason_line.arg(reason)),
               left_in_bootloader_.isEmpty() ? failure_status : failure_in_bootloader_status.arg(programmed_port_));
    }
    resume_monitoring();
}

void ProgrammingSession::report(const QString& line, const QString& status)
{
    if (!line.isEmpty())
        app_.append_to_text(line);
    app_.status_var->set(status);
    // It stays in sight: monitoring coming back does not cover it.
    app_.held_status_ = status;
}
