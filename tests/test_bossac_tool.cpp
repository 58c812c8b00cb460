// Finding bossac and checking it before the operator is asked for the boot
// loader: the lookup order, the file and permission tests, the probe, and
// the Windows branch, with stand-in scripts in temporary folders.

#include "support/stand_in_tools.h"
#include "support/stdout_capture.h"
#include "support/test_window.h"

#include <QTest>

using namespace stand_in;

namespace {

// The whole text of the error box, compared exactly, so a change of wording in the application has
// to be made here too.
const QString not_found_text =
    "❌ **bossac non trouvé ou non exécutable**\n"
    "\n"
    "Pour flasher l'Arduino, **bossac** est requis.\n"
    "\n"
    "📌 **Solutions sous Linux (Kubuntu) :**\n"
    "1. Installez bossac depuis les dépôts :\n"
    "   sudo apt install bossa-cli\n"
    "2. Ou téléchargez-le depuis :\n"
    "   https://github.com/shumatech/BOSSA/releases\n"
    "   Puis exécutez : chmod +x bossac\n"
    "3. Placez **bossac** dans /usr/local/bin/ ou dans le même dossier que cette application.\n"
    "4. Redémarrez l'application.";

const std::chrono::milliseconds generous_limit{20000};
const std::chrono::milliseconds short_limit{1000};

// Built from the path because the tool lies in a temporary folder, whose name is not known
// beforehand. The path occurs twice, in the heading and in the command to type.
QString not_executable_text(const QString& path)
{
    return "❌ **" + path + " n'est pas exécutable**\n\nExécutez :\nchmod +x " + path;
}

// Every place the lookup may look, none of them the test program's own
// folder nor one that holds the real bossac.
struct Places {
    // Takes part only in tests that point platform.resource_dir at it once the window is built;
    // window_for does not set it.
    Folder resources;
    Folder program;
    Folder path_dir;  // bossac on the search path
    Folder which_dir; // `which` alone
    Folder firmware;
    Folder args;

    QString args_file() const { return args.file("args"); }
    QString put_bossac(const Folder& where, const Bossac& bossac = {}, bool executable = true) const
    {
        return where.script("bossac", bossac_script(bossac, args_file()), executable);
    }
};

// A window whose own folder is `places.program`, ready to press "Programmer":
// a firmware file and a port are chosen.
std::unique_ptr<TestWindow> window_for(const Places& places, bool windows = false)
{
    FakePlatform fake;
    fake.windows = windows;
    fake.program_dir = places.program.path();
    auto window = std::make_unique<TestWindow>(fake);
    // Generous for a loaded machine; the rows about a limit shorten theirs.
    // No port appears in these tests: the one selected is programmed at once.
    window->app().flash_limits = {generous_limit, generous_limit, generous_limit, std::chrono::milliseconds(0)};
    window->app().bin_file_var->set(places.firmware.write("fw.bin", QByteArray(64, '\0')));
    window->app().port_var->set("/dev/ttyACM0");
    return window;
}

}  // namespace

// The lookup tests call get_bossac_path directly. The others press "Programmer" and turn the event
// loop until programming_under_way() is false. The answer prepared for the "Mode Bootloader" box
// decides how far such a press goes: false ends it after the check, true lets it go on to run the
// tool.
class TestBossacTool : public QObject {
    Q_OBJECT

private slots:
    void lookup_order_data()
    {
        QTest::addColumn<bool>("in_resources");
        QTest::addColumn<bool>("beside_program");
        QTest::addColumn<bool>("on_path");
        QTest::addColumn<QString>("which");  // "real", "none", or a stand-in's body
        QTest::addColumn<QString>("expected"); // "resources", "program", "path" or the bare name
        QTest::addColumn<bool>("past_limit");

        QTest::newRow("resource folder first") << true << true << true << "real" << "resources" << false;
        QTest::newRow("beside the program before the search path")
            << false << true << true << "real" << "program" << false;
        QTest::newRow("search path through which") << false << false << true << "real" << "path" << false;
        // The bare name comes back although path_dir holds a bossac: without "which" the lookup
        // does not go through the search path itself.
        QTest::newRow("search path without which") << false << false << true << "none" << "bossac" << false;
        QTest::newRow("nowhere") << false << false << false << "real" << "bossac" << false;
        QTest::newRow("which fails") << false << false << true << "echo \"$PATH_DIR/bossac\"; exit 1\n"
                                     << "bossac" << false;
        QTest::newRow("which names no file") << false << false << true << "echo /nonexistent/bossac\n"
                                             << "bossac" << false;
        // printf turns \377 into the byte 0xFF, which never occurs in UTF-8, so the output as a
        // whole is refused even though a real path follows.
        QTest::newRow("which output that does not decode")
            << false << false << true << "printf '\\377%s\\n' \"$PATH_DIR/bossac\"\n" << "bossac" << false;
        // Two blanks before the path, and a blank and two line feeds after it, have to go, or the
        // text would name no existing file.
        QTest::newRow("which output trimmed")
            << false << false << true << "printf '  %s \\n\\n' \"$PATH_DIR/bossac\"\n" << "path" << false;
        // With exec, sleep takes the place of the shell, so ending the process that was started
        // ends the sleep too and leaves no child running.
        QTest::newRow("which past its limit") << false << false << true << "exec sleep 30\n" << "bossac" << true;
    }

