// Library, no widget: run_process and ProcessJob, over QProcess; on Unix the
// program's family is a process group of its own, lent the terminal's
// foreground for its run.

#include "flashing/process_runner.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>

#ifdef Q_OS_UNIX
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// QProcess tells start failures apart only by their message, which ends with
// the system's own text for the error code.
bool is_no_such_file(const QString& message)
{
#ifdef Q_OS_WIN
    const int file_not_found = 2;  // ERROR_FILE_NOT_FOUND
    const int path_not_found = 3;  // ERROR_PATH_NOT_FOUND
    return message.contains(qt_error_string(file_not_found)) || message.contains(qt_error_string(path_not_found));
#else
    return message.contains(qt_error_string(ENOENT));
#endif
}

// How long a killed program may take to end before we go on without it.
constexpr int kill_wait_ms = 3000;

int remaining_ms(const QDeadlineTimer& deadline)
{
    // waitFor... take -1 as "no limit"; an expired deadline must still mean "now".
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

// Ends the program and whatever it started: a wrapper script's own children
// would otherwise go on writing to the board and holding its port.
void kill_everything(QProcess& process)
{
    // The program first: killed before its exec it starts nothing more.
    process.kill();
#ifdef Q_OS_UNIX
    // Its group outlives it while any member lives; gone, this does nothing.
    if (const qint64 group = process.processId(); group > 0)
        ::kill(-pid_t(group), SIGKILL);
#endif
}

#ifdef Q_OS_UNIX
// The program's group of its own keeps it out of the terminal's foreground,
// where reading its standard input (ours), or writing to the terminal under
// `stty tostop`, would stop it until its limit. So, as a shell's job control
// does, while our group holds the foreground of the terminal on our standard
// input, the program's group is lent it for the run, and we take it back
// however the run ends.
class ForegroundLoan {
public:
    // `writes_meanwhile`: we go on running during the loan, from our
    // terminal's background, and may write to the terminal (a report on
    // standard error, the port list on standard output); under `stty tostop`
    // that would stop us until someone brought us back, so the stop signal
    // is ignored for the length of the loan, which lets such writes through.
    explicit ForegroundLoan(bool writes_meanwhile = false) : writes_meanwhile_(writes_meanwhile) {}
    ~ForegroundLoan() { take_back(); }

    void take_back()
    {
        if (!lent_)
            return;
        lent_ = false;
        if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) {
            // Outside the foreground the call would stop us with SIGTTOU, unless blocked.
            sigset_t ttou;
            sigset_t saved;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            pthread_sigmask(SIG_BLOCK, &ttou, &saved);
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        }
        if (writes_meanwhile_)
            ::sigaction(SIGTTOU, &saved_ttou_action_, nullptr);
    }
    ForegroundLoan(const ForegroundLoan&) = delete;
    ForegroundLoan& operator=(const ForegroundLoan&) = delete;

    // Lends the foreground to the group led by `leader`, started a moment
    // ago. Done by us rather than by the child before its exec, where Qt's
    // vfork-like start allows little; so the program may already have been
    // stopped by the terminal, and is woken.
    void lend_to(pid_t leader)
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp())
            return;
        // As a shell does: the group exists whichever of parent and child gets there first.
        ::setpgid(leader, leader);
        if (writes_meanwhile_) {
            struct sigaction ignore{};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGTTOU, &ignore, &saved_ttou_action_);
        }
        if (::tcsetpgrp(STDIN_FILENO, leader) != 0) {
            if (writes_meanwhile_)
                ::sigaction(SIGTTOU, &saved_ttou_action_, nullptr);
            return;
        }
        lent_ = true;
        ::kill(-leader, SIGCONT);
    }

private:
    bool writes_meanwhile_;
    bool lent_ = false;
    struct sigaction saved_ttou_action_{};
};
#endif

