// The window "Courbes" in the program: opened from the log's context menu
// and with Ctrl+Maj+L, fed by the board's lines through the log, its exact
// samples read back when zoomed in, its export, and the decimal comma kept
// between runs.
#include "support/test_window.h"

#include "app/log_model/log_model.h"
#include "app/log_plotting.h"
#include "app/log_view/log_view.h"
#include "app/plot_data/plot_data.h"
#include "app/plot_view/plot_legend.h"
#include "app/plot_view/plot_source.h"
#include "app/plot_view/plot_widget.h"
#include "app/plot_view/plot_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A ceiling, not a delay: the QTRY checks that take it return as soon as their condition holds, so
// only a failing run waits this long.
constexpr int wait_ms = 20000;
// 2026-12-16 19:09:30.000 in Paris.
constexpr LineTime t0 = 1'797'444'570'000;

// `count` lines "T=… H=…" from the board, 10 ms apart from `first`.
void board_lines(SerialSenderApp& app, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        app.append_to_text(QString("T=%1 H=%2\n").arg(20 + (i % 100) * 0.25).arg(i % 7), t0 + LineTime(i) * 10);
}

// Goes through the action the menu uses, because window() is null until the action has been
// triggered once.
PlotWindow* open_plot(TestWindow& w)
{
    w.app().log_plotting()->show_action()->trigger();
    return w.app().log_plotting()->window();
}

}  // namespace

// Each test builds its own TestWindow and feeds the log through append_to_text. Only the stored
// settings could pass from one test to the next, and init() empties them.
class TestPlotWindowApp : public QObject {
    Q_OBJECT

    QTemporaryDir config;

private slots:
    void initTestCase()
    {
        // The settings go to a folder of the test's own.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // The CSV test expects local times with +01:00, so the zone is fixed here; tzset() makes
        // the C library take the new value.
        qputenv("TZ", "Europe/Paris");
        tzset();
    }
    // Runs before each test, so a decimal comma left checked by one cannot change how the next
    // reads its numbers.
    void init() { QSettings("Norvika", "norvika-command-serie").clear(); }

