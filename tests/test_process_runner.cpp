// The process runner with the program started from a terminal: the tool runs
// in the terminal's foreground, so reading its standard input (ours) or
// writing to the terminal under `stty tostop` does not stop it, the terminal
// comes back to the program after the run, and a time-out still ends the
// tool's whole family.
//
// The program under a terminal is this test program in a mode of its own,
// started by forkpty: it leads a session whose controlling terminal is the
// pseudo-terminal, in the terminal's foreground, as when an operator starts
// it from a shell.

#include "flashing/process_runner.h"
#include "support/stand_in_tools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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

// The mode run under the terminal: `result_file limit_ms how command...`,
// `how` being "tostop" (the terminal stops background writers), "background"
// (another group holds the terminal's foreground, as when a shell runs the
// program with "&") or "-". Writes to `result_file` who had the terminal
// before and after the run, the run's end, exit code and standard output, one
// a line, output last.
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
    QStringList command;
    for (int i = 5; i < argc; ++i)
        command << QString::fromLocal8Bit(argv[i]);

    const QByteArray before = foreground_owner();
    const ProcessRun run = run_process(command, limit);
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
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("tostop");
        QTest::addColumn<QString>("output");

        QTest::newRow("reads a line of its standard input")
            << "read -r line\necho \"lu : $line\"\n" << false << "lu : bonjour\n";
        QTest::newRow("writes to the terminal under stty tostop")
            << "echo 'sur le terminal' > /dev/tty\necho fini\n" << true << "fini\n";
        QTest::newRow("reads its standard input, under stty tostop")
            << "read -r line\necho \"lu : $line\"\n" << true << "lu : bonjour\n";
    }
    void tool_under_a_terminal()
    {
        QFETCH(QString, body);
        QFETCH(bool, tostop);
        QFETCH(QString, output);

        Folder tools;
        const QString result_file = tools.file("result");
        const QString tool = tools.script("tool", body);
        const TerminalRun run =
            start_under_terminal({result_file, "20000", tostop ? "tostop" : "-", tool});
        QVERIFY2(run.status == 0, run.terminal.constData());
        const std::optional<Outcome> outcome = read_outcome(result_file);
        QVERIFY2(outcome, run.terminal.constData());
        // The premise: the program had the terminal's foreground.
        QCOMPARE(outcome->foreground_before, QString("ours"));
        QCOMPARE(outcome->end, QString("Exited"));
        QCOMPARE(outcome->exit_code, 0);
        QCOMPARE(outcome->output, output);
        QCOMPARE(outcome->foreground_after, QString("ours"));
    }

    // Run from the background of its terminal, the program has no
    // foreground to lend: the terminal stays with the group that holds it.
    void tool_from_the_background_leaves_the_terminal_alone()
    {
        Folder tools;
        const QString result_file = tools.file("result");
        const QString tool = tools.script("tool", "echo fini\n");
        const TerminalRun run = start_under_terminal({result_file, "20000", "background", tool});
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
    void time_out_under_a_terminal_ends_the_family()
    {
        Folder tools;
        const QString result_file = tools.file("result");
        const QString record_file = tools.file("family");
        const QString read_file = tools.file("read");
        const QString tool = tools.script(
            "tool", "read -r line\necho \"$line\" > '" + read_file + "'\n" + stubborn_family(record_file));
        const TerminalRun run = start_under_terminal({result_file, "5000", "-", tool});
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
};

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], terminal_mode) == 0)
        return run_under_terminal(argc, argv);
    QCoreApplication application(argc, argv);
    TestProcessRunner test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_process_runner.moc"
