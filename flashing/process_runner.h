#pragma once
// Library, no widget: runs an outside program to its end from an argument list,
// without a shell, with our own working directory, environment and standard
// input, under a time limit counted from its start. Blocks the calling thread
// without running its event loop.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

enum class ErrorChannel {
    Captured,   // kept in ProcessRun::standard_error
    Forwarded,  // written to our own standard error
};

struct ProcessRun {
    enum class End {
        Exited,      // ended by itself; exit_code holds its status
        Signalled,   // ended by a signal
        TimedOut,    // ran past the limit; killed with all it started, its output dropped
        NoSuchFile,  // did not start: the system found no such file or directory
        StartFailed, // did not start for another reason (permission, format...)
    };
    End end = End::StartFailed;
    int exit_code = -1;
    QByteArray standard_output;
    QByteArray standard_error;
    // The platform's message when the program did not start.
    QString error;

    bool succeeded() const { return end == End::Exited && exit_code == 0; }
};

// A name without a directory is looked up on the search path alone.
// Output is what the program (and anything it started) wrote before it ended:
// once it has ended, what is already in the pipes is read and the pipes are
// closed, so a descendant still holding them delays nothing and what it
// writes later is lost.
// On Unix the program leads a process group of its own. When our standard
// input is a terminal whose foreground group is ours, that group is the
// program's for its run, as a shell gives it to the job it runs, and ours
// again once the run is over; so a program that reads its standard input or
// writes to the terminal is not stopped by it. Past the limit the whole group
// is killed and the program waited for at most 3 s more; one that has not
// ended by then (stuck in the kernel) is reaped later by the event loop of
// the calling thread.
ProcessRun run_process(const QStringList& command, std::chrono::milliseconds limit,
                       ErrorChannel errors = ErrorChannel::Captured);