    void lookup_order()
    {
        QFETCH(bool, in_resources);
        QFETCH(bool, beside_program);
        QFETCH(bool, on_path);
        QFETCH(QString, which);
        QFETCH(QString, expected);
        QFETCH(bool, past_limit);

        Places places;
        if (in_resources)
            places.put_bossac(places.resources);
        if (beside_program)
            places.put_bossac(places.program);
        if (on_path)
            places.put_bossac(places.path_dir);
        // Any other text is the body of a script. PATH_DIR is set in front of it because the
        // temporary folder does not exist yet when the rows are written.
        if (which == "real")
            places.which_dir.add_which();
        else if (which != "none")
            places.which_dir.script("which", "PATH_DIR='" + places.path_dir.path() + "'\n" + which);
        const SearchPath path({places.path_dir.path(), places.which_dir.path()});

        auto window = window_for(places);
        // Set in every row, so where this folder holds no bossac the lookup must go past it to the
        // next place.
        window->app().platform.resource_dir = [dir = places.resources.path()] { return std::optional(dir); };
        if (past_limit)
            window->app().flash_limits.which = short_limit;

        // The expected column names a place because the real paths are known only here. A text
        // that names none of the places, the bare "bossac", is compared as it is.
        const QString found = window->app().get_bossac_path();
        if (expected == "resources")
            QCOMPARE(found, places.resources.file("bossac"));
        else if (expected == "program")
            QCOMPARE(found, places.program.file("bossac"));
        else if (expected == "path")
            QCOMPARE(found, places.path_dir.file("bossac"));
        else
            QCOMPARE(found, expected);
    }

    // Only regular files count, and no permission is tested while looking.
    void lookup_takes_files_only()
    {
        Places places;
        // A folder bearing the tool's name, beside the program: a test for mere existence would
        // take it for the tool.
        QDir(places.program.path()).mkdir("bossac");
        // Written without the right to execute, and the second lookup below still has to return
        // it. That right is tested later, when "Programmer" is pressed.
        places.resources.script("bossac", "exit 0\n", false);
        places.which_dir.add_which();
        const SearchPath path({places.which_dir.path()});
        auto window = window_for(places);
        // The search path offers "which" but no bossac, so once the folder is passed over only the
        // bare name is left.
        QCOMPARE(window->app().get_bossac_path(), "bossac");
        // Replacing the function between two lookups is enough, since each lookup asks it anew.
        window->app().platform.resource_dir = [dir = places.resources.path()] { return std::optional(dir); };
        QCOMPARE(window->app().get_bossac_path(), places.resources.file("bossac"));
    }

    void check_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("place");  // "program", "program, not executable", "path", "garbage", "none"
        QTest::addColumn<bool>("with_which");
        QTest::addColumn<QString>("on_help");
        QTest::addColumn<QString>("outcome"); // "passes", "not found", "not executable", "unhandled"
        QTest::addColumn<QString>("stderr_has");
        QTest::addColumn<bool>("past_limit");

        // Statuses 0, 1 and 2 all pass in these rows: what counts is that the tool starts and ends
        // by itself, not the status it ends with.
        QTest::newRow("help ending with status 1") << false << "program" << true << "" << "passes" << "" << false;
        QTest::newRow("help ending with status 0")
            << false << "program" << true << "exit 0\n" << "passes" << "" << false;
        QTest::newRow("help ending with status 2")
            << false << "program" << true << "exit 2\n" << "passes" << "" << false;
        QTest::newRow("on the search path") << false << "path" << true << "" << "passes" << "" << false;
        // The shell kills itself with signal 9, so it does not end by itself. The operator gets
        // the same box as for a missing tool, although the file is there.
        QTest::newRow("probe ended by a signal")
            << false << "program" << true << "kill -9 $$\n" << "not found" << "" << false;
        QTest::newRow("probe past its limit")
            << false << "program" << true << "exec sleep 30\n" << "not found" << "" << true;
        QTest::newRow("nowhere") << false << "none" << true << "" << "not found" << "" << false;
        QTest::newRow("search path without which") << false << "path" << false << "" << "not found" << "" << false;
        QTest::newRow("not executable")
            << false << "program, not executable" << true << "" << "not executable" << "" << false;
        // The file may be executed but holds neither a program nor a #! line, so the system
        // refuses to start it. No box is shown, and the system's message is looked for on the
        // error stream.
        QTest::newRow("no program inside")
            << false << "garbage" << true << "" << "unhandled" << "Exec format error" << false;