// A program that outlived even the kill (stuck in uninterruptible I/O) is
// left to the event loop, which reaps it and deletes its QProcess once it
// ends; deleting it now would wait up to 30 s more in its destructor.
void let_it_end_later(std::unique_ptr<QProcess> process)
{
    QProcess* const orphan = process.release();
    QObject::connect(orphan, &QProcess::finished, orphan, &QObject::deleteLater);
    QObject::connect(orphan, &QProcess::errorOccurred, orphan, [orphan](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            orphan->deleteLater();
    });
}

}  // namespace

ProcessRun run_process(const QStringList& command, std::chrono::milliseconds limit, ErrorChannel errors)
{
    ProcessRun run;
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.value(0));
    process->setArguments(command.mid(1));
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setProcessChannelMode(errors == ErrorChannel::Forwarded ? QProcess::ForwardedErrorChannel
                                                                     : QProcess::SeparateChannels);
#ifdef Q_OS_UNIX
    // A group of its own, led by the program, so that a time-out can end
    // everything it started.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    ForegroundLoan terminal;
#endif

    const QDeadlineTimer deadline(limit);
    process->start();
#ifdef Q_OS_UNIX
    if (const qint64 leader = process->processId(); leader > 0)
        terminal.lend_to(pid_t(leader));
#endif
    // Both pipes are read into QProcess's buffers while it waits, so a chatty
    // program never blocks on a full pipe.
    const bool started = process->waitForStarted(remaining_ms(deadline));
    if (!started && process->error() == QProcess::FailedToStart) {
        run.error = process->errorString();
        run.end = is_no_such_file(run.error) ? ProcessRun::End::NoSuchFile : ProcessRun::End::StartFailed;
        return run;
    }
    if (!started || !process->waitForFinished(remaining_ms(deadline))) {
        if (process->state() != QProcess::NotRunning) {
            kill_everything(*process);
            if (!process->waitForFinished(kill_wait_ms))
                let_it_end_later(std::move(process));
            run.end = ProcessRun::End::TimedOut;
            return run;
        }
    }

    run.standard_output = process->readAllStandardOutput();
    run.standard_error = process->readAllStandardError();
    if (process->exitStatus() == QProcess::CrashExit) {
        run.end = ProcessRun::End::Signalled;
    } else {
        run.end = ProcessRun::End::Exited;
        run.exit_code = process->exitCode();
    }
    return run;
}

// Everything of a job, kept at one address for the connections to use.
struct ProcessJob::State {
    ProcessHandlers handlers;
    // Receives the handlers' calls, posted so that none runs within a call
    // of ours or of QProcess; `gone` drops those still queued when the job
    // goes, and the receiver itself goes later, as a handler may have
    // destroyed the job from within one of them.
    QObject* calls = new QObject;
    std::shared_ptr<bool> gone = std::make_shared<bool>(false);
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QTimer limit;
    QTimer kill_wait;
#ifdef Q_OS_UNIX
    ForegroundLoan terminal{true};
#endif
    bool timed_out = false;
    bool ended = false;

    ~State()
    {
        *gone = true;
        limit.stop();
        kill_wait.stop();
        if (process && process->state() != QProcess::NotRunning) {
            kill_everything(*process);
            leave_process();
        }
#ifdef Q_OS_UNIX
        terminal.take_back();
#endif
        calls->deleteLater();
    }

    void post(std::function<void()> call)
    {
        QMetaObject::invokeMethod(
            calls,
            [gone = gone, call = std::move(call)] {
                if (!*gone)
                    call();
            },
            Qt::QueuedConnection);
    }

    // The program is the event loop's to reap from now on.
    void leave_process()
    {
        QObject::disconnect(process.get(), nullptr, calls, nullptr);
        let_it_end_later(std::move(process));
    }

    void end(ProcessRun run)
    {
        ended = true;
        limit.stop();
        kill_wait.stop();
#ifdef Q_OS_UNIX
        terminal.take_back();
#endif
        // Taken out first: the handler may destroy the job, and this with it.
        post([this, run = std::move(run)] {
            const std::function<void(const ProcessRun&)> handler = std::move(handlers.ended);
            if (handler)
                handler(run);
        });
    }

