// The programming workflow: the file dialog, the checks before the boot
// loader prompt, the run of the tool and its report in the log and the status
// line; stand-in scripts play bossac, and the real bossac runs against a
// pseudo-terminal with nothing behind it.

#include "support/board_simulator.h"
#include "support/gated_log_files.h"
#include "support/patience.h"
#include "support/stand_in_tools.h"
#include "support/test_window.h"

#include "app/log_saving.h"
#include "app/log_view/log_view.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace stand_in;

namespace {

const QString bootloader_text =
    "⚠️ **Action requise :**\n"
    "\n"
    "1. Appuyez **2x rapidement** sur le bouton **RESET** de l'Arduino 33 IoT.\n"
    "2. La LED **clignote** quand le mode bootloader est actif.\n"
    "3. Cliquez sur **OK** une fois en mode bootloader.\n"
    "\n"
    "⚠️ Le port série peut changer. Vérifiez le bon port si nécessaire.";
const QString success_end = "✅ **Programmation réussie !**\n";
const QString failure_end = "❌ **Échec de la programmation**\n";
const QString timeout_end = "❌ **Timeout** : La programmation a pris trop de temps.\n";
const QString unexpected_start = "❌ **Erreur inattendue** : ";
const QString cancelled_line = "--- Programmation annulée ---\n";
const QString cancelled_status = "❌ Programmation annulée";
const QString port = "/dev/ttyACM0";
const std::chrono::milliseconds generous_limit{20000};

// The log's first line when no port has appeared since the boot loader box opened.
QString fallback_line(const QString& port)
{
    return "--- Aucun nouveau port détecté : programmation sur le port sélectionné " + port + " ---\n";
}


// A stand-in bossac on the search path with `which`, a firmware folder, and a
// window whose own folder is empty.
struct Bench {
    Folder tools;
    Folder program;
    Folder firmware;
    Folder args;
    SearchPath path{{tools.path()}};
    std::unique_ptr<TestWindow> window;

    explicit Bench(const Bossac& bossac = {}, bool windows = false)
    {
        tools.add_which();
        tools.script("bossac", bossac_script(bossac, args_file()));
        FakePlatform fake;
        fake.windows = windows;
        fake.program_dir = program.path();
        window = std::make_unique<TestWindow>(fake);
        // Generous for a loaded machine; the rows about the limit shorten it.
        // No port appears in these tests: the one selected is programmed at once.
        app().flash_limits = {generous_limit, generous_limit, generous_limit, std::chrono::milliseconds(0)};
        app().port_var->set(port);
    }
    SerialSenderApp& app() { return window->app(); }
    // Presses "Programmer" and waits for the workflow's end, the window running meanwhile.
    bool run_programmer()
    {
        window->click("Programmer");
        return QTest::qWaitFor([this] { return !app().programming_under_way(); }, 60000);
    }
    QString tool() const { return tools.file("bossac"); }
    QString args_file() const { return args.file("args"); }
    // A firmware file of that name, chosen in the entry.
    QString choose(const QString& name)
    {
        const QString path = firmware.write(name, QByteArray(64, '\x5a'));
        app().bin_file_var->set(path);
        return path;
    }
    // What the log holds before the tool's own report for a 1.9.1 stand-in.
    QString head(const QString& firmware_path) const
    {
        return fallback_line(port) + "--- Programmation de " + QFileInfo(firmware_path).fileName() + " sur " + port
               + " ---\n"
               + "Commande : " + tool() + " -i -d -U -e -w -v --offset=0x2000 -b " + firmware_path
               + " -R --port=" + port + "\n";
    }
};

const QString quit_during_run_text = "⚠️ **Programmation en cours**\n"
                                     "\n"
                                     "Quitter maintenant arrête bossac : la carte ne sera pas programmée.\n"
                                     "Quitter quand même ?";

// Shell lines that wait until the test creates `file`.
QString wait_for_file(const QString& file)
{
    return "while [ ! -e '" + file + "' ]; do sleep 0.05; done\n";
}

// A run of "Programmer" that bossac holds after its first line until end().
struct HeldRun {
    Folder gates;
    QString go_end = gates.file("end");
    Bench bench{[this] {
        Bossac bossac;
        bossac.on_run = "echo 'Erase flash'\n" + wait_for_file(go_end) + "echo 'Verify successful'\n";
        return bossac;
    }()};

    // Shows the window and starts the run; true once bossac's first line is in the log.
    bool start()
    {
        bench.window->root()->show();
        bench.choose("fw.bin");
        bench.window->dialogs().answers = {true};
        bench.window->click("Programmer");
        return QTest::qWaitFor([this] { return bench.window->log().contains("Erase flash\n"); }, wait_ms);
    }
    bool end() { return QFile(go_end).open(QIODevice::WriteOnly); }
};

// The controls disabled while a run is on.
QList<QWidget*> run_locked_controls(TestWindow& window)
{
    return {window.button("Programmer"), window.button("Parcourir..."), static_cast<QWidget*>(window.app().port_menu),
            window.button("↻ Rafraîchir"), window.app().monitor_btn, window.button("Envoyer", 0),
            window.button("Envoyer", 1)};
}

// The state letter of a process ("R", "S", "D", "Z"...), or 0 when it is gone.
char process_state(const QString& proc)
{
    QFile stat(proc + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype name_end = text.lastIndexOf(')');
    return name_end > 0 && name_end + 2 < text.size() ? text[name_end + 2] : 0;
}

}  // namespace

class TestProgramming : public QObject {
    Q_OBJECT

private slots:
    void browse_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("all_files");
        QTest::newRow("linux: every file, dot or not") << false << "Tous les fichiers (*)";
        QTest::newRow("windows") << true << "Tous les fichiers (*.*)";
    }

