/*
 * Checks a simulated boot loader at three depths: bytes fed straight into the protocol object, raw
 * commands sent over the board's pty, and the real bossac programming the board. PortClient is the
 * host end for the raw tests, while run_bossac starts the tool and gathers its outcome, after
 * which the board's flash is compared with the image and the boot loader bytes. These calls block
 * the test thread, so the board has to answer without help from it. Tests that start bossac are
 * skipped when it is not on PATH.
 */
#include "bootloader_simulator.h"
#include "patient_bossac.h"
#include "support/log_end.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Has to stay equal to the literal 0x2000 in bossac_arguments and in the Z command rows, which do
// not follow this constant.
constexpr std::uint32_t application_start = BootloaderProtocol::bootloader_size;
constexpr int bossac_limit_ms = 300'000; // a loaded 2-core machine, 248 KB verified page by page

// The host side of the pty for tests that speak the protocol themselves.
class PortClient {
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of started programs. A failed open leaves -1 here and the cause in errno,
    // which callers print.
    explicit PortClient(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~PortClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }
    // A partial write counts as failure, and so does the error a hung-up port gives, which the
    // vanish_after_answer test relies on.
    bool send(const QByteArray& bytes) { return write(fd_, bytes.constData(), bytes.size()) == bytes.size(); }

    // Reads exactly `count` bytes unless the limit passes first.
    QByteArray receive(int count, int limit_ms = 10'000)
    {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < count && !timer.hasExpired(limit_ms)) {
            pollfd fd{fd_, POLLIN, 0};
            // A timeout or an interrupted wait goes back to the loop condition, which decides
            // whether to go on.
            if (poll(&fd, 1, static_cast<int>(limit_ms - timer.elapsed())) <= 0)
                continue;
            char buffer[4096];
            // Asks for no more than is still missing, so later bytes stay in the port for the next
            // call: with 2 of 16 received, at most 14 are read.
            const ssize_t n = read(fd_, buffer, std::min<qsizetype>(sizeof buffer, count - got.size()));
            // End of file or an error, as after a hang-up, ends the wait early.
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        // May be shorter than `count`; callers compare the whole array, so a short answer fails
        // and shows what did arrive.
        return got;
    }
    // Lent out for polling; the client still closes it.
    int fd() const { return fd_; }

private:
    int fd_;
};

QByteArray random_image(int size)
{
    // Needs no initial value, as the loop below overwrites each byte.
    QByteArray image(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size)); // same image every run
    for (char& byte : image)
        byte = static_cast<char>(generator.bounded(256));
    return image;
}

// Copies a piece of the flash. The range is not checked: start + size must lie within the flash.
QByteArray flash_range(const BootloaderSimulator& board, std::uint32_t start, std::uint32_t size)
{
    // Held in a local so that the pointer taken from it stays valid until the bytes are copied.
    const auto flash = board.flash();
    return QByteArray(reinterpret_cast<const char*>(flash.data()) + start, size);
}

// The reference that flash from 0 to application_start is compared with. QByteArray equality
// includes the length, so the image must be exactly application_start bytes long.
QByteArray bootloader_bytes()
{
    const auto image = BootloaderProtocol::bootloader_image();
    return QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
}

// What a bossac run left behind. The exit fields mean something only when `finished` is true;
// otherwise they describe a killed process or one that did not start.
struct BossacRun {
    bool finished = false;
    int exit_code = -1;
    QProcess::ExitStatus exit_status = QProcess::CrashExit;
    QString output;
    qint64 elapsed_ms = 0;
    bool saw_board = false;  // bossac opened the port with bossac_answer_wait loaded
};

// Runs bossac to its end or to the time limit, and returns the outcome without judging it: the
// callers decide whether failure was expected.
BossacRun run_bossac(const QString& bossac, const QStringList& arguments)
{
    // Created before the process starts and asked for its report only after the process has ended.
    PatientBossac patient;
    QProcess process;
    // Puts error messages into the same text as normal output, so the checks on `output` find a
    // message whichever stream carried it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(bossac, arguments);
    BossacRun run;
    run.finished = process.waitForFinished(bossac_limit_ms);
    run.elapsed_ms = timer.elapsed();
    // Also reached when the program could not be started. The second wait collects the killed
    // process, so that its exit values and remaining output can be read; `finished` stays false to
    // mark the run.
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exit_code = process.exitCode();
    run.exit_status = process.exitStatus();
    run.output = QString::fromLocal8Bit(process.readAll());
    // Comes before report() and saw_board(), which are read from the same object afterwards.
    patient.take_report();
    qInfo("%s", qPrintable(patient.report()));
    run.saw_board = patient.saw_board();
    return run;
}