    void opened_from_the_context_menu_and_the_keys()
    {
        TestWindow w;
        w.root()->show();
        QVERIFY(QTest::qWaitForWindowActive(w.root()));
        QAction* show = nullptr;
        // Queued before the event is sent, it runs once the event loop turns, with the menu
        // already up. If no popup is found, `show` stays null and the wait below fails.
        QTimer::singleShot(0, w.app().text_area, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                if (action->text() == "Afficher les courbes")
                    show = action;
            menu->close();
        });
        LogView* log = w.app().text_area;
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(20, 20), log->viewport()->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(log->viewport(), &event);
        // The menu pops up without a loop of its own: its look comes from the event loop.
        QTRY_VERIFY(show);
        // The window is made on the first trigger, not with the program.
        QVERIFY(!w.app().log_plotting()->window());
        show->trigger();
        QVERIFY(w.app().log_plotting()->window());
        QVERIFY(w.app().log_plotting()->window()->isVisible());
        QCOMPARE(w.app().log_plotting()->window()->windowTitle(), QString("Courbes"));
        // window() is used again after this close, so closing has to hide the window and not
        // delete it.
        w.app().log_plotting()->window()->close();
        // Ctrl+Maj+L from the main window, whatever has the focus there.
        QCOMPARE(show->shortcut(), QKeySequence("Ctrl+Shift+L"));
        // A shortcut of the main window answers only while that window is active, and the plot
        // window was the last one shown.
        QApplication::setActiveWindow(w.root());
        w.app().text_area->setFocus();
        QTest::keyClick(w.root(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(w.app().log_plotting()->window()->isVisible());
    }

    void the_boards_lines_are_plotted_and_the_programs_are_not()
    {
        TestWindow w;
        // This line and the ">>>" one hold digits too, yet must add no curve. They are appended
        // without a time, unlike the board's lines.
        w.app().append_to_text("--- Surveillance démarrée sur /dev/ttyACM0 à 115200 bauds ---\n");
        board_lines(w.app(), 0, 50);
        w.app().append_to_text(">>> Commande envoyée : :FIL1;#\n");
        PlotWindow* window = open_plot(w);
        PlotLegend* legend = window->legend();
        QTRY_COMPARE_WITH_TIMEOUT(legend->count(), 2, wait_ms);
        QCOMPARE(legend->item(0)->text(), QString("T : 32,25"));
        QCOMPARE(legend->item(1)->text(), QString("H : 0"));
        QVERIFY(window->plot()->range().has_extent());
        QCOMPARE(window->plot()->range().from(), t0);
    }

    void zoomed_in_the_exact_samples_are_drawn()
    {
        TestWindow w;
        // 20 000 lines: more than the summary tells apart in a few columns.
        for (int chunk = 0; chunk < 20; ++chunk)
            board_lines(w.app(), chunk * 1000, 1000);
        PlotWindow* window = open_plot(w);
        window->resize(900, 500);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        PlotWidget* plot = window->plot();
        // 2 s around sample 5000: its 200 samples, one every 10 ms.
        plot->zoom(2000.0 / double(plot->range().span()), t0 + 50'000);
        // The bounds are read back because the zoom may not land on exactly 2000 ms; everything
        // below uses the range really shown.
        const LineTime from = plot->range().from(), to = plot->range().to();
        QVERIFY(to - from <= 2100);
        // Drawn from the summary, then read back off the GUI thread.
        plot->repaint();
        PlotSource& shown = window->plot_source();
        QTRY_VERIFY_WITH_TIMEOUT(shown.exact(from, to), wait_ms);
        std::vector<PlotSource::Span> columns;
        // One column per millisecond, so that a column holds one sample at most. With samples on
        // multiples of 10 ms, nine columns in ten must be empty, and min equals max in the others.
        const int count = int(to - from);
        shown.columns(0, from, to, count, &columns);
        for (int i = 0; i < count; ++i) {
            const LineTime time = from + i;
            if (time % 10 != 0) {
                QVERIFY(columns[std::size_t(i)].empty());
                continue;
            }
            const int line = int((time - t0) / 10);
            QCOMPARE(columns[std::size_t(i)].min, 20 + (line % 100) * 0.25);
            QCOMPARE(columns[std::size_t(i)].max, 20 + (line % 100) * 0.25);
        }
        // Values that come while zoomed at the end join the samples read.
        plot->follow_end();
        // A thousandth of the range, held at its end, so that the view still follows when new
        // lines come.
        plot->zoom(0.001, plot->range().to());
        plot->repaint();
        QTRY_VERIFY_WITH_TIMEOUT(shown.exact(plot->range().from(), plot->range().to()), wait_ms);
        board_lines(w.app(), 20'000, 3);
        QVERIFY(plot->range().following());
        shown.columns(0, plot->range().from(), plot->range().to(), int(plot->range().span()), &columns);
        QCOMPARE(columns.back().max, 20 + (20'002 % 100) * 0.25);
    }

    void csv_export_of_everything_from_the_log()
    {
        TestWindow w;
        board_lines(w.app(), 0, 300);
        // Ends in a number but is not from the board: it must give neither a row nor a column.
        w.app().append_to_text("remarque du programme 99\n");
        PlotWindow* window = open_plot(w);
        QTemporaryDir dir;
        w.dialogs().files = {dir.filePath("tout.csv")};
        window->export_csv(PlotWindow::Extent::everything);
        // The file is read only once no export job is left.
        QTRY_VERIFY_WITH_TIMEOUT(!window->export_job(), wait_ms);
        QFile file(dir.filePath("tout.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // A header, 300 rows, and the empty piece that split() gives after the last line feed.
        QCOMPARE(lines.size(), 302);
        QCOMPARE(lines[0], QByteArray("\xEF\xBB\xBFHeure;T;H\r"));
        QCOMPARE(lines[1], QByteArray("2026-12-16T19:09:30.000+01:00;20;0\r"));
        QCOMPARE(lines[300], QByteArray("2026-12-16T19:09:32.990+01:00;44,75;5\r"));
    }

    void decimal_comma_is_kept_between_runs()
    {
        {
            TestWindow w;
            PlotWindow* window = open_plot(w);
            QVERIFY(!window->decimal_comma_box()->isChecked());
            window->decimal_comma_box()->click();
            // Read through a separate QSettings while the window is still open: the choice is
            // stored at the click, not at exit.
            QVERIFY(QSettings("Norvika", "norvika-command-serie").value("courbes/separateur_virgule").toBool());
        }
        TestWindow w;
        w.app().append_to_text("température 21,5 °C\n", t0);
        PlotWindow* window = open_plot(w);
        QVERIFY(window->decimal_comma_box()->isChecked());
        // With the comma as decimal mark, "21,5" is one number, hence one curve.
        QTRY_COMPARE_WITH_TIMEOUT(window->legend()->count(), 1, wait_ms);
        QCOMPARE(window->legend()->item(0)->text(), QString("valeur 1 : 21,5"));
        // Unchecked, the log is read again: two numbers.
        window->decimal_comma_box()->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->legend()->count(), 2, wait_ms);
        QCOMPARE(window->legend()->item(0)->text(), QString("valeur 1 : 21"));
        QCOMPARE(window->legend()->item(1)->text(), QString("valeur 2 : 5"));
    }
};

QTEST_MAIN(TestPlotWindowApp)
#include "test_plot_window_app.moc"