        // With windows false the same set-up ends in "not found". Here the press gets as far as
        // the boot loader's box, so the missing "which" does not count against the tool.
        QTest::newRow("windows: search path without which")
            << true << "path" << false << "" << "passes" << "" << false;
        QTest::newRow("windows: nowhere") << true << "none" << false << "" << "not found" << "" << false;
        // The same file gives a box with the chmod command when windows is false. Here the attempt
        // to start it is made, and the refusal comes from the system.
        QTest::newRow("windows: no permission test")
            << true << "program, not executable" << true << "" << "unhandled" << "Permission denied" << false;
        QTest::newRow("windows: probe ended by a signal")
            << true << "program" << true << "kill -9 $$\n" << "not found" << "" << false;
    }

    void check()
    {
        QFETCH(bool, windows);
        QFETCH(QString, place);
        QFETCH(bool, with_which);
        QFETCH(QString, on_help);
        QFETCH(QString, outcome);
        QFETCH(QString, stderr_has);
        QFETCH(bool, past_limit);

        Places places;
        Bossac bossac;
        bossac.on_help = on_help;
        if (place == "program")
            places.put_bossac(places.program, bossac);
        else if (place == "program, not executable")
            places.put_bossac(places.program, bossac, false);
        else if (place == "path")
            places.put_bossac(places.path_dir, bossac);
        else if (place == "garbage")
            places.program.write("bossac", "not a program\n", QFile::ReadOwner | QFile::ExeOwner);
        if (with_which)
            places.which_dir.add_which();
        const SearchPath path({places.path_dir.path(), places.which_dir.path()});

        auto window = window_for(places, windows);
        if (past_limit)
            window->app().flash_limits.probe = short_limit;
        window->dialogs().answers = {false};  // Cancel at "Mode Bootloader"
        // Descriptor 2 is the standard error stream. The capture starts before the press, so that
        // it covers the whole check.
        StreamCapture errors(2);
        window->click("Programmer");
        // The click returns while the check is still going on, so the test turns the event loop
        // until it ends. The 60 seconds exceed the 20 allowed to "which" and the 20 allowed to the
        // probe taken together.
        QTRY_VERIFY_WITH_TIMEOUT(!window->app().programming_under_way(), 60000);

        const QList<ShownBox>& shown = window->dialogs().shown;
        if (outcome == "passes") {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].kind, "ok_cancel");
            QCOMPARE(shown[0].title, "Mode Bootloader");
        } else if (outcome == "not found") {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].kind, "error");
            QCOMPARE(shown[0].title, "Erreur");
            QCOMPARE(shown[0].text, not_found_text);
        } else if (outcome == "not executable") {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].kind, "error");
            QCOMPARE(shown[0].title, "Erreur");
            QCOMPARE(shown[0].text, not_executable_text(places.program.file("bossac")));
        } else {
            QVERIFY(shown.isEmpty());
        }
        if (!stderr_has.isEmpty())
            QVERIFY2(errors.text().contains(stderr_has.toUtf8()), errors.text().constData());
        // Nothing is logged before the boot loader's box; Cancel there says so.
        const bool box_cancelled = outcome == "passes";
        // In the other outcomes the log stays empty and the status stays at "Prêt": a check that
        // fails leaves no trace in the window besides its box.
        QCOMPARE(window->log(), box_cancelled ? QString("--- Programmation annulée ---\n") : QString());
        QCOMPARE(window->status(), box_cancelled ? QString("❌ Programmation annulée") : QString("Prêt"));
    }

    // The bare name is looked for as a file in the working directory, but the
    // program that runs comes from the search path.
    void bare_name_runs_from_search_path()
    {
        Places places;
        Bossac from_path;
        from_path.on_run = "echo 'bossac du chemin'\n";
        places.put_bossac(places.path_dir, from_path);
        Folder cwd;
        Bossac from_cwd;
        from_cwd.on_run = "echo 'bossac du dossier courant'\n";
        // Without this file the press would end in "not found", as in the row of check_data that
        // has a bossac on the search path but no "which".
        cwd.script("bossac", bossac_script(from_cwd, places.args_file()));
        // The folder for "which" is left out, so the lookup falls back to the bare name.
        const SearchPath path({places.path_dir.path()});
        const WorkingDirectory working(cwd.path());

        auto window = window_for(places);
        // True accepts the "Mode Bootloader" box, so this press goes on to the programming run.
        window->dialogs().answers = {true};
        window->click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(!window->app().programming_under_way(), 60000);

        // Two things are checked apart: the command shows the name that was asked for, and the
        // output shows the file that answered to it.
        QVERIFY2(window->log().contains("\nCommande : bossac -i "), qPrintable(window->log()));
        QVERIFY2(window->log().contains("Sortie bossac:\nbossac du chemin\n"), qPrintable(window->log()));
        QVERIFY(!window->log().contains("dossier courant"));
    }

    void which_result_is_what_runs()
    {
        Places places;
        places.put_bossac(places.path_dir);
        places.which_dir.add_which();
        const SearchPath path({places.path_dir.path(), places.which_dir.path()});
        auto window = window_for(places);
        window->dialogs().answers = {true};
        window->click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(!window->app().programming_under_way(), 60000);
        // Unlike the test above, the command begins with a full path: what "which" found is passed
        // on to the run, not looked up again by name.
        QVERIFY2(window->log().contains("\nCommande : " + places.path_dir.file("bossac") + " -i "),
                 qPrintable(window->log()));
    }

    // Nothing is remembered between two presses of "Programmer".
    void removal_between_presses()
    {
        Places places;
        const QString tool = places.put_bossac(places.program);
        places.which_dir.add_which();
        const SearchPath path({places.which_dir.path()});
        auto window = window_for(places);
        window->dialogs().answers = {false};
        window->click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(!window->app().programming_under_way(), 60000);
        QCOMPARE(window->dialogs().shown.size(), 1);
        QCOMPARE(window->dialogs().shown[0].title, "Mode Bootloader");

        // The tool goes while the window stays open. A path or a passed check kept from the first
        // press would bring the boot loader's box again instead of the error.
        QVERIFY(QFile::remove(tool));
        window->click("Programmer");
        QTRY_VERIFY_WITH_TIMEOUT(!window->app().programming_under_way(), 60000);
        QCOMPARE(window->dialogs().shown.size(), 2);
        QCOMPARE(window->dialogs().shown[1].text, not_found_text);
        // Only the first press's Cancel in the box is in the log.
        QCOMPARE(window->log(), QString("--- Programmation annulée ---\n"));
    }

    // `which` and the probe run beside the event loop: the queue is drained
    // and "Programmer" cannot start a second check while they run.
    void lookup_and_probe_leave_the_window_free_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("which") << "which";
        QTest::newRow("probe") << "probe";
    }
    void lookup_and_probe_leave_the_window_free()
    {
        QFETCH(QString, stage);
        Places places;
        // The gate is a file that does not exist yet. A waiting script looks for it every 0.05
        // seconds, so the test decides when the script goes on and does not depend on timing.
        const QString gate = places.args.file("gate");
        const QString wait_for_gate = "while [ ! -e '" + gate + "' ]; do sleep 0.05; done\n";
        Bossac bossac;
        if (stage == "probe")
            bossac.on_help = wait_for_gate;
        places.put_bossac(places.path_dir, bossac);
        places.which_dir.script("which", wait_for_gate + "echo '" + places.path_dir.file("bossac") + "'\n");
        const SearchPath path({places.which_dir.path()});

        auto window = window_for(places);
        window->dialogs().answers = {false};  // Cancel at "Mode Bootloader"
        window->click("Programmer");
        // Tested before the event loop turns again: the busy state and the disabled button are set
        // within the press itself, which leaves no gap for another press.
        QVERIFY(window->app().programming_under_way());
        QVERIFY(!window->button("Programmer")->isEnabled());
        // Called directly because clicking a disabled button does nothing in Qt, so the refusal
        // has to come from the function itself.
        window->app().program_arduino();  // as if pressed again: nothing more starts
        // Text put in the queue now reaches the log only if the event loop keeps turning while the
        // script waits.
        window->app().queue->put("Réponse de la carte\n");
        QTRY_COMPARE_WITH_TIMEOUT(window->log(), QString("Réponse de la carte\n"), 10000);
        // With the gate closed the check cannot have ended, so no box may be there yet.
        QVERIFY(window->dialogs().shown.isEmpty());

        // Opening the file for writing creates it, and its existence is all the scripts look for.
        QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
        QTRY_VERIFY_WITH_TIMEOUT(!window->app().programming_under_way(), 60000);
        // A single box also shows that the second call, made during the wait, started no check of
        // its own.
        QCOMPARE(window->dialogs().shown.size(), 1);
        QCOMPARE(window->dialogs().shown[0].title, "Mode Bootloader");
        QVERIFY(window->button("Programmer")->isEnabled());
    }
};

QTEST_MAIN(TestBossacTool)
#include "test_bossac_tool.moc"
