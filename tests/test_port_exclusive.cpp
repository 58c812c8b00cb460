// One program on a port: the port is opened exclusively, a second open of it
// fails with EBUSY; the permission probe lets a busy port through to the
// open, whose box names who holds the port when /proc shows it; and a
// program that already had the port open when ours opened it (root is not
// held off by the exclusive open) is named once in the log.
//
// Root ignores an exclusive open, and CI runs as root: the sides that must be
// held off run as children that have dropped root (to nobody). The window's
// side is this program again, started with --window-side PORT.

#include "serial_link/serial_connection.h"
#include "support/board_simulator.h"
#include "support/test_window.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace {

constexpr uid_t nobody = 65534;
// Another user without a name, whose processes nobody's cannot see into.
constexpr uid_t stranger = 65533;
constexpr int wait_ms = 20000;
// Before the boxes the window's side prints.
const QString boxes_mark = QStringLiteral("--- boxes ---\n");

bool is_root()
{
    return ::geteuid() == 0;
}

// Runs in the child between fork and exec: drops root for `uid`, when root.
void drop_root_to(uid_t uid)
{
    if (!is_root())
        return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(126);
}

// A child, dropped to `uid`, that tries to open `port`: the errno of the open, 0 when it opened.
int open_from_child(const std::string& port, uid_t uid)
{
    const pid_t child = ::fork();
    if (child == 0) {
        drop_root_to(uid);
        const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd < 0 ? errno : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another program that holds the port open (python3), exclusively or not, as `uid`.
class Holder {
public:
    Holder(const std::string& port, bool exclusive, uid_t uid)
    {
        process_.setChildProcessModifier([uid] { drop_root_to(uid); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString script = QString("import fcntl, os, sys, termios\n"
                                       "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                                       "if sys.argv[2] == '1': fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                                       "print('held', flush=True)\n"
                                       "sys.stdin.read()\n");
        // The system's: a dropped child may not reach one under root's home (pyenv).
        process_.start("/usr/bin/python3", {"-c", script, QString::fromStdString(port), exclusive ? "1" : "0"});
    }
    ~Holder()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(wait_ms))
            process_.kill();
        process_.waitForFinished(wait_ms);
    }
    bool holding()
    {
        while (!process_.readAllStandardOutput().contains("held"))
            if (!process_.waitForReadyRead(wait_ms)) {
                qWarning() << "holder:" << process_.errorString() << process_.exitCode();
                return false;
            }
        return true;
    }
    qint64 pid() const { return process_.processId(); }
    // Its name as /proc has it.
    QString name() const
    {
        QFile comm(QString("/proc/%1/comm").arg(pid()));
        return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
    }

private:
    QProcess process_;
};

// The window's side, in a child dropped to `uid`: the boxes a start of monitoring shows.
QString start_from_child(const std::string& port, uid_t uid)
{
    // A copy that the dropped child may run: a clone under root's home is
    // out of its reach.
    QTemporaryDir place;
    const QString program = place.filePath("window-side");
    if (!place.isValid() || !QFile::copy(QCoreApplication::applicationFilePath(), program)
        || !QFile::setPermissions(place.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ExeGroup | QFile::ExeOther))
        return "no copy of the program in " + place.path();
    QProcess window;
    window.setChildProcessModifier([uid] { drop_root_to(uid); });
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(program, {"--window-side", QString::fromStdString(port)});
    if (!window.waitForFinished(60000))
        return "no end: " + window.errorString();
    // The window prints its port list first.
    return QString::fromUtf8(window.readAllStandardOutput()).section(boxes_mark, 1);
}

// A port everyone may open: the children run as other users.
void open_to_all(const Pty& line)
{
    QVERIFY(::chmod(line.path().c_str(), 0666) == 0);
}

}  // namespace

class TestPortExclusive : public QObject {
    Q_OBJECT

private slots:
    void a_second_open_fails_while_ours_holds_the_port()
    {
        Pty line;
        open_to_all(line);
        {
            std::shared_ptr<SerialConnection> ours = SerialConnection::open(line.path(), 115200);
            QCOMPARE(open_from_child(line.path(), nobody), EBUSY);
            // Our own open again fails the same way when not root.
            if (!is_root())
                QVERIFY_THROWS_EXCEPTION(PortBusyError, SerialConnection::open(line.path(), 115200));
            ours->close();
        }
        // Closed, the port is free again: programming (bossac) opens it so.
        QCOMPARE(open_from_child(line.path(), nobody), 0);
    }

    void busy_box_names_the_holder_data()
    {
        QTest::addColumn<uid_t>("window_uid");
        QTest::addColumn<bool>("visible");
        QTest::newRow("a process of the same user") << nobody << true;
        QTest::newRow("another user's process") << stranger << false;
    }
    void busy_box_names_the_holder()
    {
        QFETCH(uid_t, window_uid);
        QFETCH(bool, visible);
        if (!visible && !is_root())
            QSKIP("only root can run the two sides as two other users");
        Pty line;
        open_to_all(line);
        Holder holder(line.path(), true, nobody);
        QVERIFY(holder.holding());
        const QString port = QString::fromStdString(line.path());
        const QString held_by =
            visible ? QString("(utilisé par %1, pid %2)").arg(holder.name()).arg(holder.pid()) : "(utilisé par un autre programme)";
        QVERIFY(!holder.name().isEmpty() || !visible);
        // One box: the probe let the busy port through, the open names who holds it.
        QCOMPARE(start_from_child(line.path(), window_uid),
                 "error|Erreur|Impossible d'ouvrir le port " + port + " :\nDevice or resource busy " + held_by + "\n");
    }

    void log_names_a_program_that_already_has_the_port_open()
    {
        BoardSimulator board;
        FakePlatform fake;
        fake.ports = {QString::fromStdString(board.usb_alias())};
        TestWindow window(fake);
        SerialSenderApp& app = window.app();
        const QString port = QString::fromStdString(board.usb_alias());
        app.port_var->set(port);
        const QString warning_start = "⚠️ Le port " + port + " est aussi ouvert par ";
        {
            Holder holder(board.usb_alias(), false, ::geteuid());
            QVERIFY(holder.holding());
            window.click("Démarrer surveillance");
            QVERIFY2(window.dialogs().shown.isEmpty(), qPrintable(window.dialogs().shown.value(0).text));
            const QString expected = warning_start + QString("%1, pid %2 : une partie de ce qu'envoie la carte peut "
                                                             "lui parvenir et manquer ici.\n")
                                                         .arg(holder.name())
                                                         .arg(holder.pid());
            QVERIFY2(window.log().contains(expected), qPrintable(window.log()));
            QCOMPARE(window.log().count(warning_start), 1);
            window.click("Arrêter surveillance");
        }
        // Alone on the port, nothing to say.
        window.click("Démarrer surveillance");
        QTRY_COMPARE_WITH_TIMEOUT(window.log().count("--- Surveillance démarrée"), 2, wait_ms);
        QCOMPARE(window.log().count(warning_start), 1);
        window.click("Arrêter surveillance");
    }
};

namespace {

int window_side(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString port = QString::fromLocal8Bit(argv[2]);
    FakePlatform fake;
    fake.ports = {port};
    TestWindow window(fake);
    window.app().port_var->set(port);
    window.click("Démarrer surveillance");
    std::cout << boxes_mark.toStdString();
    for (const ShownBox& box : window.dialogs().shown)
        std::cout << (box.kind + "|" + box.title + "|" + box.text).toStdString() << std::endl;
    if (window.app().monitoring->load())
        window.click("Arrêter surveillance");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--window-side")
        return window_side(argc, argv);
    QApplication application(argc, argv);
    TestPortExclusive test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_port_exclusive.moc"
