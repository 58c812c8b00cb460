#include "flashing/process_runner.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <cerrno>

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

int remaining_ms(const QDeadlineTimer& deadline)
{
    // waitFor... take -1 as "no limit"; an expired deadline must still mean "now".
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

}  // namespace

ProcessRun run_process(const QStringList& command, std::chrono::milliseconds limit, ErrorChannel errors)
{
    ProcessRun run;
    QProcess process;
    process.setProgram(command.value(0));
    process.setArguments(command.mid(1));
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(errors == ErrorChannel::Forwarded ? QProcess::ForwardedErrorChannel
                                                                    : QProcess::SeparateChannels);

    const QDeadlineTimer deadline(limit);
    process.start();
    // Both pipes are read into QProcess's buffers while it waits, so a chatty
    // program never blocks on a full pipe.
    const bool started = process.waitForStarted(remaining_ms(deadline));
    if (!started && process.error() == QProcess::FailedToStart) {
        run.error = process.errorString();
        run.end = is_no_such_file(run.error) ? ProcessRun::End::NoSuchFile : ProcessRun::End::StartFailed;
        return run;
    }
    if (!started || !process.waitForFinished(remaining_ms(deadline))) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
            run.end = ProcessRun::End::TimedOut;
            return run;
        }
    }

    run.standard_output = process.readAllStandardOutput();
    run.standard_error = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) {
        run.end = ProcessRun::End::Signalled;
    } else {
        run.end = ProcessRun::End::Exited;
        run.exit_code = process.exitCode();
    }
    return run;
}
