// The window "Courbes" on a table of samples: zooming, panning, holding and
// following, the keys, the legend, the readout, and the exports with their
// files.
#include "support/table_plot_source.h"

#include "app/log_save/log_file.h"
#include "app/plot_view/plot_axes.h"
#include "app/plot_view/plot_csv.h"
#include "app/plot_view/plot_legend.h"
#include "app/plot_view/plot_widget.h"
#include "app/plot_view/plot_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cstdlib>
#include <deque>
#include <ctime>

namespace {

// 2026-12-16 19:09:30.000 in Paris (UTC+01:00).
constexpr LineTime t0 = 1'797'444'570'000;

// What the window asked for and told through its Asks, and the answers prepared for it. Each
// question for a path takes the front of `paths`, so a test must push one answer before each
// export; std::nullopt stands for a dialog that was cancelled.
struct Asked {
    QStringList titles;
    std::deque<std::optional<QString>> paths;
    QStringList errors;
};

}  // namespace

// Each test gets a new source and window from init(), acts on them through real events or the
// widget's own calls, then reads the range, the drawn frame or the pixels. The range changes at
// once, while the frame changes with the next drawing, so checks that turn pixels into times first
// wait until the frame has caught up with the range.
class TestPlotWindow : public QObject {
    Q_OBJECT

private:
    // Shared with the window, so a test can add samples while the window shows them.
    std::shared_ptr<TablePlotSource> source;
    std::unique_ptr<PlotWindow> window;
    Asked asked;
    // The window's opener calls this member at each opening, so a test can replace it after the
    // window is built.
    LogFileOpener files = real_log_files();

    // Two series, 1000 samples each, 100 ms apart.
    void make_source()
    {
        // T climbs from 20 to 24.5 in steps of 0.5 and starts again; H runs from 40 to 46. The
        // last sample, i = 999, has T = 20 + 9 * 0.5 = 24.5 and H = 40 + 999 % 7 = 45, the values
        // the legend's tests expect.
        source = std::make_shared<TablePlotSource>();
        const int t = source->add_series("T");
        const int h = source->add_series("H");
        for (int i = 0; i < 1000; ++i) {
            source->add(t, t0 + i * 100, 20 + (i % 10) * 0.5, false);
            source->add(h, t0 + i * 100, 40 + (i % 7), false);
        }
    }
    void make_window()
    {
        // The window keeps the source it is given here. A test that puts another one in `source`
        // has to drop the window and call make_window() again.
        window = std::make_unique<PlotWindow>(
            source,
            PlotWindow::Asks{[this](const QString& title, const QStringList&, const QString&) {
                                 // Stands in for the file dialog: it records the title and answers
                                 // at once, so no modal dialog blocks the test.
                                 asked.titles << title;
                                 std::optional<QString> path = asked.paths.front();
                                 asked.paths.pop_front();
                                 return path;
                             },
                             [this](const QString&, const QString& text) { asked.errors << text; }},
            [this](const QString& path, LogFile::Mode mode, QString* error) { return files(path, mode, error); });
        window->resize(900, 500);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The first drawing lays the frame out.
        QTRY_VERIFY(plot()->frame().area.width() > 100);
    }
    PlotWidget* plot() const { return window->plot(); }
    // The time of the last sample from make_source(), t0 + 99.9 s. It does not move when a test
    // adds later samples.
    LineTime last() const { return t0 + 999 * 100; }

private slots:
    void initTestCase()
    {
        // The expected texts are in Paris time, whatever the machine's zone. tzset() makes the C
        // library take the new value, before any window formats a time.
        qputenv("TZ", "Europe/Paris");
        tzset();
    }
    void init()
    {
        make_source();
        make_window();
    }
    void cleanup()
    {
        // The window goes before the source it draws from. Clearing `asked` keeps an unused answer
        // from reaching the next test, and `files` is set back for the tests after the one that
        // makes opening fail.
        window.reset();
        source.reset();
        asked = Asked();
        files = real_log_files();
    }