    void browse()
    {
        QFETCH(bool, windows);
        QFETCH(QString, all_files);
        FakePlatform fake;
        fake.windows = windows;
        TestWindow window(fake);
        ScriptedDialogs& dialogs = window.dialogs();
        window.app().bin_file_var->set("ancien.bin");

        dialogs.files = {std::nullopt, QString("/home/op/v2 final.bin")};
        window.click("Parcourir...");
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, "open_file");
        QCOMPARE(dialogs.shown[0].title, "Sélectionner un fichier .bin");
        QCOMPARE(dialogs.last_filters, (QStringList{"Fichiers binaires (*.bin)", all_files}));
        QCOMPARE(window.app().bin_file_var->get(), "ancien.bin");  // cancelled

        window.click("Parcourir...");
        QCOMPARE(window.app().bin_file_var->get(), "/home/op/v2 final.bin");
    }

    void input_checks_data()
    {
        QTest::addColumn<QString>("firmware");  // made in the firmware folder; "{dir}" stands for it
        QTest::addColumn<QString>("entry");     // what the entry holds
        QTest::addColumn<QString>("port_entry");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QStringList>("boxes"); // "kind|title|text" of each box shown

        const QString prompt = "ok_cancel|Mode Bootloader|" + bootloader_text;
        const QString not_bin = "yes_no|Confirmation|Le fichier sélectionné n'est pas un .bin. Continuer ?";
        QTest::newRow("no file") << "fw.bin" << "" << port << QList<bool>{}
                                 << QStringList{"warning|Attention|Aucun fichier .bin sélectionné !"};
        QTest::newRow("file checked before port") << "fw.bin" << "" << "" << QList<bool>{}
                                                  << QStringList{"warning|Attention|Aucun fichier .bin sélectionné !"};
        QTest::newRow("missing file") << "fw.bin" << "{dir}/absent.bin" << port << QList<bool>{}
                                      << QStringList{"error|Erreur|Fichier introuvable : {dir}/absent.bin"};
        QTest::newRow("directory") << "dossier.bin/x" << "{dir}/dossier.bin" << port << QList<bool>{}
                                   << QStringList{"error|Erreur|Fichier introuvable : {dir}/dossier.bin"};
        QTest::newRow("upper-case extension") << "FIRMWARE.BIN" << "{dir}/FIRMWARE.BIN" << port << QList<bool>{false}
                                              << QStringList{prompt};
        QTest::newRow("not a .bin, No") << "firmware.hex" << "{dir}/firmware.hex" << port << QList<bool>{false}
                                        << QStringList{not_bin};
        QTest::newRow("not a .bin, Yes") << "firmware.hex" << "{dir}/firmware.hex" << port
                                         << QList<bool>{true, false} << QStringList{not_bin, prompt};
        QTest::newRow("no port") << "fw.bin" << "{dir}/fw.bin" << "" << QList<bool>{}
                                 << QStringList{"error|Erreur|Aucun port sélectionné !"};
        // A placeholder entry stands for no port: never handed to the tool.
        QTest::newRow("placeholder port refused") << "fw.bin" << "{dir}/fw.bin" << "Aucun port trouvé"
                                                  << QList<bool>{} << QStringList{"error|Erreur|Aucun port sélectionné !"};
        QTest::newRow("USB placeholder refused") << "fw.bin" << "{dir}/fw.bin" << "Aucun port USB trouvé"
                                                 << QList<bool>{} << QStringList{"error|Erreur|Aucun port sélectionné !"};
        QTest::newRow("Cancel at the boot loader prompt")
            << "fw.bin" << "{dir}/fw.bin" << port << QList<bool>{false} << QStringList{prompt};
    }

    void input_checks()
    {
        QFETCH(QString, firmware);
        QFETCH(QString, entry);
        QFETCH(QString, port_entry);
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, boxes);

        Bench bench;
        bench.firmware.write(firmware, "firmware");
        bench.app().bin_file_var->set(QString(entry).replace("{dir}", bench.firmware.path()));
        bench.app().port_var->set(port_entry);
        bench.window->dialogs().answers.assign(answers.begin(), answers.end());
        QVERIFY(bench.run_programmer());

        QStringList shown;
        for (const ShownBox& box : bench.window->dialogs().shown)
            shown << box.kind + "|" + box.title + "|" + box.text;
        QCOMPARE(shown, boxes.replaceInStrings("{dir}", bench.firmware.path()));
        QVERIFY(bench.window->dialogs().answers.empty());
        // Cancel in the "Mode Bootloader" box says so, as "Annuler" during the search does.
        const bool cancelled_at_prompt = !boxes.isEmpty() && boxes.last().startsWith("ok_cancel|Mode Bootloader|");
        QCOMPARE(bench.window->log(), cancelled_at_prompt ? cancelled_line : QString());
        QCOMPARE(bench.window->status(), cancelled_at_prompt ? cancelled_status : QString("Prêt"));
        QVERIFY(!QFile::exists(bench.args_file()));  // the tool never ran for programming
    }

    // What reaches the tool, per version named by its help text.
    void arguments_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("port_entry");
        QTest::addColumn<bool>("offset");

        QTest::newRow("1.7.0") << "1.7.0" << "fw.bin" << port << false;
        QTest::newRow("1.8.0") << "1.8.0" << "fw.bin" << port << false;
        QTest::newRow("1.9.1") << "1.9.1" << "fw.bin" << port << true;
        QTest::newRow("no version named") << "" << "fw.bin" << port << false;
        QTest::newRow("blanks in the path") << "1.9.1" << "mes firmwares/v 2 final.bin" << port << true;
        QTest::newRow("firmware.hex passed unchanged") << "1.9.1" << "firmware.hex" << port << true;
    }

    void arguments()
    {
        QFETCH(QString, version);
        QFETCH(QString, firmware);
        QFETCH(QString, port_entry);
        QFETCH(bool, offset);

        Bossac bossac;
        bossac.version = version;
        Bench bench(bossac);
        const QString path = bench.choose(firmware);
        bench.app().port_var->set(port_entry);
        bench.window->dialogs().answers = {true, true};  // Yes for a .hex, OK at the prompt
        QVERIFY(bench.run_programmer());

        QStringList expected{bench.tool(), "-i", "-d", "-U", "-e", "-w", "-v"};
        if (offset)
            expected << "--offset=0x2000";
        expected << "-b" << path << "-R" << "--port=" + port_entry;
        QCOMPARE(recorded_arguments(bench.args_file()), expected);
        QVERIFY2(bench.window->log().startsWith(fallback_line(port_entry) + "--- Programmation de " + QFileInfo(path).fileName() + " sur "
                                                + port_entry + " ---\nCommande : " + expected.join(' ') + "\n"),
                 qPrintable(bench.window->log()));
        QCOMPARE(bench.window->status(), "✅ Programmation terminée");
    }

    // A relative firmware path is passed as typed, relative to the working directory.
    void relative_path_unchanged()
    {
        Bench bench;
        bench.firmware.write("sous dossier/fw.bin", "firmware");
        const WorkingDirectory working(bench.firmware.path());
        bench.app().bin_file_var->set("sous dossier/fw.bin");
        bench.window->dialogs().answers = {true};
        QVERIFY(bench.run_programmer());
        QCOMPARE(recorded_arguments(bench.args_file()).value(9), "sous dossier/fw.bin");
        QVERIFY(bench.window->log().startsWith(fallback_line(port) + "--- Programmation de fw.bin sur " + port + " ---\n"));
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("on_run");
        QTest::addColumn<int>("limit_ms");
        QTest::addColumn<QString>("report");  // the log after the "Commande : " line
        QTest::addColumn<QString>("status");

        const int generous = int(generous_limit.count());
        QTest::newRow("success") << "echo 'Write 64 bytes to flash'\necho 'Verify successful'\n" << generous
                                 << "Sortie bossac:\nWrite 64 bytes to flash\nVerify successful\n\n" + success_end
                                 << "✅ Programmation terminée";
        QTest::newRow("failure") << "echo 'No device found on /dev/ttyACM0'\nexit 1\n" << generous
                                 << "Sortie bossac:\nNo device found on /dev/ttyACM0\n\n" + failure_end
                                 << "❌ Erreur de programmation";
        QTest::newRow("ended by a signal") << "echo 'Erase flash'\nkill -9 $$\n" << generous
                                           << "Sortie bossac:\nErase flash\n\n" + failure_end
                                           << "❌ Erreur de programmation";
        QTest::newRow("only on standard error") << "echo 'Échec : port occupé' >&2\nexit 1\n" << generous
                                                << "Sortie bossac:\nÉchec : port occupé\n\n" + failure_end
                                                       + "Raison : Échec : port occupé\n"
                                                << "❌ Erreur de programmation";
        // The reason is standard error's last line with text in it, else bossac's "Verify failed".
        QTest::newRow("reason: standard error's last line with text")
            << "echo 'SAM-BA operation failed' >&2\necho 'erreur finale  ' >&2\necho ' ' >&2\nexit 1\n"
            << generous
            << "Sortie bossac:\nSAM-BA operation failed\nerreur finale  \n \n\n" + failure_end
                   + "Raison : erreur finale\n"
            << "❌ Erreur de programmation";
        QTest::newRow("reason: the verification that failed")
            << "echo 'Verify 64 bytes of flash'\necho 'Verify failed'\necho 'Page errors: 1'\nexit 2\n" << generous
            << "Sortie bossac:\nVerify 64 bytes of flash\nVerify failed\nPage errors: 1\n\n" + failure_end
                   + "Raison : Verify failed\n"
            << "❌ Erreur de programmation";
        QTest::newRow("reason: standard error's last line, unended")
            << "printf 'Connexion\\nport perdu' >&2\nexit 1\n" << generous
            << "Sortie bossac:\nConnexion\nport perdu\n" + failure_end + "Raison : port perdu\n"
            << "❌ Erreur de programmation";
        QTest::newRow("standard output first, nothing between")
            << "printf 'err' >&2\nprintf 'out'\n" << generous << "Sortie bossac:\nouterr\n" + success_end
            << "✅ Programmation terminée";
        QTest::newRow("line ends made LF") << "printf 'a\\r\\n[==] 50%%\\r[====] 100%%\\r\\n'\n" << generous
                                           << "Sortie bossac:\na\n[==] 50%\n[====] 100%\n\n" + success_end
                                           << "✅ Programmation terminée";
        QTest::newRow("no output") << "" << generous << "Sortie bossac:\n\n" + success_end
                                   << "✅ Programmation terminée";
        QTest::newRow("standard output does not decode")
            << "printf 'ok \\377\\n'\n" << generous
            << "Sortie bossac:\n\n" + unexpected_start + "bossac standard output does not decode in the system encoding\n"
            << "❌ Erreur";
        QTest::newRow("standard error does not decode")
            << "printf 'fin \\303' >&2\n" << generous
            << "Sortie bossac:\n\n" + unexpected_start + "bossac standard error does not decode in the system encoding\n"
            << "❌ Erreur";
        // What it printed before the limit has been shown as it came.
        QTest::newRow("past the limit") << "echo 'Erase flash'\nexec sleep 30\n" << 1000
                                        << "Sortie bossac:\nErase flash\n\n" + timeout_end << "❌ Timeout";
    }

    void outcome()
    {
        QFETCH(QString, on_run);
        QFETCH(int, limit_ms);
        QFETCH(QString, report);
        QFETCH(QString, status);

        Bossac bossac;
        bossac.on_run = on_run;
        Bench bench(bossac);
        bench.app().flash_limits.programming = std::chrono::milliseconds(limit_ms);
        const QString path = bench.choose("fw.bin");
        bench.window->dialogs().answers = {true};
        QVERIFY(bench.run_programmer());
        QCOMPARE(bench.window->log(), bench.head(path) + report);
        QCOMPARE(bench.window->status(), status);
    }

    // Past a limit the tool and everything it started end: a stand-in whose
    // own child ignores TERM plays bossac's run, the probe or `which`.
    void time_out_ends_the_whole_family_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("not_found_box");

        QTest::newRow("programming run") << "run" << "❌ Timeout" << false;
        QTest::newRow("probe") << "probe" << "Prêt" << true;
        QTest::newRow("which") << "which" << "Prêt" << true;
    }

    void time_out_ends_the_whole_family()
    {
        QFETCH(QString, stage);
        QFETCH(QString, status);
        QFETCH(bool, not_found_box);

        Folder record;
        const QString record_file = record.file("family");
        Bossac bossac;
        if (stage == "run")
            bossac.on_run = stubborn_family(record_file);
        else if (stage == "probe")
            bossac.on_help = stubborn_family(record_file);
        Bench bench(bossac);
        const std::chrono::milliseconds short_limit{1000};
        if (stage == "run") {
            bench.app().flash_limits.programming = short_limit;
        } else if (stage == "probe") {
            bench.app().flash_limits.probe = short_limit;
        } else {
            QVERIFY(QFile::remove(bench.tools.file("which")));
            bench.tools.script("which", stubborn_family(record_file));
            bench.app().flash_limits.which = short_limit;
        }
        const QString path = bench.choose("fw.bin");
        bench.window->dialogs().answers = {true};
        QVERIFY(bench.run_programmer());

        const std::optional<Family> family = recorded_family(record_file);
        QVERIFY(family);
        // Whatever the outcome, nothing of it outlives the test.
        const auto cleanup = qScopeGuard([&] { ::kill(family->child, SIGKILL); });
        QCOMPARE(bench.window->status(), status);
        if (not_found_box) {
            QCOMPARE(bench.window->dialogs().shown.size(), 1);
            QCOMPARE(bench.window->dialogs().shown[0].title, "Erreur");
            QVERIFY(bench.window->dialogs().shown[0].text.startsWith("❌ **bossac non trouvé ou non exécutable**"));
            QCOMPARE(bench.window->log(), QString());
        } else {
            QCOMPARE(bench.window->log(), bench.head(path) + "Sortie bossac:\n\n" + timeout_end);
        }
        // Killed processes linger as zombies until init reaps them.
        QTRY_VERIFY2_WITH_TIMEOUT(live_processes_in_group(family->group).isEmpty(),
                                  qPrintable(live_processes_in_group(family->group).join(", ")), 5000);
        // The stand-in led a group of its own, not ours.
        QCOMPARE(family->group, family->pid);
        QVERIFY(family->group != getpgrp());
    }

    // A tool that does not end even when killed, as one stuck in
    // uninterruptible I/O: the cgroup v1 freezer holds it that way (frozen,
    // it shows as "D" and a SIGKILL waits for the thaw). The run reports the
    // time-out without waiting for it, and the tool is reaped once it ends.
    void killed_tool_that_does_not_end()
    {
        const QString freezer = "/sys/fs/cgroup/freezer";
        if (!QFileInfo(freezer + "/cgroup.procs").isWritable())
            QSKIP("needs a writable cgroup v1 freezer (root)");
        const QString group = freezer + "/norvika-test-" + QString::number(getpid());
        QVERIFY(QDir().mkdir(group));
        const auto set_state = [&](const QByteArray& state) {
            QFile file(group + "/freezer.state");
            return file.open(QIODevice::WriteOnly) && file.write(state) == state.size();
        };
        // Should the run wait for the tool after all, it ends once thawed.
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::thread safety([&] {
            std::unique_lock lock(mutex);
            if (!done.wait_for(lock, std::chrono::seconds(20), [&] { return finished; }))
                set_state("THAWED");
        });
        const auto cleanup = qScopeGuard([&] {
            {
                std::lock_guard lock(mutex);
                finished = true;
            }
            done.notify_all();
            safety.join();
            set_state("THAWED");
            // The group can go once the tool has left it by ending.
            QTRY_VERIFY_WITH_TIMEOUT(QDir().rmdir(group) || !QFileInfo::exists(group), wait_ms);
        });

        Folder record;
        Bossac bossac;
        bossac.on_run = "echo $$ > '" + record.file("pid") + "'\n"
                        "echo $$ > '" + group + "/cgroup.procs'\n"
                        "echo FROZEN > '" + group + "/freezer.state'\n"
                        "exec sleep 60\n";
        Bench bench(bossac);
        bench.app().flash_limits.programming = std::chrono::milliseconds(1000);
        const QString path = bench.choose("fw.bin");
        bench.window->dialogs().answers = {true};
        QVERIFY(bench.run_programmer());

        QCOMPARE(bench.window->log(), bench.head(path) + "Sortie bossac:\n\n" + timeout_end);
        QCOMPARE(bench.window->status(), "❌ Timeout");
        QFile pid_file(record.file("pid"));
        QVERIFY(pid_file.open(QIODevice::ReadOnly));
        const QString proc = "/proc/" + QString::fromLatin1(pid_file.readAll().trimmed());
        // Killed, still there and not a zombie: the run did not wait for it.
        QCOMPARE(process_state(proc), 'D');

        QVERIFY(set_state("THAWED"));
        // Its end is seen by the event loop, which reaps it.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(proc), wait_ms);
    }

    // bossac ends while something it started still holds its output: the run
    // ends with bossac, keeps what was written until then, and waits for no one.
    void descendant_holding_the_output()
    {
        Folder pid;
        Bossac bossac;
        bossac.on_run = "sleep 60 &\necho $! > '" + pid.file("pid") + "'\necho 'Verify successful'\n";
        Bench bench(bossac);
        const QString path = bench.choose("fw.bin");
        bench.window->dialogs().answers = {true};
        QVERIFY(bench.run_programmer());

        QFile pid_file(pid.file("pid"));
        QVERIFY(pid_file.open(QIODevice::ReadOnly));
        const pid_t descendant = pid_file.readAll().trimmed().toInt();
        QVERIFY(descendant > 0);
        ::kill(descendant, SIGKILL);
        QCOMPARE(bench.window->log(), bench.head(path) + "Sortie bossac:\nVerify successful\n\n" + success_end);
    }

    // The tool passes its check and is gone when the run starts.
    void tool_gone_at_the_run()
    {
        Bossac bossac;
        bossac.on_help = "rm -f \"$0\"\n";
        Bench bench(bossac);
        const QString path = bench.choose("fw.bin");
        bench.window->dialogs().answers = {true};
        QVERIFY(bench.run_programmer());
        QVERIFY2(bench.window->log().startsWith(bench.head(path) + unexpected_start), qPrintable(bench.window->log()));
        QVERIFY2(bench.window->log().endsWith("No such file or directory\n"), qPrintable(bench.window->log()));
        QCOMPARE(bench.window->status(), "❌ Erreur");
    }

    // The window goes on during the run: the tool's output and its progress
    // show as they come, the queue is drained, the controls that would
    // disturb the run are disabled; at the end the bar goes and they are back.
    void window_goes_on_during_the_run()
    {
        Folder gates;
        const QString go_verify = gates.file("verify");
        const QString go_end = gates.file("end");
        Bossac bossac;
        bossac.on_run = "echo 'Erase flash'\n"
                        "printf 'Write 256 bytes to flash (4 pages)\\n\\r[==        ] 25%% (1/4 pages)'\n"
                        + wait_for_file(go_verify)
                        + "printf '\\r[==========] 100%% (4/4 pages)\\nVerify 256 bytes of flash\\n'\n"
                        + wait_for_file(go_end) + "echo 'Verify successful'\n";
        Bench bench(bossac);
        const QString path = bench.choose("fw.bin");
        bench.window->dialogs().answers = {true};
        bench.window->click("Programmer");

        QProgressBar* bar = bench.app().progress_bar;
        // The bar's report is read before bossac ends its line.
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 1, wait_ms);
        QCOMPARE(bar->maximum(), 4);
        QCOMPARE(bar->format(), "Écriture : %v/%m pages");
        QVERIFY(bar->isVisibleTo(bench.window->root()));
        // The CR that begins the bar's first drawing follows a line end: it ends no empty line.
        QCOMPARE(bench.window->log(), bench.head(path) + "Sortie bossac:\nErase flash\nWrite 256 bytes to flash (4 pages)\n");
        QCOMPARE(bench.window->status(), "🔄 Programmation en cours...");
        QVERIFY(bench.app().programming_under_way());
        for (QWidget* control : run_locked_controls(*bench.window))
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName() + control->metaObject()->className()));
        QVERIFY(bench.window->button("Quitter")->isEnabled());
        bench.app().queue->put("Réponse de la carte\n");
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().endsWith("Réponse de la carte\n"), wait_ms);

        QVERIFY(QFile(go_verify).open(QIODevice::WriteOnly));
        QTRY_COMPARE_WITH_TIMEOUT(bar->format(), "Vérification...", wait_ms);
        QCOMPARE(bar->maximum(), 0);  // busy until bossac counts pages
        QVERIFY(bench.app().programming_under_way());

        QVERIFY(QFile(go_end).open(QIODevice::WriteOnly));
        QTRY_VERIFY_WITH_TIMEOUT(!bench.app().programming_under_way(), wait_ms);
        QCOMPARE(bench.window->log(), bench.head(path) + "Sortie bossac:\nErase flash\nWrite 256 bytes to flash (4 pages)\n"
                                          "Réponse de la carte\n[==        ] 25% (1/4 pages)\n[==========] 100% (4/4 pages)\n"
                                          "Verify 256 bytes of flash\nVerify successful\n\n" + success_end);
        QCOMPARE(bench.window->status(), "✅ Programmation terminée");
        QVERIFY(!bar->isVisibleTo(bench.window->root()));
        for (QWidget* control : run_locked_controls(*bench.window))
            QVERIFY(control->isEnabled());
    }

    // "Quitter", or the window's close button, during a run asks first: No
    // and the run goes on; Yes and the tool's whole family ends before the
    // window closes.
    void quit_during_the_run_data()
    {
        QTest::addColumn<bool>("close_button");
        QTest::newRow("Quitter") << false;
        QTest::newRow("the window's close button") << true;
    }
    void quit_during_the_run()
    {
        QFETCH(bool, close_button);
        Folder record;
        const QString record_file = record.file("family");
        Bossac bossac;
        bossac.on_run = "echo 'Erase flash'\n" + stubborn_family(record_file);
        Bench bench(bossac);
        bench.window->root()->show();
        bench.choose("fw.bin");
        ScriptedDialogs& dialogs = bench.window->dialogs();
        dialogs.answers = {true, false, true};  // OK at the prompt, No, then Yes to quitting
        bench.window->click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(recorded_family(record_file).has_value(), wait_ms);
        const Family family = *recorded_family(record_file);
        const auto cleanup = qScopeGuard([&] { ::kill(family.child, SIGKILL); });
        const auto quit = [&] {
            if (close_button)
                bench.window->root()->close();
            else
                bench.window->click("Quitter");
        };

        quit();
        QCOMPARE(dialogs.shown.size(), 2);
        QCOMPARE(dialogs.shown[1].kind, "yes_no");
        QCOMPARE(dialogs.shown[1].title, "Confirmation");
        QCOMPARE(dialogs.shown[1].text, quit_during_run_text);
        QVERIFY(bench.window->root()->isVisible());
        QVERIFY(bench.app().programming_under_way());
        QVERIFY(!live_processes_in_group(family.group).isEmpty());

        quit();
        QCOMPARE(dialogs.shown.size(), 3);
        QVERIFY(!bench.window->root()->isVisible());
        QVERIFY(!bench.app().programming_under_way());
        // Killed before the window closed; zombies are reaped by the event loop.
        QTRY_VERIFY2_WITH_TIMEOUT(live_processes_in_group(family.group).isEmpty(),
                                  qPrintable(live_processes_in_group(family.group).join(", ")), wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists("/proc/" + QString::number(family.pid)), wait_ms);
    }

    // Quitter between the port list's arrival and the boot loader box:
    // the box, already on its way, does not open after the window closed.
    void quit_before_the_box_opens_nothing()
    {
        Bench bench;
        bench.window->root()->show();
        bench.choose("fw.bin");
        struct Gate {
            std::atomic<bool> entered = false;
            std::atomic<bool> open = false;
            std::atomic<bool> returned = false;
        };
        auto gate = std::make_shared<Gate>();
        bench.app().platform.serial_ports = [gate] {
            gate->entered = true;
            while (!gate->open)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gate->returned = true;
            return ports_without_identity({port});
        };
        ScriptedDialogs& dialogs = bench.window->dialogs();
        dialogs.answers = {true};  // Yes to quitting
        bench.window->click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(gate->entered.load(), wait_ms);

        // The list comes in, and its end is handled, without the event loop
        // running what that posts: the operator's click comes first.
        gate->open = true;
        QDeadlineTimer deadline(wait_ms);
        while (!gate->returned && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY(gate->returned);
        // The listing thread hands its result over just after returning it;
        // on a machine too slow for this, the test passes without proving anything.
        QThread::msleep(100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        bench.window->click("Quitter");
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].text, quit_during_run_text);
        QVERIFY(!bench.window->root()->isVisible());

        // What was posted before the click runs now: no box among it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCOMPARE(dialogs.shown.size(), 1);
        QVERIFY(!bench.app().programming_under_way());
    }

    // Cancel in the "Mode Bootloader" box says so, and the keyboard is back
    // on "Programmer", which had it when pressed (disabled meanwhile, it had
    // passed it on).
    void cancel_in_the_box_gives_the_focus_back()
    {
        Bench bench;
        bench.choose("fw.bin");
        bench.window->root()->show();
        QVERIFY(QTest::qWaitForWindowActive(bench.window->root()));
        QPushButton* program = bench.window->button("Programmer");
        program->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), program);
        bench.window->dialogs().answers = {false};
        QTest::keyClick(program, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!bench.app().programming_under_way(), 60000);
        QCOMPARE(bench.window->dialogs().shown.size(), 1);
        QCOMPARE(bench.window->log(), cancelled_line);
        QCOMPARE(bench.window->status(), cancelled_status);
        QCOMPARE(QApplication::focusWidget(), program);
    }

    // Without the port list nothing new can be told from it: the program
    // says so, asks for the double tap and programs the port selected,
    // rather than look for a boot loader in a list taken after the double tap.
    void port_list_that_cannot_be_had()
    {
        Bench bench;
        bench.app().flash_limits.bootloader_port = std::chrono::milliseconds(60000);
        bench.app().platform.serial_ports = []() -> std::vector<ListedPort> {
            throw std::runtime_error("udev ne répond pas");
        };
        const QString path = bench.choose("fw.bin");
        bench.window->dialogs().answers = {true};
        QVERIFY(bench.run_programmer());
        QCOMPARE(bench.window->dialogs().shown.size(), 1);
        QCOMPARE(bench.window->dialogs().shown[0].title, "Mode Bootloader");
        const QString log = bench.window->log();
        QVERIFY2(log.startsWith("--- Liste des ports indisponible : programmation sur le port sélectionné " + port
                                + " ---\n--- Programmation de fw.bin sur " + port + " ---\n"),
                 qPrintable(log));
        QVERIFY2(log.endsWith(success_end), qPrintable(log));
    }

    // Quitter with a run and a save under way: every question comes before
    // anything ends, so a No to either leaves both going (once, Yes to the
    // run then No to the save left a dead run behind).
    void quit_asks_every_question_first_data()
    {
        QTest::addColumn<QList<bool>>("answers");  // to the run's question, then to the save's
        QTest::addColumn<bool>("quits");
        QTest::newRow("No to the run") << QList<bool>{false} << false;
        QTest::newRow("Yes to the run, No to the save") << QList<bool>{true, false} << false;
        QTest::newRow("Yes to both") << QList<bool>{true, true} << true;
    }
    void quit_asks_every_question_first()
    {
        QFETCH(QList<bool>, answers);
        QFETCH(bool, quits);
        HeldRun run;
        QVERIFY(run.start());
        Bench& bench = run.bench;
        ScriptedDialogs& dialogs = bench.window->dialogs();

        // A save of a log of several pages, its writes held.
        for (int i = 0; i < 40; ++i)
            bench.app().append_to_text(QString("ligne de la carte n°%1 ✓\n").arg(i).repeated(100));
        auto gate = std::make_shared<Gate>();
        gate->passes.acquire(gate->passes.available());
        bench.app().log_files = gated_files(gate);
        dialogs.files = {bench.firmware.file("journal.txt")};
        bench.app().save_log();
        QVERIFY(bench.app().log_saving()->job());
        gate->opens_on_cancel_of = bench.app().log_saving()->job();

        const qsizetype before = dialogs.shown.size();
        dialogs.answers.assign(answers.begin(), answers.end());
        bench.window->click("Quitter");
        QCOMPARE(dialogs.shown.size() - before, answers.size());
        QCOMPARE(dialogs.shown[before].text, quit_during_run_text);
        QCOMPARE(dialogs.default_no_questions, 1);
        if (answers.size() > 1)
            QVERIFY(dialogs.shown[before + 1].text.startsWith("L'enregistrement du journal n'est pas terminé."));
        if (quits) {
            QVERIFY(!bench.window->root()->isVisible());
            QVERIFY(!bench.app().programming_under_way());
            QVERIFY(!bench.app().log_saving()->job());
            return;
        }
        // Nothing ended: the run goes on to its outcome, and so does the save.
        QVERIFY(bench.window->root()->isVisible());
        QVERIFY(bench.app().programming_under_way());
        QVERIFY(bench.app().log_saving()->job());
        QCOMPARE(bench.window->status(), "🔄 Programmation en cours...");
        QVERIFY(run.end());
        QTRY_VERIFY_WITH_TIMEOUT(!bench.app().programming_under_way(), wait_ms);
        QVERIFY2(bench.window->log().contains("Verify successful\n\n" + success_end), qPrintable(bench.window->log().right(500)));
        QCOMPARE(bench.window->status(), "✅ Programmation terminée");
        gate->passes.release(1000000);
        QTRY_VERIFY_WITH_TIMEOUT(!bench.app().log_saving()->job(), wait_ms);
    }

    // The run's question has No by default, and goes when the run ends
    // while it is open: the window stays, with the run's outcome.
    void quit_question_goes_with_the_run()
    {
        HeldRun run;
        QVERIFY(run.start());
        Bench& bench = run.bench;
        ScriptedDialogs& dialogs = bench.window->dialogs();
        bool ended_while_open = false;
        dialogs.while_open = [&] {
            run.end();
            ended_while_open = QTest::qWaitFor([&] { return !bench.app().programming_under_way(); }, wait_ms);
        };
        bench.window->click("Quitter");
        dialogs.while_open = nullptr;
        QVERIFY(ended_while_open);
        QCOMPARE(dialogs.default_no_questions, 1);
        QCOMPARE(dialogs.dismissed, 1);
        QVERIFY(bench.window->root()->isVisible());
        QVERIFY(bench.window->log().endsWith(success_end));
        QCOMPARE(bench.window->status(), "✅ Programmation terminée");
    }

    // Without monitoring, the selection follows the board back after the
    // run for a while: that is no run any more, so "Programmer" works and
    // "Quitter" asks nothing.
    void following_the_board_is_no_run_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("Quitter") << true;
        QTest::newRow("Programmer again") << false;
    }
    void following_the_board_is_no_run()
    {
        QFETCH(bool, quit);
        Folder gates;
        const QString go_end = gates.file("end");
        Bossac bossac;
        bossac.on_run = wait_for_file(go_end) + "echo 'Verify successful'\n";
        Bench bench(bossac);
        bench.window->root()->show();
        bench.app().flash_limits.board_return = std::chrono::milliseconds(120000);
        // Listed before the run; gone during it, as a board reset by bossac.
        auto listed = std::make_shared<std::atomic<bool>>(true);
        bench.app().platform.serial_ports = [listed] {
            return *listed ? ports_without_identity({port}) : std::vector<ListedPort>{};
        };
        bench.choose("fw.bin");
        ScriptedDialogs& dialogs = bench.window->dialogs();
        dialogs.answers = {true};
        bench.window->click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().contains("Commande : "), wait_ms);
        *listed = false;
        QVERIFY(QFile(go_end).open(QIODevice::WriteOnly));
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().endsWith(success_end), wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!bench.app().programming_under_way(), wait_ms);
        QVERIFY(bench.window->button("Programmer")->isEnabled());
        const qsizetype boxes = dialogs.shown.size();
        if (quit) {
            bench.window->click("Quitter");
            QCOMPARE(dialogs.shown.size(), boxes);
            QVERIFY(!bench.window->root()->isVisible());
            return;
        }
        *listed = true;
        dialogs.answers = {true};
        bench.window->click("Programmer");
        QVERIFY(bench.app().programming_under_way());
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->log().count(success_end) == 2, wait_ms);
    }

    // The real bossac 1.9.1 against a pseudo-terminal with nothing behind it.
    void real_bossac_without_board()
    {
        if (!QFileInfo("/usr/bin/bossac").isExecutable())
            QSKIP("bossac is not installed (package bossa-cli)");
        const Pty line;
        const QString pty = QString::fromStdString(line.path());

        Folder program;
        Folder firmware;
        FakePlatform fake;
        fake.program_dir = program.path();
        TestWindow window(fake);
        window.app().port_var->set(pty);
        window.app().flash_limits.bootloader_port = std::chrono::milliseconds(0);
        // Touched, the line has no board to answer: the box at once.
        window.app().flash_limits.touch_answer = std::chrono::milliseconds(0);
        const QString path = firmware.write("blink v2.bin", QByteArray(256, '\x5a'));
        window.app().bin_file_var->set(path);
        window.dialogs().answers = {true};
        window.click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(!window.app().programming_under_way(), 60000);

        const QString log = window.log();
        const QString tool = window.app().get_bossac_path();
        QVERIFY2(log.startsWith(fallback_line(pty) + "--- Programmation de blink v2.bin sur " + pty + " ---\n"
                                "Commande : " + tool + " -i -d -U -e -w -v --offset=0x2000 -b " + path
                                + " -R --port=" + pty + "\nSortie bossac:\n"),
                 qPrintable(log));
        QVERIFY2(log.contains("No device found on " + pty + "\n"), qPrintable(log));
        QVERIFY2(log.endsWith("\n" + failure_end + "Raison : No device found on " + pty + "\n"), qPrintable(log));
        QCOMPARE(window.status(), "❌ Erreur de programmation");
    }
};

QTEST_MAIN(TestProgramming)
#include "test_programming.moc"
