// The process runner, waited for (run_process) or beside the event loop
// (ProcessJob): every way a run ends, output handed over as it comes, and the
// program started from a terminal: the tool runs in the terminal's
// foreground, so reading its standard input (ours) or writing to the
// terminal under `stty tostop` does not stop it, nor does the program's own
// writing to the terminal meanwhile stop the program, the terminal comes
// back to the program after the run, and a time-out still ends the tool's
// whole family.
//
// The program under a terminal is this test program in a mode of its own,
// started by forkpty: it leads a session whose controlling terminal is the
// pseudo-terminal, in the terminal's foreground, as when an operator starts
// it from a shell.

#include "flashing/process_runner.h"
#include "support/patience.h"
#include "support/stand_in_tools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace stand_in;

namespace {

const char* const terminal_mode = "--run-under-terminal";
// What the operator types at the terminal while the tool runs.
const QByteArray typed_line = "bonjour\n";

QByteArray end_name(ProcessRun::End end)
{
    switch (end) {
    case ProcessRun::End::Exited: return "Exited";
    case ProcessRun::End::Signalled: return "Signalled";
    case ProcessRun::End::TimedOut: return "TimedOut";
    case ProcessRun::End::NoSuchFile: return "NoSuchFile";
    case ProcessRun::End::StartFailed: return "StartFailed";
    }
    return "?";
}

QByteArray foreground_owner()
{
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground == ::getpgrp() ? "ours" : "group " + QByteArray::number(foreground);
}

// The mode run under the terminal: `result_file limit_ms how runner command...`,
// `how` being "tostop" (the terminal stops background writers), "background"
// (another group holds the terminal's foreground, as when a shell runs the
// program with "&") or "-"; `runner` "wait" (run_process) or "job" (a
// ProcessJob, the program writing to the terminal while the tool runs, as
// the window may). Writes to `result_file` who had the terminal before and
// after the run, the run's end, exit code and standard output, one a line,
// output last.
int run_under_terminal(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QString result_file = QString::fromLocal8Bit(argv[2]);
    const std::chrono::milliseconds limit(QByteArray(argv[3]).toInt());
    const QByteArray how = argv[4];
    if (how == "tostop") {
        termios settings{};
        ::tcgetattr(STDIN_FILENO, &settings);
        settings.c_lflag |= TOSTOP;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    }
    pid_t foreground_job = 0;
    if (how == "background") {
        foreground_job = ::fork();
        if (foreground_job == 0) {
            ::setpgid(0, 0);
            ::pause();
            ::_exit(0);
        }
        ::setpgid(foreground_job, foreground_job);
        ::tcsetpgrp(STDIN_FILENO, foreground_job);
    }
    const auto end_job = qScopeGuard([&] {
        if (foreground_job > 0)
            ::kill(foreground_job, SIGKILL);
    });
    const QByteArray runner = argv[5];
    QStringList command;
    for (int i = 6; i < argc; ++i)
        command << QString::fromLocal8Bit(argv[i]);

    const QByteArray before = foreground_owner();
    ProcessRun run;
    if (runner == "job") {
        bool ended = false;
        const std::unique_ptr<ProcessJob> job =
            start_process(command, limit, ErrorChannel::Captured, [&](const ProcessRun& whole) {
                run = whole;
                ended = true;
            });
        const char said[] = "pendant la programmation\n";
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, said, sizeof said - 1);
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        run = run_process(command, limit);
    }
    const QByteArray after = foreground_owner();

    QFile out(result_file);
    if (!out.open(QIODevice::WriteOnly))
        return 2;
    out.write(before + "\n" + after + "\n" + end_name(run.end) + "\n" + QByteArray::number(run.exit_code) + "\n"
              + run.standard_output);
    return 0;
}

struct TerminalRun {
    int status = -1;          // as waitpid gives it; -1 when it did not end in time
    QByteArray terminal;      // what the terminal showed
};

