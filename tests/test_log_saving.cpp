// "Enregistrer le journal…" and "Continuer l'enregistrement" in the
// production window: the file dialog asked, the saved file, the progress
// dialog and its "Annuler", the "Erreur" box, Quitter during a save, and
// recording after every drain, with failures put in through the file seam.

#include "app/log_model/log_model.h"
#include "app/log_save/log_recorder.h"
#include "app/log_save/save_job.h"
#include "app/log_saving.h"
#include "app/log_view/log_view.h"

#include "support/gated_log_files.h"
#include "support/patience.h"
#include "support/test_window.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<absent>";
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString board_lines(int first, int count)
{
    QString text;
    for (int line = first; line < first + count; ++line)
        text += QString("t=%1.100 T=21.53 °C H=45.20 ✓ OK\n").arg(line);
    return text;
}

struct Window {
    TestWindow window;
    SerialSenderApp& app = window.app();
    LogSaving& saving = *app.log_saving();
    QTemporaryDir dir;
    QString path = dir.filePath("journal.txt");

    // A log of several pages, so that a save writes more than once.
    Window()
    {
        for (int i = 0; i < 40; ++i)
            app.append_to_text(board_lines(i * 100, 100));
    }
    bool saved() { return !saving.job(); }
    QLabel* label() const { return saving.record_label(); }
    // A drain with these lines in the queue.
    void drain(const QString& text)
    {
        app.queue->put(text.toStdString());
        app.process_queue();
    }
};

// The log as a file with times holds it: each line after its date and time,
// as the log keeps them.
QByteArray log_with_times(const LogModel& model)
{
    const LogStore& store = model.store();
    const QByteArray text = model.text().toUtf8();
    QByteArray out;
    qsizetype at = 0;
    for (qint64 block = 0; block < store.block_count(); ++block) {
        const std::optional<LineTime> time = model.line_time(block);
        if (!store.block_starts_line(block) || !time)
            continue;
        const qsizetype start = qsizetype(store.block_start(block));
        out += text.mid(at, start - at);
        out += (line_time_text(*time, true) + ' ').toUtf8();
        at = start;
    }
    return out + text.mid(at);
}

}  // namespace

class TestLogSaving : public QObject {
    Q_OBJECT
private slots:
    // Ctrl+S asks through the dialog seam, and the file holds the log exactly.
    void ctrl_s_saves_the_log()
    {
        Window w;
        w.window.root()->show();
        QVERIFY(QTest::qWaitForWindowActive(w.window.root()));
        w.window.dialogs().files = {w.path};
        QTest::keyClick(w.app.text_area, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w.window.dialogs().shown.size(), 1);
        QCOMPARE(w.window.dialogs().shown[0].kind, QString("save_file"));
        QCOMPARE(w.window.dialogs().shown[0].title, QString("Enregistrer le journal"));
        QCOMPARE(w.window.dialogs().last_filters,
                 (QStringList{"Fichiers texte (*.txt *.log)", "Tous les fichiers (*)"}));
        QCOMPARE(w.window.dialogs().last_default_suffix, QString("txt"));
        QVERIFY(w.saving.job());
        QVERIFY(!w.saving.save_action()->isEnabled());
        const QByteArray log = w.window.log().toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(w.saved(), wait_ms);
        QCOMPARE(read_file(w.path), log);
        QCOMPARE(w.window.status(), "✅ Journal enregistré : " + w.path);
        QVERIFY(w.saving.save_action()->isEnabled());
        QVERIFY(!w.saving.progress());
        QVERIFY(!w.saving.recorder());
        QCOMPARE(w.window.dialogs().shown.size(), 1);
    }