// Returns an empty path when the file cannot be opened or is written short. The file is closed,
// and so flushed, on return, before bossac reads it. The directory must outlive the bossac run,
// because its destructor deletes the file.
QString write_image_file(const QTemporaryDir& dir, const QByteArray& image)
{
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return {};
    return path;
}

// Builds a command line that writes, verifies and then resets the board. The image is the
// positional argument: it follows -b, which takes a value only when attached to it.
QStringList bossac_arguments(const BootloaderSimulator& board, const QString& image_path, bool with_offset,
                             bool chip_erase = true)
{
    QStringList arguments{QStringLiteral("-i"), QStringLiteral("-d"), QStringLiteral("-U")};
    if (chip_erase)
        arguments << QStringLiteral("-e");
    arguments << QStringLiteral("-w") << QStringLiteral("-v");
    // Without an offset, writing begins at address 0, in the boot loader; the protection test
    // leaves it out for that reason.
    if (with_offset)
        arguments << QStringLiteral("--offset=0x2000");
    arguments << QStringLiteral("-b") << image_path << QStringLiteral("-R")
              << QStringLiteral("--port=%1").arg(QString::fromStdString(board.port_path()));
    return arguments;
}

} // namespace

class TestBootloaderSimulator : public QObject {
    Q_OBJECT

private:
    // Stays empty when bossac is not installed, which the tests that need it take as the sign to
    // skip.
    QString bossac_;

private slots:
    // Qt Test calls this once before the first test, so the path is known by the time a test reads
    // it.
    void initTestCase()
    {
        bossac_ = QStandardPaths::findExecutable(QStringLiteral("bossac"));
    }