    void on_finished(int exit_code, QProcess::ExitStatus status)
    {
        if (ended)
            return;
        ProcessRun run;
        if (timed_out) {
            run.end = ProcessRun::End::TimedOut;
        } else if (status == QProcess::CrashExit) {
            run.end = ProcessRun::End::Signalled;
        } else {
            run.end = ProcessRun::End::Exited;
            run.exit_code = exit_code;
        }
        end(std::move(run));
    }

    void on_start_failure()
    {
        if (ended)
            return;
        ProcessRun run;
        run.error = process->errorString();
        run.end = is_no_such_file(run.error) ? ProcessRun::End::NoSuchFile : ProcessRun::End::StartFailed;
        end(std::move(run));
    }

    void on_limit()
    {
        if (ended || process->state() == QProcess::NotRunning)
            return;
        timed_out = true;
        kill_everything(*process);
        kill_wait.start(kill_wait_ms);
    }

    // Killed and still not ended: stuck in the kernel; reported without it.
    void on_kill_wait()
    {
        if (ended)
            return;
        leave_process();
        ProcessRun run;
        run.end = ProcessRun::End::TimedOut;
        end(std::move(run));
    }
};

ProcessJob::ProcessJob(const QStringList& command, std::chrono::milliseconds limit, ErrorChannel errors,
                       ProcessHandlers handlers)
    : state_(std::make_unique<State>())
{
    State& state = *state_;
    state.handlers = std::move(handlers);
    QProcess& process = *state.process;
    process.setProgram(command.value(0));
    process.setArguments(command.mid(1));
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(errors == ErrorChannel::Forwarded ? QProcess::ForwardedErrorChannel
                                                                    : QProcess::SeparateChannels);
#ifdef Q_OS_UNIX
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif

    QObject::connect(&process, &QProcess::started, state.calls, [&state] {
        state.post([&state] {
            // A copy: the handler may destroy the job.
            if (const std::function<void()> handler = state.handlers.started)
                handler();
        });
    });
    QObject::connect(&process, &QProcess::readyReadStandardOutput, state.calls, [&state] {
        state.post([&state, piece = state.process->readAllStandardOutput()] {
            if (const std::function<void(QByteArrayView)> handler = state.handlers.standard_output)
                handler(piece);
        });
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, state.calls, [&state] {
        state.post([&state, piece = state.process->readAllStandardError()] {
            if (const std::function<void(QByteArrayView)> handler = state.handlers.standard_error)
                handler(piece);
        });
    });
    QObject::connect(&process, &QProcess::finished, state.calls,
                     [&state](int exit_code, QProcess::ExitStatus status) { state.on_finished(exit_code, status); });
    QObject::connect(&process, &QProcess::errorOccurred, state.calls, [&state](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            state.on_start_failure();
    });
    state.limit.setSingleShot(true);
    state.limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&state.limit, &QTimer::timeout, state.calls, [&state] { state.on_limit(); });
    state.kill_wait.setSingleShot(true);
    QObject::connect(&state.kill_wait, &QTimer::timeout, state.calls, [&state] { state.on_kill_wait(); });

    state.limit.start(limit);
    process.start();
#ifdef Q_OS_UNIX
    if (const qint64 leader = process.processId(); leader > 0 && !state.ended)
        state.terminal.lend_to(pid_t(leader));
#endif
}

ProcessJob::~ProcessJob() = default;

bool ProcessJob::running() const
{
    return !state_->ended;
}

std::unique_ptr<ProcessJob> start_process(const QStringList& command, std::chrono::milliseconds limit,
                                          ErrorChannel errors, std::function<void(const ProcessRun&)> ended)
{
    auto output = std::make_shared<ProcessRun>();
    ProcessHandlers handlers;
    handlers.standard_output = [output](QByteArrayView piece) { output->standard_output += piece; };
    handlers.standard_error = [output](QByteArrayView piece) { output->standard_error += piece; };
    handlers.ended = [output, ended = std::move(ended)](const ProcessRun& run) {
        ProcessRun whole = run;
        whole.standard_output = std::move(output->standard_output);
        whole.standard_error = std::move(output->standard_error);
        ended(whole);
    };
    return std::make_unique<ProcessJob>(command, limit, errors, std::move(handlers));
}