// Runs this program's terminal mode as a session of its own on a new
// pseudo-terminal, types `typed_line` at it, and waits for its end.
TerminalRun start_under_terminal(const QStringList& arguments)
{
    std::vector<std::string> strings{QCoreApplication::applicationFilePath().toStdString(), terminal_mode};
    for (const QString& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    TerminalRun run;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0)
        qFatal("forkpty: %s", std::strerror(errno));
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto close_master = qScopeGuard([&] { ::close(master); });
    // Queued by the line discipline until someone in the foreground reads it.
    [[maybe_unused]] const ssize_t typed = ::write(master, typed_line.constData(), typed_line.size());

    const QDeadlineTimer deadline(120'000);
    for (;;) {
        pollfd terminal{master, POLLIN, 0};
        if (::poll(&terminal, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0)
                run.terminal.append(buffer, got);
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            run.status = status;
            return run;
        }
        if (deadline.hasExpired()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return run;
        }
    }
}

struct Outcome {
    QString foreground_before;
    QString foreground_after;
    QString end;
    int exit_code = -1;
    QString output;
};

std::optional<Outcome> read_outcome(const QString& result_file)
{
    QFile in(result_file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = in.readAll().split('\n');
    if (lines.size() < 5)
        return std::nullopt;
    return Outcome{QString::fromUtf8(lines[0]), QString::fromUtf8(lines[1]), QString::fromUtf8(lines[2]),
                   lines[3].toInt(), QString::fromUtf8(lines.mid(4).join('\n'))};
}

}  // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT

private slots:
    // A tool run from a program in the terminal's foreground is not stopped
    // by the terminal, and the terminal is the program's again afterwards.
    void tool_under_a_terminal_data()
    {
        QTest::addColumn<QString>("runner");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("tostop");
        QTest::addColumn<QString>("output");

        for (const char* runner : {"wait", "job"}) {
            QTest::addRow("%s: reads a line of its standard input", runner)
                << runner << "read -r line\necho \"lu : $line\"\n" << false << "lu : bonjour\n";
            QTest::addRow("%s: writes to the terminal under stty tostop", runner)
                << runner << "echo 'sur le terminal' > /dev/tty\necho fini\n" << true << "fini\n";
            QTest::addRow("%s: reads its standard input, under stty tostop", runner)
                << runner << "read -r line\necho \"lu : $line\"\n" << true << "lu : bonjour\n";
        }
    }
    void tool_under_a_terminal()
    {
        QFETCH(QString, runner);
        QFETCH(QString, body);
        QFETCH(bool, tostop);
        QFETCH(QString, output);

        Folder tools;
        const QString result_file = tools.file("result");
        const QString tool = tools.script("tool", body);
        const TerminalRun run =
            start_under_terminal({result_file, "20000", tostop ? "tostop" : "-", runner, tool});
        QVERIFY2(run.status == 0, run.terminal.constData());
        const std::optional<Outcome> outcome = read_outcome(result_file);
        QVERIFY2(outcome, run.terminal.constData());
        // The premise: the program had the terminal's foreground.
        QCOMPARE(outcome->foreground_before, QString("ours"));
        QCOMPARE(outcome->end, QString("Exited"));
        QCOMPARE(outcome->exit_code, 0);
        QCOMPARE(outcome->output, output);
        QCOMPARE(outcome->foreground_after, QString("ours"));
        if (runner == "job")
            QVERIFY2(run.terminal.contains("pendant la programmation"), run.terminal.constData());
    }

    // Run from the background of its terminal, the program has no
    // foreground to lend: the terminal stays with the group that holds it.
    void tool_from_the_background_leaves_the_terminal_alone_data()
    {
        QTest::addColumn<QString>("runner");
        QTest::newRow("wait") << "wait";
        QTest::newRow("job") << "job";
    }
    void tool_from_the_background_leaves_the_terminal_alone()
    {
        QFETCH(QString, runner);
        Folder tools;
        const QString result_file = tools.file("result");
        const QString tool = tools.script("tool", "echo fini\n");
        const TerminalRun run = start_under_terminal({result_file, "20000", "background", runner, tool});
        QVERIFY2(run.status == 0, run.terminal.constData());
        const std::optional<Outcome> outcome = read_outcome(result_file);
        QVERIFY2(outcome, run.terminal.constData());
        QVERIFY2(outcome->foreground_before.startsWith("group "), qPrintable(outcome->foreground_before));
        QCOMPARE(outcome->end, QString("Exited"));
        QCOMPARE(outcome->output, QString("fini\n"));
        QCOMPARE(outcome->foreground_after, outcome->foreground_before);
    }

    // A tool whose own child ignores TERM and outlives the limit, under a
    // terminal: the tool reads from the terminal unhindered, and the time-out
    // still ends the whole family and gives the terminal back.
    void time_out_under_a_terminal_ends_the_family_data()
    {
        QTest::addColumn<QString>("runner");
        QTest::newRow("wait") << "wait";
        QTest::newRow("job") << "job";
    }
    void time_out_under_a_terminal_ends_the_family()
    {
        QFETCH(QString, runner);
        Folder tools;
        const QString result_file = tools.file("result");
        const QString record_file = tools.file("family");
        const QString read_file = tools.file("read");
        const QString tool = tools.script(
            "tool", "read -r line\necho \"$line\" > '" + read_file + "'\n" + stubborn_family(record_file));
        const TerminalRun run = start_under_terminal({result_file, "5000", "-", runner, tool});
        QVERIFY2(run.status == 0, run.terminal.constData());

        const std::optional<Family> family = recorded_family(record_file);
        QVERIFY2(family, "the tool was stopped before it read its line");
        // Whatever the outcome, nothing of it outlives the test.
        const auto cleanup = qScopeGuard([&] {
            ::kill(-family->group, SIGKILL);
            ::kill(family->child, SIGKILL);
        });
        const std::optional<Outcome> outcome = read_outcome(result_file);
        QVERIFY2(outcome, run.terminal.constData());
        QCOMPARE(outcome->foreground_before, QString("ours"));
        QFile read_line(read_file);
        QVERIFY(read_line.open(QIODevice::ReadOnly));
        QCOMPARE(read_line.readAll(), typed_line);
        QCOMPARE(outcome->end, QString("TimedOut"));
        QCOMPARE(outcome->foreground_after, QString("ours"));
        // Killed processes linger as zombies until init reaps them.
        QTRY_VERIFY2_WITH_TIMEOUT(live_processes_in_group(family->group).isEmpty(),
                                  qPrintable(live_processes_in_group(family->group).join(", ")), 5000);
        QCOMPARE(family->group, family->pid);
    }

    // Every way a job's run ends, as its `ended` handler tells it, never
    // from within the constructor.
    void job_ends_data()
    {
        QTest::addColumn<QString>("body");    // the tool's script; "" for no tool at all
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("limit_ms");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("error_has");

        QTest::newRow("exits with status 0") << "echo fini\n" << true << 20000 << "Exited" << 0 << "";
        QTest::newRow("exits with status 3") << "exit 3\n" << true << 20000 << "Exited" << 3 << "";
        QTest::newRow("ended by a signal") << "kill -9 $$\n" << true << 20000 << "Signalled" << -1 << "";
        QTest::newRow("past its limit") << "exec sleep 60\n" << true << 500 << "TimedOut" << -1 << "";
        QTest::newRow("no such file") << "" << true << 20000 << "NoSuchFile" << -1
                                      << "No such file or directory";
        QTest::newRow("not executable") << "exit 0\n" << false << 20000 << "StartFailed" << -1
                                        << "Permission denied";
    }
    void job_ends()
    {
        QFETCH(QString, body);
        QFETCH(bool, executable);
        QFETCH(int, limit_ms);
        QFETCH(QString, end);
        QFETCH(int, exit_code);
        QFETCH(QString, error_has);

        Folder tools;
        const QString tool = body.isEmpty() ? tools.file("absent") : tools.script("tool", body, executable);
        int ended = 0;
        ProcessRun run;
        auto job = start_process({tool}, std::chrono::milliseconds(limit_ms), ErrorChannel::Captured,
                                 [&](const ProcessRun& whole) {
                                     run = whole;
                                     ++ended;
                                 });
        QCOMPARE(ended, 0);
        QVERIFY(job->running());
        QTRY_VERIFY_WITH_TIMEOUT(ended == 1, wait_ms);
        QVERIFY(!job->running());
        QCOMPARE(end_name(run.end), end.toUtf8());
        QCOMPARE(run.exit_code, exit_code);
        QVERIFY2(run.error.contains(error_has), qPrintable(run.error));
        // Once is all.
        QTest::qWait(100);
        QCOMPARE(ended, 1);
    }

    // Output is handed over as it comes, each stream to its handler, in
    // order; the run is not over before the tool is.
    void job_hands_output_over_as_it_comes()
    {
        Folder tools;
        const QString go_on = tools.file("go-on");
        const QString tool = tools.script("tool", "printf 'un\\n'\nprintf 'erreur\\n' >&2\n"
                                                  "while [ ! -e '" + go_on + "' ]; do sleep 0.05; done\n"
                                                  "printf 'deux\\rtrois'\nexit 4\n");
        QByteArray output;
        QByteArray errors;
        QStringList calls;
        std::optional<ProcessRun> run;
        ProcessHandlers handlers;
        handlers.started = [&] { calls << "started"; };
        handlers.standard_output = [&](QByteArrayView piece) {
            output += piece;
            calls << "output";
        };
        handlers.standard_error = [&](QByteArrayView piece) { errors += piece; };
        handlers.ended = [&](const ProcessRun& whole) {
            run = whole;
            calls << "ended";
        };
        ProcessJob job({tool}, std::chrono::milliseconds(60000), ErrorChannel::Captured, handlers);
        QTRY_COMPARE_WITH_TIMEOUT(output, QByteArray("un\n"), wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(errors, QByteArray("erreur\n"), wait_ms);
        QVERIFY(job.running());
        QVERIFY(!run);

        QFile(go_on).open(QIODevice::WriteOnly);
        QTRY_VERIFY_WITH_TIMEOUT(run.has_value(), wait_ms);
        QCOMPARE(output, QByteArray("un\ndeux\rtrois"));
        QCOMPARE(end_name(run->end), QByteArray("Exited"));
        QCOMPARE(run->exit_code, 4);
        QVERIFY(run->standard_output.isEmpty());
        QCOMPARE(calls.first(), "started");
        QCOMPARE(calls.last(), "ended");
        QCOMPARE(calls.count("ended"), 1);
    }

    // start_process gathers the pieces; a forwarded standard error is not captured.
    void whole_run_of_a_job_data()
    {
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("standard error captured") << false;
        QTest::newRow("standard error forwarded") << true;
    }
    void whole_run_of_a_job()
    {
        QFETCH(bool, forwarded);
        Folder tools;
        const QString tool = tools.script("tool", "printf 'a'\nprintf 'b' >&2\nsleep 0.1\nprintf 'c'\n");
        std::optional<ProcessRun> run;
        auto job = start_process({tool}, std::chrono::milliseconds(20000),
                                 forwarded ? ErrorChannel::Forwarded : ErrorChannel::Captured,
                                 [&](const ProcessRun& whole) { run = whole; });
        QTRY_VERIFY_WITH_TIMEOUT(run.has_value(), wait_ms);
        QVERIFY(run->succeeded());
        QCOMPARE(run->standard_output, QByteArray("ac"));
        QCOMPARE(run->standard_error, forwarded ? QByteArray() : QByteArray("b"));
    }

    // Past the limit the tool's whole family is killed and reaped, and what
    // it wrote before is kept.
    void job_time_out_ends_the_family()
    {
        Folder tools;
        const QString record_file = tools.file("family");
        const QString tool = tools.script("tool", "echo 'Erase flash'\n" + stubborn_family(record_file));
        std::optional<ProcessRun> run;
        auto job = start_process({tool}, std::chrono::milliseconds(1000), ErrorChannel::Captured,
                                 [&](const ProcessRun& whole) { run = whole; });
        QTRY_VERIFY_WITH_TIMEOUT(run.has_value(), wait_ms);
        const std::optional<Family> family = recorded_family(record_file);
        QVERIFY(family);
        const auto cleanup = qScopeGuard([&] { ::kill(family->child, SIGKILL); });
        QCOMPARE(end_name(run->end), QByteArray("TimedOut"));
        QCOMPARE(run->standard_output, QByteArray("Erase flash\n"));
        QCOMPARE(family->group, family->pid);
        QVERIFY(family->group != getpgrp());
        QTRY_VERIFY2_WITH_TIMEOUT(live_processes_in_group(family->group).isEmpty(),
                                  qPrintable(live_processes_in_group(family->group).join(", ")), wait_ms);
        // Reaped by the event loop: no zombie child is left.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists("/proc/" + QString::number(family->pid)), wait_ms);
    }

    // A job given up while its tool runs (the window closing) ends the
    // tool's whole family at once, and calls no handler any more.
    void job_destroyed_ends_the_family()
    {
        Folder tools;
        const QString record_file = tools.file("family");
        const QString tool = tools.script("tool", stubborn_family(record_file));
        bool called = false;
        auto job = start_process({tool}, std::chrono::milliseconds(60000), ErrorChannel::Captured,
                                 [&](const ProcessRun&) { called = true; });
        QTRY_VERIFY_WITH_TIMEOUT(recorded_family(record_file).has_value(), wait_ms);
        const Family family = *recorded_family(record_file);
        const auto cleanup = qScopeGuard([&] { ::kill(family.child, SIGKILL); });
        job.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(live_processes_in_group(family.group).isEmpty(),
                                  qPrintable(live_processes_in_group(family.group).join(", ")), wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists("/proc/" + QString::number(family.pid)), wait_ms);
        QVERIFY(!called);
    }

    // The tool ends while something it started still holds its output: the
    // run ends with the tool and waits for no one.
    void job_ends_with_the_tool_not_its_descendants()
    {
        Folder tools;
        const QString pid_file = tools.file("pid");
        const QString tool = tools.script("tool", "sleep 60 &\necho $! > '" + pid_file + "'\necho fini\n");
        std::optional<ProcessRun> run;
        QElapsedTimer clock;
        clock.start();
        auto job = start_process({tool}, std::chrono::milliseconds(60000), ErrorChannel::Captured,
                                 [&](const ProcessRun& whole) { run = whole; });
        QTRY_VERIFY_WITH_TIMEOUT(run.has_value(), 30000);
        QFile pid(pid_file);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        ::kill(pid.readAll().trimmed().toInt(), SIGKILL);
        QVERIFY(run->succeeded());
        QCOMPARE(run->standard_output, QByteArray("fini\n"));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // A handler may give the job up, from any handler.
    void handler_destroys_the_job_data()
    {
        QTest::addColumn<QString>("in");
        QTest::newRow("started") << "started";
        QTest::newRow("output") << "output";
        QTest::newRow("ended") << "ended";
    }
    void handler_destroys_the_job()
    {
        QFETCH(QString, in);
        Folder tools;
        const QString tool = tools.script("tool", "echo un\nsleep 0.2\necho deux\n");
        std::unique_ptr<ProcessJob> job;
        QStringList calls;
        ProcessHandlers handlers;
        auto call = [&](const QString& name) {
            calls << name;
            if (name == in)
                job.reset();
        };
        handlers.started = [&] { call("started"); };
        handlers.standard_output = [&](QByteArrayView) { call("output"); };
        handlers.ended = [&](const ProcessRun&) { call("ended"); };
        job = std::make_unique<ProcessJob>(QStringList{tool}, std::chrono::milliseconds(20000),
                                           ErrorChannel::Captured, handlers);
        QTRY_VERIFY_WITH_TIMEOUT(!job, wait_ms);
        QCOMPARE(calls.last(), in);
        QTest::qWait(500);
        QCOMPARE(calls.last(), in);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 7 && std::strcmp(argv[1], terminal_mode) == 0)
        return run_under_terminal(argc, argv);
    QCoreApplication application(argc, argv);
    TestProcessRunner test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_process_runner.moc"
