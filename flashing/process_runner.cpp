// Library, no widget: run_process, over QProcess; on Unix the program's family
// is a process group of its own, lent the terminal's foreground for its run.

#include "flashing/process_runner.h"

#include <QDeadlineTimer>
#include <QProcess>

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
    ForegroundLoan() = default;
    ~ForegroundLoan()
    {
        if (!lent_ || ::tcgetpgrp(STDIN_FILENO) == ::getpgrp())
            return;
        // Outside the foreground the call would stop us with SIGTTOU, unless blocked.
        sigset_t ttou;
        sigset_t saved;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &ttou, &saved);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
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
        if (::tcsetpgrp(STDIN_FILENO, leader) != 0)
            return;
        lent_ = true;
        ::kill(-leader, SIGCONT);
    }

private:
    bool lent_ = false;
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
