#pragma once
// Library, no widget: runs an outside program to its end from an argument list,
// without a shell, with our own working directory, environment and standard
// input, under a time limit counted from its start: run_process blocks the
// calling thread without running its event loop; a ProcessJob runs beside
// the calling thread's event loop and hands over output and end as they come.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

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

// What a ProcessJob hands over, each on the thread that started the job, from
// its event loop and never from within a call to the job; a handler may
// destroy the job, after which no handler is called.
struct ProcessHandlers {
    // The program runs; not called when it did not start.
    std::function<void()> started;
    // Each piece of its output, in the order read.
    std::function<void(QByteArrayView)> standard_output;
    // Each piece of its standard error, when captured.
    std::function<void(QByteArrayView)> standard_error;
    // Once, last. The run's standard_output and standard_error are empty:
    // their pieces went to the handlers above.
    std::function<void(const ProcessRun&)> ended;
};

// run_process without the wait: the program starts at once, with the same
// group of its own, the same loan of the terminal's foreground for its run
// (while it is lent, the terminal does not stop us for writing to it, as
// our group is then in its background), and the same time limit, past
// which its whole group is killed. A killed program that has not ended 3 s
// later is reported anyway and reaped by the event loop once it ends.
// Needs a running event loop on the calling thread.
class ProcessJob {
public:
    ProcessJob(const QStringList& command, std::chrono::milliseconds limit, ErrorChannel errors,
               ProcessHandlers handlers);
    // A program still running is killed with its whole group, the terminal
    // taken back, and the program reaped by the event loop once it ends; no
    // handler is called any more.
    ~ProcessJob();
    ProcessJob(const ProcessJob&) = delete;
    ProcessJob& operator=(const ProcessJob&) = delete;

    // Whether `ended` is still to come.
    bool running() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A ProcessJob whose whole run, output included, is handed to `ended` at its
// end, as run_process would give it (the output of a run that timed out
// included).
std::unique_ptr<ProcessJob> start_process(const QStringList& command, std::chrono::milliseconds limit,
                                          ErrorChannel errors, std::function<void(const ProcessRun&)> ended);