    void crc16_xmodem_matches_reference_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("crc");
        // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits. The initial
        // value is zero, so no input gives zero.
        QTest::newRow("catalogue check string") << QByteArray("123456789") << 0x31C3;
        QTest::newRow("nothing") << QByteArray() << 0x0000;
    }
    void crc16_xmodem_matches_reference()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, crc);
        QCOMPARE(int(crc16_xmodem(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size())), crc);
    }

    // Each case is sent in one write, ending with N# whose two-byte answer must
    // follow the checksum directly: a longer or shorter Z answer shows up.
    void z_command_answers_checksum_data()
    {
        QTest::addColumn<QByteArray>("commands");
        QTest::addColumn<int>("crc");
        const auto boot = BootloaderProtocol::bootloader_image();
        // The length matches the 0x100 in the erased row's Z command; erased flash reads as 0xFF.
        const std::vector<std::uint8_t> erased_row(256, 0xFF);
        // The payload is all hex digits: parsed as commands it would be lost.
        QTest::newRow("payload and commands in one write")
            << QByteArray("N#S20004034,00000009#123456789Z20004034,00000009#") << 0x31C3;
        QTest::newRow("boot loader area")
            << QByteArray("N#Z00000000,00002000#") << int(crc16_xmodem(boot.data(), boot.size()));
        QTest::newRow("erased application row")
            << QByteArray("N#Z00002000,00000100#") << int(crc16_xmodem(erased_row.data(), erased_row.size()));
        // The expected reply is the same as for the other rows, so the leading bytes and their #
        // must draw no answer of their own.
        QTest::newRow("after auto-baud bytes")
            << QByteArray("\x80\x80#N#S20000000,00000009#123456789Z20000000,00000009#") << 0x31C3;
    }
    void z_command_answers_checksum()
    {
        QFETCH(QByteArray, commands);
        QFETCH(int, crc);
        BootloaderSimulator board;
        PortClient port(board.port_path());
        QVERIFY2(port.is_open(), strerror(errno));
        QVERIFY(port.send(commands + "N#"));
        // The answer to the first N#, then the checksum as eight upper-case hex digits, then the
        // answer to the last N#. For 0x31C3 the middle part is Z000031C3# and a line end, 1 + 8 +
        // 1 + 2 = 12 bytes.
        const QByteArray expected = "\n\r" + QStringLiteral("Z%1#\n\r").arg(crc, 8, 16, QChar('0')).toUpper().toLatin1()
                                    + "\n\r";
        QCOMPARE(expected.size(), 2 + 12 + 2);
        QCOMPARE(port.receive(expected.size()), expected);
    }

    // `used` is how many bytes feed() must report as consumed: 2 for N#, 19 for the S command with
    // its #, then the payload bytes up to the limit, so 26 for a limit of 5. The N# at the end of
    // each input would add a second line end to the replies if feeding went on too far.
    void feed_stops_at_vanish_point_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("payload_limit");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<int>("used");
        QTest::addColumn<QByteArray>("replies");
        QTest::newRow("inside a payload")
            << QByteArray("N#S20000000,00000009#123456789N#") << 5 << QString() << 2 + 19 + 5 << QByteArray("\n\r");
        QTest::newRow("at a payload's last byte")
            << QByteArray("N#S20000000,00000009#123456789N#") << 9 << QString() << 2 + 19 + 9 << QByteArray("\n\r");
        // The command is consumed whole, 12 bytes with its #, but the replies hold only the answer
        // to N#.
        QTest::newRow("at a command, unanswered")
            << QByteArray("N#Y20004034,0#N#") << 0 << QStringLiteral("Y") << 2 + 12 << QByteArray("\n\r");
    }
    void feed_stops_at_vanish_point()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, payload_limit);
        QFETCH(QString, letter);
        QFETCH(int, used);
        QFETCH(QByteArray, replies);
        BootloaderProtocol protocol;
        // A limit of 0 and an empty letter mean "not set", so each row arms a single trigger.
        if (payload_limit > 0)
            protocol.vanish_after_payload_bytes(payload_limit);
        if (!letter.isEmpty())
            protocol.vanish_on_command(letter.at(0).toLatin1());
        std::string out;
        QCOMPARE(int(protocol.feed(reinterpret_cast<const std::uint8_t*>(input.constData()), input.size(), out)), used);
        QVERIFY(protocol.vanish_due());
        QCOMPARE(QByteArray::fromStdString(out), replies);
    }

    // The host end must see the hang-up a real unplugged board gives.
    void vanish_hangs_up_the_port_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("payload_limit");
        QTest::addColumn<QString>("letter");
        // An empty input makes the test call vanish() itself instead of sending something that
        // triggers it.
        QTest::newRow("on request") << QByteArray() << 0 << QString();
        QTest::newRow("after payload bytes") << QByteArray("S20000000,00000009#123456789") << 5 << QString();
        QTest::newRow("at a command") << QByteArray("Y20004034,0#") << 0 << QStringLiteral("Y");
    }
    void vanish_hangs_up_the_port()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, payload_limit);
        QFETCH(QString, letter);
        BootloaderSimulator board;
        if (payload_limit > 0)
            board.vanish_after_bytes(payload_limit);
        if (!letter.isEmpty())
            board.vanish_on_command(letter.at(0).toLatin1());
        PortClient port(board.port_path());
        QVERIFY2(port.is_open(), strerror(errno));
        // A full exchange first shows that the port works, so the hang-up seen later comes from
        // the vanishing.
        QVERIFY(port.send("N#"));
        QCOMPARE(port.receive(2), QByteArray("\n\r"));
        if (input.isEmpty())
            board.vanish();
        else
            QVERIFY(port.send(input));
        // The board handles the bytes in its own time, so its state is polled rather than checked
        // once.
        QTRY_VERIFY_WITH_TIMEOUT(board.vanished(), 10'000);
        pollfd fd{port.fd(), POLLIN, 0};
        // POLLHUP is reported without being asked for in `events`.
        QCOMPARE(poll(&fd, 1, 10'000), 1);
        QVERIFY(fd.revents & POLLHUP);
        char byte;
        // End of file or an error are both accepted; a byte would mean the board had answered the
        // last command.
        QVERIFY(read(port.fd(), &byte, 1) <= 0);
    }

    // The answer still reaches the host; what the host writes after it fails.
    void vanish_after_answer_lets_the_answer_through()
    {
        BootloaderSimulator board;
        // Armed for the second Y, so the first one has to be answered without the board going
        // away.
        board.vanish_after_answer('Y', 2);
        PortClient port(board.port_path());
        QVERIFY2(port.is_open(), strerror(errno));
        QVERIFY(port.send("N#Y20004034,0#Y20004034,0#"));
        // 2 bytes for N# and 3 for each Y, 8 in all.
        QCOMPARE(port.receive(8), QByteArray("\n\rY\n\rY\n\r"));
        // Has to come before the send below, which could still succeed while the port is open.
        QTRY_VERIFY_WITH_TIMEOUT(board.vanished(), 10'000);
        QVERIFY(!port.send("N#"));
    }

    void bossac_programs_application_data()
    {
        QTest::addColumn<int>("image_size");
        QTest::addColumn<bool>("chip_erase");
        QTest::addColumn<bool>("write_protect");
        // Unprotected, the boot loader survives only if nothing below the
        // offset is erased or written.
        QTest::newRow("10000 bytes") << 10'000 << true << false;
        // 253,952 + 8,192 = 262,144 bytes: the image reaches from the offset to the end of a 256
        // KB flash.
        QTest::newRow("248 KB, flash full") << 253'952 << true << false;
        // Leaves out -e, so the old contents must be erased during writing.
        QTest::newRow("10000 bytes, rows erased one by one") << 10'000 << false << false;
        QTest::newRow("10000 bytes, boot loader protected") << 10'000 << true << true;
    }
    void bossac_programs_application()
    {
        QFETCH(int, image_size);
        QFETCH(bool, chip_erase);
        QFETCH(bool, write_protect);
        if (bossac_.isEmpty())
            QSKIP("bossac not found on PATH (Debian package bossa-cli)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray image = random_image(image_size);
        const QString image_path = write_image_file(dir, image);
        QVERIFY(!image_path.isEmpty());

        BootloaderSimulator board({.write_protect_bootloader = write_protect});
        // An older application: flash only clears bits, so without an erase
        // the new image would come out garbled.
        board.write_flash(application_start, std::vector<std::uint8_t>(image_size, 0x5A));

        const BossacRun run = run_bossac(bossac_, bossac_arguments(board, image_path, true, chip_erase));
        qInfo("bossac_run_%d_bytes%s%s %lld ms", image_size, chip_erase ? "" : "_row_erase",
              write_protect ? "_protected" : "", run.elapsed_ms);
        // Checked ahead of the outcome, so that a run without the loaded wait is not mistaken for
        // a programming failure.
        QVERIFY(run.saw_board);
        QVERIFY2(run.finished, log_end(run.output).constData());
        QVERIFY2(run.exit_status == QProcess::NormalExit && run.exit_code == 0, log_end(run.output).constData());
        QVERIFY2(run.output.contains(QStringLiteral("Verify successful")), log_end(run.output).constData());
        QVERIFY(flash_range(board, application_start, image_size) == image);
        QVERIFY(flash_range(board, 0, application_start) == bootloader_bytes());
        // The reset asked for with -R, and no other.
        QCOMPARE(board.reset_count(), 1);
    }

    // Without the offset, the 10,000 bytes begin at address 0: the first 8,192 fall on the
    // protected boot loader and the other 1,808 on the application area. The protected part keeps
    // its contents, so bossac's own verification has to fail.
    void bossac_cannot_overwrite_protected_bootloader()
    {
        if (bossac_.isEmpty())
            QSKIP("bossac not found on PATH (Debian package bossa-cli)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString image_path = write_image_file(dir, random_image(10'000));
        QVERIFY(!image_path.isEmpty());

        BootloaderSimulator board({.write_protect_bootloader = true});
        const BossacRun run = run_bossac(bossac_, bossac_arguments(board, image_path, false));
        QVERIFY(run.saw_board);
        QVERIFY2(run.finished, log_end(run.output).constData());
        // Either a crash or a non-zero exit code will do; the message checked next ties the
        // failure to verification.
        QVERIFY2(run.exit_status != QProcess::NormalExit || run.exit_code != 0, log_end(run.output).constData());
        QVERIFY2(run.output.contains(QStringLiteral("Verify failed")), log_end(run.output).constData());
        QVERIFY(flash_range(board, 0, application_start) == bootloader_bytes());
    }

    // bossac 1.9.1 gives up on an unanswered erase only after 5 s, and on a
    // hung-up port not at all (it retries reads that return 0, forever): the
    // caller's own time limit has to end it.
    void bossac_does_not_finish_after_board_fault_data()
    {
        QTest::addColumn<bool>("vanish");
        QTest::newRow("erase stalls") << false;
        QTest::newRow("board vanishes at the first buffer write") << true;
    }
    void bossac_does_not_finish_after_board_fault()
    {
        QFETCH(bool, vanish);
        if (bossac_.isEmpty())
            QSKIP("bossac not found on PATH (Debian package bossa-cli)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString image_path = write_image_file(dir, random_image(10'000));
        QVERIFY(!image_path.isEmpty());

        BootloaderSimulator board;
        // A marker in the first application row that tells afterwards whether the erase ran.
        board.write_flash(application_start, std::vector<std::uint8_t>(256, 0x5A));
        if (vanish)
            board.vanish_on_command('Y');
        else
            board.stall_on_command('X');
        // run_bossac is not used here, because the board has to be watched while bossac is still
        // running.
        const PatientBossac patient;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(bossac_, bossac_arguments(board, image_path, true));
        // Waits until the fault has really happened, so the time given to bossac below starts from
        // there and not from its launch.
        QTRY_VERIFY_WITH_TIMEOUT(vanish ? board.vanished() : board.stalled(), 60'000);
        // Shorter than the 5 s after which bossac gives up on a stalled erase, so in both rows it
        // should still be running.
        const bool finished = process.waitForFinished(2'000);
        if (!finished) {
            process.kill();
            process.waitForFinished();
        }
        QVERIFY2(!finished, qPrintable(QString::fromLocal8Bit(process.readAll())));
        // A stalled erase never ran; a vanished board took no data.
        QCOMPARE(flash_range(board, application_start, 256),
                 vanish ? QByteArray(256, char(0xFF)) : QByteArray(256, char(0x5A)));
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestBootloaderSimulator)
#include "test_bootloader_simulator.moc"