    void starts_showing_everything_and_following()
    {
        QVERIFY(plot()->range().showing_all());
        QVERIFY(plot()->range().following());
        QCOMPARE(plot()->range().from(), t0);
        // The range's end is exclusive: one millisecond past the last sample, so that the sample
        // is inside.
        QCOMPARE(plot()->range().to(), last() + 1);
        // A sample at last() + 500 moves the end to last() + 501 at once, with no drawing in
        // between.
        source->add(0, last() + 500, 22);
        QCOMPARE(plot()->range().to(), last() + 501);
        QVERIFY(!plot()->follow_cue()->isVisible());
    }

    void wheel_zooms_around_the_pointer()
    {
        // A copy of the frame as drawn before the zoom, to compare with the one after it.
        const PlotFrame frame = plot()->frame();
        // A quarter of the way across, not the centre: a zoom that ignored the pointer and kept
        // the middle in place would be caught.
        const QPointF at(frame.area.left() + frame.area.width() / 4.0, frame.area.center().y());
        const LineTime under = frame.time_at(at.x());
        // An angle of 120 is one notch of an ordinary wheel, and one notch is one zoom_step.
        QWheelEvent wheel(at, plot()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot(), &wheel);
        // A reference, not a copy: the checks further down read the range as it is after each
        // event.
        const PlotRange& range = plot()->range();
        QVERIFY(range.span() < frame.to - frame.from);
        // The span is in whole milliseconds, so rounding may put it off by one.
        QVERIFY(std::abs(range.span() - LineTime((frame.to - frame.from) * PlotWidget::zoom_step)) <= 1);
        // The time under the pointer stays there, to the pixel.
        QTRY_VERIFY(plot()->frame().from == range.from());
        // The pointer's place is known to a pixel, so the time under it may differ by the time one
        // pixel covers, plus a millisecond of rounding.
        const double ms_per_pixel = double(range.span()) / plot()->frame().area.width();
        QVERIFY(std::abs(plot()->frame().time_at(at.x()) - under) <= ms_per_pixel + 1);
        // Zoomed away from the end, it holds.
        QVERIFY(!range.following());
        // Turned back as far, it shows everything and follows again.
        QWheelEvent back(at, plot()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        // Two notches out after one in would make the span wider than the data; the range stops at
        // everything there is.
        QApplication::sendEvent(plot(), &back);
        QVERIFY(range.showing_all());
        QVERIFY(range.following());
    }

    void drag_pans_and_holds_with_a_cue()
    {
        // Zoomed around the last time, the range still ends at the data's end and goes on
        // following.
        plot()->zoom(0.1, last());
        const PlotRange& range = plot()->range();
        QVERIFY(range.following());
        QTRY_VERIFY(plot()->frame().from == range.from());
        // Copies, taken before the drag, since `range` itself changes with it.
        const LineTime from = range.from(), span = range.span();
        const QPoint start = plot()->frame().area.center();
        QTest::mousePress(plot(), Qt::LeftButton, Qt::NoModifier, start);
        // Built by hand so that the event carries the left button as held down; a move with no
        // button held would be no drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(100, 0)), plot()->mapToGlobal(QPointF(start + QPoint(100, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(plot(), &move);
        QTest::mouseRelease(plot(), Qt::LeftButton, Qt::NoModifier, start + QPoint(100, 0));
        // Dragged right, the curves go right: earlier times come into view.
        const LineTime moved = LineTime(100.0 * span / plot()->frame().area.width());
        // In an area 800 pixels wide, a span of 10,000 ms would move by 100 * 10,000 / 800 = 1250
        // ms. Two milliseconds are left for rounding.
        QVERIFY(std::abs((from - range.from()) - moved) <= 2);
        QCOMPARE(range.span(), span);
        QVERIFY(!range.following());
        // It holds on the same times while values come, and the cue says so.
        QVERIFY(!plot()->follow_cue()->isVisible());
        const LineTime held_from = range.from();
        // Having left the end is not enough for the cue, as checked just above; it appears when a
        // sample comes that the held range doesn't follow.
        source->add(0, last() + 1000, 25);
        QCOMPARE(range.from(), held_from);
        QTRY_VERIFY(plot()->follow_cue()->isVisible());
        // The cue follows the end again, the span kept.
        plot()->follow_cue()->click();
        QVERIFY(range.following());
        // The new sample is at last() + 1000 and the end is exclusive.
        QCOMPARE(range.to(), last() + 1001);
        QCOMPARE(range.span(), span);
        QVERIFY(!plot()->follow_cue()->isVisible());
    }

    void panning_back_to_the_end_follows_again()
    {
        plot()->zoom(0.2, last());
        plot()->pan(-5000);
        QVERIFY(!plot()->range().following());
        // Far more than the 5000 ms panned back. The range must stop at the end of the data
        // instead of running past it, and reaching the end turns following on again.
        plot()->pan(+100'000);
        QVERIFY(plot()->range().following());
        QCOMPARE(plot()->range().to(), last() + 1);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        // Key and modifiers travel as plain ints, which QTest's columns take as they are; keys()
        // casts them back.
        QTest::addColumn<int>("modifiers");
        // After zooming to a fifth around the middle.
        QTest::addColumn<QString>("expected");
        QTest::newRow("left pans back") << int(Qt::Key_Left) << 0 << "earlier";
        QTest::newRow("right pans on") << int(Qt::Key_Right) << 0 << "later";
        QTest::newRow("plus zooms in") << int(Qt::Key_Plus) << 0 << "narrower";
        QTest::newRow("up zooms in") << int(Qt::Key_Up) << 0 << "narrower";
        QTest::newRow("minus zooms out") << int(Qt::Key_Minus) << 0 << "wider";
        QTest::newRow("home shows all") << int(Qt::Key_Home) << 0 << "all";
        QTest::newRow("end follows") << int(Qt::Key_End) << 0 << "end";
        // With Shift the same arrow must leave the range alone, so it has its own outcome and not
        // "later".
        QTest::newRow("shift right moves the cursor") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << "cursor";
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        // The span becomes about 20 s around the middle of about 100 s of data, from near t0 + 40
        // s to t0 + 60 s. That leaves room on both sides: a pan of a tenth, about 2 s, or one zoom
        // step out does not meet the limits.
        plot()->zoom(0.2, t0 + 50'000);
        const PlotRange& range = plot()->range();
        QVERIFY(!range.following());
        // Copied before the key is sent; `range` shows the state after it.
        const LineTime from = range.from(), span = range.span();
        plot()->setFocus();
        QTest::keyClick(plot(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (expected == "earlier") {
            QCOMPARE(range.from(), from - LineTime(span / 10));
        } else if (expected == "later") {
            QCOMPARE(range.from(), from + LineTime(span / 10));
        } else if (expected == "narrower") {
            QVERIFY(range.span() < span);
        } else if (expected == "wider") {
            QVERIFY(range.span() > span);
        } else if (expected == "all") {
            QVERIFY(range.showing_all());
            QCOMPARE(range.from(), t0);
        } else if (expected == "end") {
            QVERIFY(range.following());
            QCOMPARE(range.to(), last() + 1);
            // End moves the range without changing its width, where Home gives up the zoom.
            QCOMPARE(range.span(), span);
        } else if (expected == "cursor") {
            // The cursor moves inside a range that stays put, and the readout is filled without a
            // mouse.
            QCOMPARE(range.from(), from);
            QVERIFY(plot()->cursor_x().has_value());
            QVERIFY(window->readout_label()->text().contains("T : "));
        }
    }

    void readout_gives_the_nearest_samples()
    {
        // The span is now about 1 s, or some ten samples, so each has more than ten pixels to
        // itself and rounding to a whole pixel can't bring a neighbour nearer.
        plot()->zoom(0.01, t0 + 50'000);
        QTRY_VERIFY(plot()->frame().from == plot()->range().from());
        const PlotFrame frame = plot()->frame();
        // Over sample 500 (t0 + 50 s): T = 20, H = 40 + 500 % 7 = 43.
        const int x = int(std::lround(frame.x_of(t0 + 50'000)));
        QTest::mouseMove(plot(), QPoint(x, frame.area.center().y()));
        QTRY_VERIFY(window->readout_label()->text().contains("T : 20 · H : 43"));
        // t0 is 19:09:30 and sample 500 comes 50 s later. The check stops at the tenth of a
        // second, as the pixel's time may be a few milliseconds off.
        QVERIFY(window->readout_label()->text().startsWith("19:10:20.0"));
    }

    void legend_shows_and_hides_series()
    {
        PlotLegend* legend = window->legend();
        QCOMPARE(legend->count(), 2);
        // The last values of make_source(), written with a decimal comma.
        QCOMPARE(legend->item(0)->text(), QString("T : 24,5"));
        QCOMPARE(legend->item(1)->text(), QString("H : 45"));
        // A screen reader reads the list by its name, each entry with its value and check.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(legend);
        // A null interface would crash the lines below, so the test stops here.
        QVERIFY(list);
        QCOMPARE(list->text(QAccessible::Name), QString("Séries et dernières valeurs"));
        QStringList read;
        for (int i = 0; i < list->childCount(); ++i)
            read << list->child(i)->text(QAccessible::Name);
        QVERIFY2(read.contains("T : 24,5") && read.contains("H : 45"), qPrintable(read.join('|')));
        // Counts the pixels that have exactly this colour; blended ones at the edge of a line
        // don't match. grab() renders the widget afresh, so there is no need to wait for a repaint
        // after a series is hidden or shown.
        auto colour_pixels = [this](QColor colour) {
            const QImage image = plot()->grab().toImage();
            int found = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    found += QColor(image.pixel(x, y)) == colour;
            return found;
        };
        const QColor t_colour = series_colour(0);
        QVERIFY(colour_pixels(t_colour) > 100);
        // Space on the entry with the keyboard, as a click would.
        legend->setFocus();
        legend->setCurrentRow(0);
        QTest::keyClick(legend, Qt::Key_Space);
        QCOMPARE(legend->item(0)->checkState(), Qt::Unchecked);
        QVERIFY(!plot()->shows(0));
        QVERIFY(plot()->shows(1));
        // Not one pixel may keep the colour, so nothing else in the plot may be drawn in it.
        QCOMPARE(colour_pixels(t_colour), 0);
        QTest::keyClick(legend, Qt::Key_Space);
        QVERIFY(plot()->shows(0));
        QVERIFY(colour_pixels(t_colour) > 100);
    }

    void legend_values_change_at_most_once_a_second()
    {
        PlotLegend* legend = window->legend();
        // Two values within one refresh: the legend must go straight from 24,5 to 31.
        source->add(0, last() + 100, 30);
        source->add(0, last() + 200, 31);
        // Not at each value: at the next second's refresh.
        QCOMPARE(legend->item(0)->text(), QString("T : 24,5"));
        // The refresh comes once a second; the longer limit is for a slow machine and does not
        // delay a quick one.
        QTRY_COMPARE_WITH_TIMEOUT(legend->item(0)->text(), QString("T : 31"), 5000);
        // A new series gets its entry.
        const int third = source->add_series("ADC");
        // The new series needs a value as well, since its entry shows the last one.
        source->add(third, last() + 300, 512);
        QTRY_COMPARE_WITH_TIMEOUT(legend->count(), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(legend->item(2)->text(), QString("ADC : 512"), 5000);
    }

    void no_spike_is_lost_zoomed_out()
    {
        // One sample far above the rest among 100 000, in a few hundred columns.
        source = std::make_shared<TablePlotSource>();
        // The window is 900 pixels wide at most for 100,000 samples, so a column covers more than
        // 110 of them. Drawing one sample per column would almost surely miss the single 100.
        const int s = source->add_series("v");
        for (int i = 0; i < 100'000; ++i)
            source->add(s, t0 + i, i == 61'234 ? 100 : 0, false);
        // init() has already built a window on the former source, so it is dropped and a new one
        // made.
        window.reset();
        make_window();
        // The scale has to reach beyond 100, or the top of the spike would lie outside the area.
        QTRY_VERIFY(plot()->frame().high > 100);
        const PlotFrame frame = plot()->frame();
        const QImage image = plot()->grab().toImage();
        // The cast cuts the fraction off, so the drawn column may be the next one; the loop below
        // looks one pixel to each side.
        const int spike_x = int(frame.x_of(t0 + 61'234));
        const int top = int(std::lround(frame.y_of(100)));
        bool reached = false;
        for (int x = spike_x - 1; x <= spike_x + 1; ++x)
            reached = reached || QColor(image.pixel(x, top + 1)) == series_colour(0);
        QVERIFY(reached);
    }

    // A steady value is an unbroken line at its height, from the first column on.
    void flat_series_is_one_unbroken_line()
    {
        source = std::make_shared<TablePlotSource>();
        const int flat = source->add_series("flat");
        // Its two samples, 0 at the start and 10 at the end, are joined by a slanting line that
        // passes 5 halfway.
        const int wide = source->add_series("wide");
        // The other series spreads the scale from 0 to 10, crossing the line once.
        source->add(wide, t0, 0, false);
        for (int i = 0; i < 2000; ++i)
            source->add(flat, t0 + i * 50, 5, false);
        source->add(wide, t0 + 1999 * 50, 10, false);
        window.reset();
        make_window();
        QTRY_VERIFY(plot()->frame().high >= 10);
        const PlotFrame frame = plot()->frame();
        const QImage image = plot()->grab().toImage();
        const int y = int(frame.y_of(5));
        // Pixels in the flat series' colour, within one row of the height of 5 and anywhere else.
        int on_line = 0, off_line = 0;
        for (int x = frame.area.left() + 1; x < frame.area.right(); ++x)
            for (int row = frame.area.top(); row <= frame.area.bottom(); ++row)
                if (QColor(image.pixel(x, row)) == series_colour(flat))
                    (std::abs(row - y) <= 1 ? on_line : off_line)++;
        // The few pixels of slack are for the edges and for the place where the other curve
        // crosses over the line.
        QVERIFY2(on_line >= frame.area.width() - 8, qPrintable(QString::number(on_line)));
        // A vertical stroke, or a line rising from 0 at the first column, would leave pixels of
        // this colour away from the line.
        QCOMPARE(off_line, 0);
    }

    void fixed_scale_holds_the_value_axis()
    {
        QCheckBox* fixed = window->findChild<QCheckBox*>();
        // findChild gives the first check box it meets, so its text is checked before it is used.
        QVERIFY(fixed && fixed->text() == "Échelle fixe");
        fixed->setChecked(true);
        // findChildren returns the boxes in the order of the widget tree: the lower limit comes
        // first, the upper second.
        auto boxes = window->findChildren<QDoubleSpinBox*>();
        QCOMPARE(boxes.size(), 2);
        boxes[0]->setValue(-100);
        boxes[1]->setValue(100);
        QTRY_COMPARE(plot()->frame().low, -100.0);
        QCOMPARE(plot()->frame().high, 100.0);
        fixed->setChecked(false);
        // The scale fits the data again, whose lowest value is 20, so its lower end comes back up
        // from -100.
        QTRY_VERIFY(plot()->frame().low > 10);
    }

    void left_out_series_are_counted()
    {
        QVERIFY(!window->left_out_label()->isVisible());
        // The label must appear at once: nothing lets events run before the check.
        source->set_left_out(3);
        QVERIFY(window->left_out_label()->isVisible());
        QCOMPARE(window->left_out_label()->text(), QString("⚠️ 3 séries laissées de côté (32 séries au plus)"));
    }

    void controls_are_named_and_reached_by_tab()
    {
        // Buttons by their text, the rest by an accessible name of their own.
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            QVERIFY2(!button->text().isEmpty() || !button->accessibleName().isEmpty(),
                     qPrintable(button->objectName()));
        // Spin boxes, lists and the plot have no text of their own that a screen reader could use
        // as a name.
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QListWidget*>(widget)
                || qobject_cast<PlotWidget*>(widget))
                QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
        // Tab goes round every control, the plot and the legend among them.
        QSet<QWidget*> reached;
        // Key focus needs an active window; without one, focusWidget() may be null.
        window->activateWindow();
        window->findChild<QCheckBox*>()->setFocus();
        // There must be at least as many presses as stops in the tab order, or a control late in
        // the round would be missed. Raise the number if the window gains many controls.
        for (int i = 0; i < 20; ++i) {
            reached << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QVERIFY(reached.contains(plot()));
        QVERIFY(reached.contains(window->legend()));
        QVERIFY(reached.contains(window->decimal_comma_box()));
    }

    void csv_export_is_for_a_french_spreadsheet()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("courbes.csv");
        // A row with H only, to see the empty field.
        source->add(1, last() + 20, 47.25);
        asked.paths.push_back(path);
        window->export_csv(PlotWindow::Extent::everything);
        // The export goes on after export_csv() returns; export_job() becomes null when it is
        // over.
        QTRY_VERIFY_WITH_TIMEOUT(!window->export_job(), 20000);
        QVERIFY(asked.errors.isEmpty());
        QCOMPARE(asked.titles, QStringList{"Exporter en CSV"});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The byte order mark tells a spreadsheet that the file is UTF-8. Fields are separated by
        // ';' because the comma is the decimal separator.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFHeure;T;H\r\n"));
        // The mark takes three bytes, skipped here so that the first line is the bare header.
        const QList<QByteArray> lines = bytes.mid(3).split('\n');
        // 1 header + 1001 rows, each ended by CRLF.
        QCOMPARE(lines.size(), 1003);
        QVERIFY(lines.last().isEmpty());
        // Stops before the last element, the empty piece after the final line end.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QVERIFY(lines[i].endsWith('\r'));
        QCOMPARE(lines[1], QByteArray("2026-12-16T19:09:30.000+01:00;20;40\r"));
        QCOMPARE(lines[2], QByteArray("2026-12-16T19:09:30.100+01:00;20,5;41\r"));
        // Row 1001 is the H sample added at last() + 20, or t0 + 99.920 s. T has no sample at that
        // very time, so its field is empty and not filled with an earlier value.
        QCOMPARE(lines[1001], QByteArray("2026-12-16T19:11:09.920+01:00;;47,25\r"));
        QVERIFY(window->status_label()->text().contains(path));
    }

    void csv_export_of_the_visible_range()
    {
        plot()->zoom(0.01, t0 + 50'000);
        const LineTime from = plot()->range().from(), to = plot()->range().to();
        QTemporaryDir dir;
        asked.paths.push_back(dir.filePath("vue.csv"));
        window->export_csv(PlotWindow::Extent::visible);
        QTRY_VERIFY_WITH_TIMEOUT(!window->export_job(), 20000);
        QFile file(dir.filePath("vue.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // trimmed() takes off the last line end, so here the split leaves no empty piece and the
        // size is the header plus the rows.
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        // Counts the multiples of 100 in [from, to), as t0 is itself one and the samples are 100
        // ms apart. With from = 50 and to = 1049: 1048 / 100 - 149 / 100 + 1 = 10 - 1 + 1 = 10.
        // The last term is 0 for this t0.
        const qint64 expected = (to - 1) / 100 - (from + 99) / 100 + 1 - (t0 % 100 != 0);
        QVERIFY(std::abs(lines.size() - 1 - expected) <= 1);
        // Bounds that don't depend on the formula: about ten rows, neither an empty file nor all
        // 1000.
        QVERIFY(lines.size() > 5);
        QVERIFY(lines.size() < 20);
    }

    void csv_time_keeps_the_offset_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("winter") << qint64(1'797'444'570'522) << "2026-12-16T19:09:30.522+01:00";
        // Paris is two hours ahead of UTC in July and one in December, so the offset must come
        // from each time, not from today's.
        QTest::newRow("summer") << qint64(1'784'223'000'007) << "2026-07-16T19:30:00.007+02:00";
    }
    void csv_time_keeps_the_offset()
    {
        QFETCH(qint64, time);
        QFETCH(QString, text);
        QCOMPARE(csv_time(time), text);
    }

    // Marks on round local times, the date under the first and at each new day.
    void time_marks_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        // The most marks allowed; the step is the finest round one that stays within it.
        QTest::addColumn<int>("most");
        QTest::addColumn<QStringList>("marks");
        const qint64 evening = 1'797'458'400'000;  // 2026-12-16 23:00:00 in Paris
        // Ten seconds with at most 6 marks: a step of 1 s would give 10, so it is 2 s, which gives
        // 5. The marks fall on even seconds, not on the start at 30.250.
        QTest::newRow("seconds") << qint64(t0 + 250) << qint64(t0 + 10'250) << 6
                                 << QStringList{"19:09:32 16/12/2026", "19:09:34", "19:09:36", "19:09:38", "19:09:40"};
        // From 22:59 to 01:00 a step of 15 minutes would give 8 marks, so it is 30 minutes, which
        // gives 4. 01:00 is the end of the range, which is exclusive, and gets no mark.
        QTest::newRow("past midnight") << evening - 60'000 << evening + 2 * 3'600'000 << 5
                                       << QStringList{"23:00 16/12/2026", "23:30", "00:00 17/12/2026", "00:30"};
        // 5 ms would give 7 marks for at most 4, so the step is 10 ms; .040 is the exclusive end.
        QTest::newRow("milliseconds") << qint64(t0 + 3) << qint64(t0 + 40) << 4
                                      << QStringList{"19:09:30.010 16/12/2026", "19:09:30.020", "19:09:30.030"};
    }
    void time_marks()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(int, most);
        QFETCH(QStringList, marks);
        QStringList found;
        // The date is empty except under the first mark and at a new day, and is joined to the
        // label so that one list checks both.
        for (const TimeTick& tick : time_ticks(from, to, most))
            found << (tick.date.isEmpty() ? tick.label : tick.label + ' ' + tick.date);
        QCOMPARE(found, marks);
    }

    void cancel_leaves_no_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("annule.csv");
        // Set before the export starts: it must still be running when the dialog comes up, which a
        // table this small would otherwise not allow.
        source->rows_wait_for_cancel = true;
        asked.paths.push_back(path);
        window->export_csv(PlotWindow::Extent::everything);
        QVERIFY(window->export_job());
        // The progress dialog comes up while the export runs; its "Annuler" stops it.
        QTRY_VERIFY_WITH_TIMEOUT(window->progress() && window->progress()->isVisible(), 10000);
        QPushButton* cancel = window->progress()->findChild<QPushButton*>();
        QVERIFY(cancel && cancel->text() == "Annuler");
        cancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->export_job(), 20000);
        // Cancelling is the user's choice, so it is not reported as an error.
        QVERIFY(asked.errors.isEmpty());
        QVERIFY(!QFile::exists(path));
        // Hidden files are listed too, so a temporary file left behind by the export would show up
        // here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        // No message may say that a file was written.
        QVERIFY(window->status_label()->isHidden());
    }

    void failure_is_told_with_the_platforms_message()
    {
        // Fails as a full disk would: no file, and the reason in `error`. The window built by
        // init() uses it, since its opener looks up `files` at each call.
        files = [](const QString&, LogFile::Mode, QString* error) -> std::unique_ptr<LogFile> {
            *error = "Aucun espace disponible sur le périphérique";
            return nullptr;
        };
        asked.paths.push_back(QString("/nulle/part.csv"));
        window->export_csv(PlotWindow::Extent::everything);
        QTRY_VERIFY_WITH_TIMEOUT(!window->export_job(), 20000);
        // The path and the opener's own text must both reach the user, in one message told once.
        QCOMPARE(asked.errors,
                 QStringList{"Impossible d'exporter les courbes dans /nulle/part.csv :\nAucun espace disponible sur le périphérique"});
    }

    void image_export_writes_a_png()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("courbes.png");
        asked.paths.push_back(path);
        window->export_image();
        QTRY_VERIFY_WITH_TIMEOUT(!window->export_job(), 20000);
        QCOMPARE(asked.titles, QStringList{"Exporter l'image"});
        QImage image;
        // Naming the format makes the load fail for a file that is not a PNG, whatever its
        // extension.
        QVERIFY(image.load(path, "PNG"));
        QVERIFY(image.width() >= plot()->width());
        // The curves are in it, in their colours.
        int t_pixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                t_pixels += QColor(image.pixel(x, y)) == series_colour(0);
        // An image with axes but no curves would have the right size and still fail here.
        QVERIFY(t_pixels > 100);
    }

    void cancelled_file_dialog_exports_nothing()
    {
        // The dialog's answer when the user closes it without choosing a file.
        asked.paths.push_back(std::nullopt);
        window->export_csv(PlotWindow::Extent::everything);
        // Checked right after the call: no job may even start.
        QVERIFY(!window->export_job());
    }
};

// These tests show real widgets, so they need a full QApplication and a platform plugin to run.
QTEST_MAIN(TestPlotWindow)
#include "test_plot_window.moc"