    // The window's items close the log's context menu.
    void the_log_menu_offers_saving()
    {
        Window w;
        w.window.root()->show();
        QVERIFY(QTest::qWaitForWindowActive(w.window.root()));
        QStringList items;
        QTimer::singleShot(0, w.app.text_area, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    items << action->text() + (action->isCheckable() ? " [case]" : "");
            menu->close();
        });
        LogView* log = w.app.text_area;
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(20, 20), log->viewport()->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(log->viewport(), &event);
        QTRY_VERIFY_WITH_TIMEOUT(!items.isEmpty(), wait_ms);
        QCOMPARE(items.mid(items.size() - 2),
                 (QStringList{"Enregistrer le journal…", "Continuer l'enregistrement [case]"}));
        QCOMPARE(w.saving.save_action()->shortcut(), QKeySequence(QKeySequence::Save));
    }

    void the_dialog_cancelled_saves_nothing()
    {
        Window w;
        w.window.dialogs().files = {std::nullopt};
        w.app.save_log();
        QVERIFY(!w.saving.job());
        QCOMPARE(entries(w.dir.path()), QStringList{});
        QCOMPARE(w.window.status(), QString("Prêt"));
    }

    // "Annuler" in the progress dialog: no file, the older one intact.
    void annuler_leaves_the_older_file()
    {
        Window w;
        write_file(w.path, "ancienne version\n");
        auto gate = std::make_shared<Gate>();
        gate->passes.acquire(gate->passes.available());
        w.app.log_files = gated_files(gate);
        w.window.dialogs().files = {w.path};
        w.app.save_log();
        QVERIFY(w.saving.progress());
        QCOMPARE(w.saving.progress()->labelText(), QString("Enregistrement du journal dans journal.txt…"));
        QCOMPARE(w.saving.progress()->windowTitle(), QString("Enregistrer le journal"));
        // Shown once the save has lasted a moment.
        QTRY_VERIFY_WITH_TIMEOUT(w.saving.progress()->isVisible(), wait_ms);
        auto* cancel = w.saving.progress()->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QString("Annuler"));
        cancel->click();
        gate->passes.release(1000000);
        QTRY_VERIFY_WITH_TIMEOUT(w.saved(), wait_ms);
        QVERIFY(!w.saving.progress());
        QCOMPARE(read_file(w.path), QByteArray("ancienne version\n"));
        QCOMPARE(entries(w.dir.path()), QStringList{"journal.txt"});
        QCOMPARE(w.window.dialogs().shown.size(), 1);
        QVERIFY(w.saving.save_action()->isEnabled());
    }

    // A failure says why in an "Erreur" box, with the platform's message.
    void a_failure_is_told()
    {
        Window w;
        write_file(w.dir.filePath("fichier"), "pas un dossier\n");
        const QString path = w.dir.filePath("fichier/journal.txt");
        w.window.dialogs().files = {path};
        w.app.save_log();
        QTRY_VERIFY_WITH_TIMEOUT(w.saved(), wait_ms);
        QCOMPARE(w.window.dialogs().shown.size(), 2);
        const ShownBox box = w.window.dialogs().shown[1];
        QCOMPARE(box.kind, QString("error"));
        QCOMPARE(box.title, QString("Erreur"));
        QCOMPARE(box.text, "Impossible d'enregistrer le journal dans " + path + " :\n"
                               + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        QCOMPARE(entries(w.dir.path()), QStringList{"fichier"});
        QCOMPARE(w.window.status(), QString("Prêt"));
    }

    // Quitter while a save runs asks; staying keeps the save, quitting cancels it.
    void quitter_during_a_save_asks()
    {
        Window w;
        write_file(w.path, "ancienne version\n");
        auto gate = std::make_shared<Gate>();
        gate->passes.acquire(gate->passes.available());
        w.app.log_files = gated_files(gate);
        w.window.root()->show();
        w.window.dialogs().files = {w.path};
        w.app.save_log();
        w.window.dialogs().answers = {false};
        w.window.click("Quitter");
        QCOMPARE(w.window.dialogs().shown.size(), 2);
        QCOMPARE(w.window.dialogs().shown[1].kind, QString("yes_no"));
        QCOMPARE(w.window.dialogs().shown[1].title, QString("Confirmation"));
        QCOMPARE(w.window.dialogs().shown[1].text,
                 QString("L'enregistrement du journal n'est pas terminé.\nQuitter l'annule.\n\nQuitter quand même ?"));
        QVERIFY(w.window.root()->isVisible());
        QVERIFY(w.saving.job());

        w.window.dialogs().answers = {true};
        // The writer goes on only once the save is cancelled, as a slow disk would.
        gate->opens_on_cancel_of = w.saving.job();
        w.window.click("Quitter");
        QVERIFY(!w.saving.job());
        QVERIFY(!w.window.root()->isVisible());
        QCOMPARE(w.window.dialogs().shown.size(), 3);
        QCOMPARE(read_file(w.path), QByteArray("ancienne version\n"));
        QCOMPARE(entries(w.dir.path()), QStringList{"journal.txt"});
    }

    // With the times shown when the save starts, every line of the file, saved
    // or recorded, starts with its date and time; hiding them later changes
    // nothing for that file.
    void the_times_shown_go_to_the_file()
    {
        Window w;
        w.app.text_area->set_times_shown(true);
        const LineTime morning = QDateTime(QDate(2026, 12, 16), QTime(19, 9, 30, 522)).toMSecsSinceEpoch();
        w.app.append_to_text("une ligne de la carte\n", morning);
        w.app.append_to_text("une ligne sans fin, ", morning + 1000);
        w.app.append_to_text("finie plus tard\n", morning + 2000);
        w.window.dialogs().files = {w.path};
        w.saving.record_action()->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.saved() && w.saving.recorder(), wait_ms);
        QVERIFY(read_file(w.path).contains("2026-12-16 19:09:30.522 une ligne de la carte\n"
                                           "2026-12-16 19:09:31.522 une ligne sans fin, finie plus tard\n"));
        QCOMPARE(read_file(w.path), log_with_times(*w.app.log_model));
        w.app.text_area->set_times_shown(false);
        // A clock set back is written as it was.
        w.app.append_to_text("en retard\nsuite ", morning - 60'000);
        w.app.queue->put(ReadChunk("de la carte\n"));
        w.app.process_queue();
        QTRY_COMPARE_WITH_TIMEOUT(read_file(w.path), log_with_times(*w.app.log_model), wait_ms);
        QVERIFY(read_file(w.path).contains("2026-12-16 19:08:30.522 suite de la carte\n"));
    }

    // Checked with no file yet, the item starts with a save; after every
    // drain the file is the log; unchecked, it stops; checked again, what
    // came meanwhile is written first.
    void recording_follows_every_drain()
    {
        Window w;
        w.window.dialogs().files = {w.path};
        w.saving.record_action()->setChecked(true);
        QCOMPARE(w.window.dialogs().shown.size(), 1);
        QCOMPARE(w.window.dialogs().shown[0].kind, QString("save_file"));
        // Lines that come while the save runs are recorded too.
        w.drain(board_lines(9000, 3));
        QTRY_VERIFY_WITH_TIMEOUT(w.saved() && w.saving.recorder(), wait_ms);
        QVERIFY(w.label()->isVisibleTo(w.window.root()));
        QCOMPARE(w.label()->text(), QString("⏺ Enregistrement : journal.txt"));
        QCOMPARE(w.label()->accessibleName(), w.label()->text());
        for (int drain = 0; drain < 10; ++drain) {
            w.drain(board_lines(10000 + drain * 10, 10) + "sans fin de ligne ");
            QTRY_COMPARE_WITH_TIMEOUT(read_file(w.path), w.window.log().toUtf8(), wait_ms);
        }
        // The program's own lines are in the log, and so in the file.
        w.app.append_to_text(">>> Commande envoyée : :FIL1;#\n");
        QTRY_COMPARE_WITH_TIMEOUT(read_file(w.path), w.window.log().toUtf8(), wait_ms);

        w.saving.record_action()->setChecked(false);
        QVERIFY(!w.saving.recorder());
        QVERIFY(!w.label()->isVisibleTo(w.window.root()));
        const QByteArray when_stopped = w.window.log().toUtf8();
        QCOMPARE(read_file(w.path), when_stopped);
        w.drain(board_lines(20000, 5));
        QTest::qWait(50);
        QCOMPARE(read_file(w.path), when_stopped);

        w.saving.record_action()->setChecked(true);
        QCOMPARE(w.window.dialogs().shown.size(), 1);
        w.drain(board_lines(30000, 5));
        QTRY_COMPARE_WITH_TIMEOUT(read_file(w.path), w.window.log().toUtf8(), wait_ms);
    }

    // A new save moves the recording to the new file.
    void a_new_save_moves_the_recording()
    {
        Window w;
        const QString second = w.dir.filePath("suite.log");
        w.window.dialogs().files = {w.path, second};
        w.saving.record_action()->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.saved() && w.saving.recorder(), wait_ms);
        w.drain(board_lines(1, 3));
        w.app.save_log();
        // Lines that come while the new save runs go to both files.
        w.drain(board_lines(3, 2));
        QTRY_VERIFY_WITH_TIMEOUT(w.saved() && w.saving.recorder() && w.saving.recorder()->path() == second, wait_ms);
        const QByteArray first_file = w.window.log().toUtf8();
        QTRY_COMPARE_WITH_TIMEOUT(read_file(second), first_file, wait_ms);
        QCOMPARE(w.label()->text(), QString("⏺ Enregistrement : suite.log"));
        w.drain(board_lines(5, 3));
        QTRY_COMPARE_WITH_TIMEOUT(read_file(second), w.window.log().toUtf8(), wait_ms);
        QCOMPARE(read_file(w.path), first_file);
    }

    // Quitting writes everything up to the last drain and closes the file.
    void quitting_ends_the_recording_written()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.txt");
        QByteArray log;
        {
            Window w;
            w.window.dialogs().files = {path};
            w.saving.record_action()->setChecked(true);
            QTRY_VERIFY_WITH_TIMEOUT(w.saved() && w.saving.recorder(), wait_ms);
            w.drain(board_lines(1, 500));
            log = w.window.log().toUtf8();
            w.window.click("Quitter");
        }
        QCOMPARE(read_file(path), log);
    }

    // A failing write: "[ERREUR] Enregistrement : {error}" in the log, the
    // item unchecked, the label gone; the log keeps everything, and the
    // next check starts with a save.
    void a_recording_failure_is_told_in_the_log()
    {
        Window w;
        auto gate = std::make_shared<Gate>();
        w.app.log_files = gated_files(gate);
        w.window.dialogs().files = {w.path};
        w.saving.record_action()->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.saved() && w.saving.recorder(), wait_ms);
        w.drain("avant\n");
        QTRY_COMPARE_WITH_TIMEOUT(read_file(w.path), w.window.log().toUtf8(), wait_ms);
        const QByteArray before = read_file(w.path);
        gate->fail_from = gate->writes.load();
        w.drain("perdue pour le fichier\n");
        QTRY_VERIFY_WITH_TIMEOUT(!w.saving.recorder(), wait_ms);
        QVERIFY(!w.saving.record_action()->isChecked());
        QVERIFY(!w.label()->isVisibleTo(w.window.root()));
        QVERIFY(w.window.log().endsWith("avant\nperdue pour le fichier\n[ERREUR] Enregistrement : " + injected_error
                                        + "\n"));
        QCOMPARE(read_file(w.path), before);

        w.window.dialogs().files = {std::nullopt};
        w.saving.record_action()->setChecked(true);
        QCOMPARE(w.window.dialogs().shown.last().kind, QString("save_file"));
        QVERIFY(!w.saving.record_action()->isChecked());
    }

    // The last text is handed over as the recording stops, with no turn of
    // the event loop before: a write of it that fails is told all the same,
    // once, in the log when the item is unchecked (and the next check starts
    // with a save, never going on past the hole), in an "Erreur" box on
    // Quitter, the log going with the window.
    void a_failure_as_the_recording_stops_is_told_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("item unchecked") << false;
        QTest::newRow("Quitter") << true;
    }
    void a_failure_as_the_recording_stops_is_told()
    {
        QFETCH(bool, quit);
        Window w;
        auto gate = std::make_shared<Gate>();
        w.app.log_files = gated_files(gate);
        w.window.dialogs().files = {w.path};
        w.saving.record_action()->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.saved() && w.saving.recorder(), wait_ms);
        w.drain("avant\n");
        QTRY_COMPARE_WITH_TIMEOUT(read_file(w.path), w.window.log().toUtf8(), wait_ms);
        const QByteArray before = read_file(w.path);
        const qsizetype boxes = w.window.dialogs().shown.size();
        gate->fail_from = gate->writes.load();
        w.drain("perdue pour le fichier\n");
        if (quit) {
            w.window.click("Quitter");
            QCOMPARE(read_file(w.path), before);
            QCOMPARE(w.window.dialogs().shown.size(), boxes + 1);
            const ShownBox& box = w.window.dialogs().shown.last();
            QCOMPARE(box.kind, QString("error"));
            QCOMPARE(box.title, QString("Erreur"));
            QCOMPARE(box.text, "Impossible d'enregistrer le journal dans " + w.path + " :\n" + injected_error);
            return;
        }
        w.saving.record_action()->setChecked(false);
        QCOMPARE(read_file(w.path), before);
        const QString failed_line = "[ERREUR] Enregistrement : " + injected_error + "\n";
        QVERIFY(w.window.log().endsWith("avant\nperdue pour le fichier\n" + failed_line));
        w.drain("après\n");
        QCOMPARE(w.window.log().count(failed_line), 1);
        QCOMPARE(w.window.dialogs().shown.size(), boxes);

        w.window.dialogs().files = {std::nullopt};
        w.saving.record_action()->setChecked(true);
        QCOMPARE(w.window.dialogs().shown.last().kind, QString("save_file"));
        QVERIFY(!w.saving.record_action()->isChecked());
        QCOMPARE(read_file(w.path), before);
    }
};

QTEST_MAIN(TestLogSaving)
#include "test_log_saving.moc"
