// "Programmer" from start to end against the real bossac: the production
// workflow runs the tool found on the search path, which programs a simulated
// boot loader on a pseudo-terminal; the flash is read back afterwards.

#include "bootloader_simulator.h"
#include "patient_bossac.h"
#include "support/log_end.h"
#include "support/test_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace {

constexpr std::uint32_t application_start = BootloaderProtocol::bootloader_size;
constexpr std::uint32_t chunk_size = 4096;  // bossac's buffer write, one S and two Y per chunk
// Long enough for 248 KB verified page by page on a loaded 2-core machine:
// these runs are about what lands in flash, not about the limit.
const std::chrono::milliseconds generous_limit{300'000};

const QString success_end = "✅ **Programmation réussie !**\n";
const QString failure_end = "❌ **Échec de la programmation**\n";
const QString timeout_end = "❌ **Timeout** : La programmation a pris trop de temps.\n";

QByteArray random_image(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size) ^ 0x5eed);
    for (char& byte : image)
        byte = static_cast<char>(generator.bounded(256));
    return image;
}

QByteArray flash_range(const BootloaderSimulator& board, std::uint32_t start, std::uint32_t size)
{
    const std::vector<std::uint8_t> flash = board.flash();
    return QByteArray(reinterpret_cast<const char*>(flash.data()) + start, size);
}

QByteArray bootloader_bytes()
{
    const std::vector<std::uint8_t> image = BootloaderProtocol::bootloader_image();
    return QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
}

QString port_of(const BootloaderSimulator& board)
{
    return QString::fromStdString(board.port_path());
}

// Our child processes still in the process table, zombies included: a tool
// that was killed but not reaped shows up here.
QStringList child_processes()
{
    QStringList children;
    const QByteArray self = QByteArray::number(getpid());
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const qsizetype name_end = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(name_end + 2).split(' ');
        if (name_end > 0 && fields.size() > 1 && fields[1] == self)
            children << QString::fromLocal8Bit(text.left(name_end + 1));
    }
    return children;
}

// The search path with this folder first.
class SearchPathFirst {
public:
    explicit SearchPathFirst(const QString& dir) : path_("PATH", QFile::encodeName(dir) + ':' + qgetenv("PATH")) {}

private:
    ScopedVariable path_;
};

// A window whose own folder is empty, so the tool check finds bossac on the
// search path, and a firmware folder.
struct Bench {
    QTemporaryDir own_folder;
    QTemporaryDir firmware;
    PatientBossac bossac;
    std::unique_ptr<TestWindow> window;

    Bench()
    {
        FakePlatform fake;
        fake.program_dir = own_folder.path();
        window = std::make_unique<TestWindow>(fake);
        app().flash_limits.programming = generous_limit;
        // The board is in its boot loader already, on a line the platform
        // does not list: touched in vain, then no new port is looked for.
        app().flash_limits.touch_answer = std::chrono::milliseconds(0);
        app().flash_limits.bootloader_port = std::chrono::milliseconds(0);
    }
    SerialSenderApp& app() { return window->app(); }

    // Writes the image as the chosen firmware file.
    QString choose(const QByteArray& image)
    {
        const QString path = firmware.filePath("firmware.bin");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
            return {};
        app().bin_file_var->set(path);
        return path;
    }

    // "Programmer" on this board, with OK at the boot loader prompt; how long
    // the whole workflow took, in ms.
    qint64 program(const BootloaderSimulator& board)
    {
        app().port_var->set(port_of(board));
        window->dialogs().answers = {true};
        QElapsedTimer timer;
        timer.start();
        app().program_arduino();
        // The run goes on beside the event loop; a stuck one fails the checks that follow.
        (void)QTest::qWaitFor([this] { return !app().programming_under_way(); }, 600'000);
        const qint64 elapsed = timer.elapsed();
        bossac.take_report();
        qInfo("%s", qPrintable(bossac.report()));
        return elapsed;
    }

    // The log's lines before the tool's own report.
    static QString head(const QString& tool, const QString& firmware_path, const BootloaderSimulator& board,
                        bool offset)
    {
        const QString port = port_of(board);
        return "--- Aucun nouveau port détecté : programmation sur le port sélectionné " + port + " ---\n"
               + "--- Programmation de firmware.bin sur " + port + " ---\n" + "Commande : " + tool
               + " -i -d -U -e -w -v" + (offset ? " --offset=0x2000" : "") + " -b " + firmware_path
               + " -R --port=" + port + "\n";
    }
};

}  // namespace

class TestProgrammingEndToEnd : public QObject {
    Q_OBJECT

private:
    QString bossac_;

private slots:
    void initTestCase()
    {
        bossac_ = QStandardPaths::findExecutable("bossac");
        if (bossac_.isEmpty())
            QSKIP("bossac not found on PATH (Debian package bossa-cli)");
    }

    void cleanup()
    {
        // Every run reaps its tool, whatever happened to the board.
        QCOMPARE(child_processes(), QStringList());
    }

    void programs_application_data()
    {
        QTest::addColumn<int>("image_size");
        QTest::newRow("10000 bytes") << 10'000;
        QTest::newRow("248 KB, the largest application") << 253'952;
    }

    void programs_application()
    {
        QFETCH(int, image_size);
        Bench bench;
        const QByteArray image = random_image(image_size);
        const QString firmware = bench.choose(image);
        QVERIFY(!firmware.isEmpty());
        BootloaderSimulator board({.write_protect_bootloader = true});
        // The application being replaced: without the erase the new one would come out garbled.
        board.write_flash(application_start, std::vector<std::uint8_t>(image_size, 0x5A));

        const qint64 elapsed = bench.program(board);
        QVERIFY(bench.bossac.saw_board());  // late answers are waited for
        qInfo("programming_run_%d_bytes %lld ms", image_size, elapsed);

        const QString log = bench.window->log();
        QVERIFY2(log.startsWith(Bench::head(bossac_, firmware, board, true) + "Sortie bossac:\n"), log_end(log).constData());
        QVERIFY2(log.contains("Verify successful"), log_end(log).constData());
        QVERIFY2(log.endsWith("\n" + success_end), log_end(log).constData());
        QCOMPARE(bench.window->status(), "✅ Programmation terminée");
        QVERIFY(bench.window->dialogs().answers.empty());
        QVERIFY(flash_range(board, application_start, image_size) == image);
        QVERIFY(flash_range(board, 0, application_start) == bootloader_bytes());
        QCOMPARE(board.reset_count(), 1);
    }

    // A tool whose help names 1.8.0 gets no offset and writes at address 0;
    // the protected boot loader refuses it and the failed verification shows.
    void command_without_offset_fails_verification()
    {
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        const QString wrapper = tools.filePath("bossac");
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "if [ \"$1\" = \"--help\" ]; then\n"
                     "  cat <<'EOF'\n"
                     "Usage: bossac [OPTION...] [FILE]\n"
                     "Basic Open Source SAM-BA Application (BOSSA) Version 1.8.0\n"
                     "Flash programmer for Atmel SAM devices.\n"
                     "EOF\n"
                     "  exit 1\n"
                     "fi\n"
                     "exec '" + QFile::encodeName(bossac_) + "' \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        const SearchPathFirst path(tools.path());

        Bench bench;
        const QString firmware = bench.choose(random_image(10'000));
        QVERIFY(!firmware.isEmpty());
        BootloaderSimulator board({.write_protect_bootloader = true});
        bench.program(board);
        QVERIFY(bench.bossac.saw_board());  // late answers are waited for

        const QString log = bench.window->log();
        const QString head = Bench::head(wrapper, firmware, board, false);
        QVERIFY2(log.startsWith(head + "Sortie bossac:\n"), log_end(log).constData());
        const QString command = head.section('\n', 2, 2).mid(QString("Commande : ").size());
        QCOMPARE(command.split(' ').size(), 11);
        QVERIFY2(log.contains("Verify failed"), log_end(log).constData());
        QVERIFY2(log.endsWith("\n" + failure_end + "Raison : Verify failed\n"), log_end(log).constData());
        QCOMPARE(bench.window->status(), "❌ Erreur de programmation");
        QVERIFY(flash_range(board, 0, application_start) == bootloader_bytes());
    }

    // The board goes away after answering the copy of the second chunk: the
    // tool's next write fails, it says so and exits by itself.
    void board_vanishing_mid_run_is_reported()
    {
        Bench bench;
        const QByteArray image = random_image(10'000);
        const QString firmware = bench.choose(image);
        QVERIFY(!firmware.isEmpty());
        {
            BootloaderSimulator board({.write_protect_bootloader = true});
            board.vanish_after_answer('Y', 4);  // chunk 1: source, copy; chunk 2: source, copy
            bench.program(board);
            QVERIFY(bench.bossac.saw_board());  // late answers are waited for
            QTRY_VERIFY_WITH_TIMEOUT(board.vanished(), 10000);

            const QString log = bench.window->log();
            QVERIFY2(log.startsWith(Bench::head(bossac_, firmware, board, true) + "Sortie bossac:\n"),
                     log_end(log).constData());
            QVERIFY2(log.contains("SAM-BA operation failed"), log_end(log).constData());
            QVERIFY2(log.endsWith("\n" + failure_end + "Raison : SAM-BA operation failed\n"), log_end(log).constData());
            QCOMPARE(bench.window->status(), "❌ Erreur de programmation");
            // Two chunks landed, the rest stays erased.
            QVERIFY(flash_range(board, application_start, 2 * chunk_size) == image.first(2 * chunk_size));
            QVERIFY(flash_range(board, application_start + 2 * chunk_size, image.size() - 2 * chunk_size)
                    == QByteArray(image.size() - 2 * chunk_size, char(0xFF)));
            QVERIFY(flash_range(board, 0, application_start) == bootloader_bytes());
        }

        // The board is back: the same window programs it.
        const qsizetype before = bench.window->log().size();
        BootloaderSimulator board({.write_protect_bootloader = true});
        bench.program(board);
        QVERIFY(bench.bossac.saw_board());  // late answers are waited for
        const QString log = bench.window->log().mid(before);
        QVERIFY2(log.startsWith(Bench::head(bossac_, firmware, board, true)), log_end(log).constData());
        QVERIFY2(log.endsWith("\n" + success_end), log_end(log).constData());
        QCOMPARE(bench.window->status(), "✅ Programmation terminée");
        QVERIFY(flash_range(board, application_start, image.size()) == image);
    }

    // bossac waits up to 5 s for the end of an erase; the limit ends it first.
    void stalled_erase_ends_at_time_limit()
    {
        Bench bench;
        bench.app().flash_limits.programming = std::chrono::milliseconds(1000);
        const QString firmware = bench.choose(random_image(10'000));
        QVERIFY(!firmware.isEmpty());
        BootloaderSimulator board({.write_protect_bootloader = true});
        board.stall_on_command('X');

        const qint64 elapsed = bench.program(board);
        QVERIFY(bench.bossac.saw_board());  // late answers are waited for
        qInfo("programming_run_stalled_erase %lld ms", elapsed);

        QVERIFY(board.stalled());
        // bossac's own lines wait in its output buffer until its bar first
        // flushes it; what it had written before the limit is shown.
        const QString log = bench.window->log();
        QVERIFY2(log.startsWith(Bench::head(bossac_, firmware, board, true) + "Sortie bossac:\n"),
                 log_end(log).constData());
        QVERIFY2(log.endsWith("\n" + timeout_end), log_end(log).constData());
        QCOMPARE(bench.window->status(), "❌ Timeout");
        // Left alone the tool would have waited out its own 5 s: it was killed.
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    }
};

QTEST_MAIN(TestProgrammingEndToEnd)
#include "test_programming_end_to_end.moc"
