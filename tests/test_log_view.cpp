#include "app/log_view/log_view.h"
#include "support/log_texts.h"
#include "support/test_window.h"
#include "support/viewed_log.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <memory>

namespace {

ViewedLog shown_view(QSize size)
{
    ViewedLog log;
    LogView* view = log.view.get();
    view->resize(size);
    view->show();
    if (!QTest::qWaitForWindowExposed(view))
        qFatal("log view not exposed");
    return log;
}

// Counts the paint events a widget receives.
struct PaintCount : QObject {
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;
};

QAction* action(LogView& view, const QString& text)
{
    for (QAction* candidate : view.actions()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void text_is_what_was_appended_data()
    {
        QTest::addColumn<QStringList>("chunks");
        add_log_text_rows();
    }

    void text_is_what_was_appended()
    {
        QFETCH(QStringList, chunks);
        const auto model = std::make_shared<LogModel>();
        LogView view(model);
        for (const QString& chunk : chunks)
            model->append(chunk);
        QCOMPARE(view.text(), chunks.join(QString()));
        QCOMPARE(view.length(), chunks.join(QString()).size());
        // Selecting all and copying gives the same text, whichever blocks it spans.
        view.select_all();
        QCOMPARE(view.selected_text(), chunks.join(QString()));
    }

    void append_brings_the_end_into_view()
    {
        auto [model, view] = shown_view({400, 200});
        QScrollBar* bar = view->verticalScrollBar();
        for (int i = 0; i < 200; ++i) {
            model->append(QString("ligne %1\n").arg(i));
            view->scroll_to_end();
        }
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // The operator scrolled back to read; the next append still shows the end.
        bar->setValue(10);
        model->append("nouvelle");
        view->scroll_to_end();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->maximum(), view->row_count() - bar->pageStep());
    }

    // The scroll bar is drawn again when its slider or its ends change, and
    // not at each append to a long log, where the slider stays at the bottom.
    void the_scroll_bar_is_drawn_when_it_changes()
    {
        auto [model, view] = shown_view({400, 200});
        QScrollBar* bar = view->verticalScrollBar();
        PaintCount paints(bar);
        const auto append_and_paint = [&, model = model.get()](const QString& text) {
            model->append(text);
            QCoreApplication::processEvents();
        };
        // While the page is a good part of the log, each line shortens the slider.
        for (int i = 0; i < 40; ++i)
            append_and_paint(QString("ligne %1\n").arg(i));
        QVERIFY(bar->maximum() > 0);
        QVERIFY2(paints.count >= 10, qPrintable(QString::number(paints.count)));

        QString many;
        for (int i = 0; i < 5000; ++i)
            many += QString("ligne %1\n").arg(i);
        append_and_paint(many);
        paints.count = 0;
        for (int i = 0; i < 20; ++i)
            append_and_paint(QString("suite %1\n").arg(i));
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(paints.count, 0);

        // The operator goes to the top: the slider moves, and is drawn there.
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 0);
        QVERIFY(paints.count > 0);
        // One row down moves the slider by less than a pixel, but leaves the
        // top: the arrow that leads up is drawn enabled again.
        paints.count = 0;
        bar->setValue(1);
        QCoreApplication::processEvents();
        QVERIFY(paints.count > 0);
    }

    // A view made over a log that holds text already shows it as if it had
    // watched it grow: every row counted, the end in view, the caret there.
    void a_view_of_a_filled_model()
    {
        const auto model = std::make_shared<LogModel>();
        QString text;
        for (int i = 0; i < 300; ++i)
            text += words(i % 25) + "\n";
        model->append(text);
        LogView view(model);
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.text(), text);
        QCOMPARE(view.caret(), text.size());
        view.finish_counting();
        QCOMPARE(view.row_count(), wrapped_rows(text, view.font(), view.text_width()));
        QScrollBar* bar = view.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // And it follows what comes next.
        model->append("fin");
        QCOMPARE(view.caret(), text.size() + 3);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void typing_changes_nothing()
    {
        auto [model, view] = shown_view({400, 200});
        model->append("carte\n");
        QApplication::clipboard()->setText("collé");
        QTest::keyClicks(view.get(), "tape");
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(view->text(), QString("carte\n"));
    }

    void mouse_selection_is_copied()
    {
        auto [model, view] = shown_view({400, 200});
        model->append("alpha beta\ngamma delta\nfin");
        view->setFocus();
        const QFontMetrics metrics = view->fontMetrics();
        const int margin = LogView::text_margin;
        const int row = metrics.lineSpacing();
        QWidget* area = view->viewport();
        const QPoint start(margin + 1, margin + row / 2);
        const QPoint end(margin + metrics.horizontalAdvance("gamma"), margin + row + row / 2);
        QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(area, end);
        QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, end);
        QCOMPARE(view->selected_text(), QString("alpha beta\ngamma"));

        QApplication::clipboard()->clear();
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("alpha beta\ngamma"));

        // The context menu's entries.
        QAction* select_all = action(*view, "Tout sélectionner");
        QAction* copy = action(*view, "Copier");
        QVERIFY(select_all && copy);
        select_all->trigger();
        copy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString("alpha beta\ngamma delta\nfin"));
    }

    // The rows follow the viewport's width, and the scroll bar the rows; no
    // horizontal scroll bar ever shows. (Rows at a width: test_log_layout.)
    void resize_rewraps()
    {
        auto [model, view] = shown_view({500, 200});
        QString text;
        for (int i = 0; i < 300; ++i)
            text += words(i % 25) + "\n";
        model->append(text);
        for (int outer : {250, 700, 500}) {
            view->resize(outer, 200);
            QCOMPARE(view->text_width(), view->viewport()->width() - 2 * LogView::text_margin);
            view->finish_counting();
            QVERIFY(!view->counting_rows());
            QCOMPARE(view->row_count(), wrapped_rows(text, view->font(), view->text_width()));
            QCOMPARE(view->verticalScrollBar()->maximum(), view->row_count() - view->verticalScrollBar()->pageStep());
            QVERIFY(!view->horizontalScrollBar()->isVisible());
        }
    }

    // Look-ups lay blocks out and learn their rows, but move nothing: the
    // scroll bar follows once control is back in the event loop.
    void look_ups_move_nothing()
    {
        auto [model, view] = shown_view({300, 200});
        model->append((words(40) + "\n").repeated(40));
        view->finish_counting();
        view->resize(250, 200);
        QVERIFY(view->counting_rows());
        QScrollBar* bar = view->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        const int value = bar->value();
        const int maximum = bar->maximum();
        const qint64 rows = view->row_count();
        for (qint64 offset = 0; offset < view->length(); offset += 97) {
            view->character_rect(offset);
            qint64 start = 0, end = 0;
            view->unit_at(offset, LogView::Unit::line, &start, &end);
        }
        view->offset_at(QPoint(20, 20));
        QVERIFY(view->row_count() != rows);
        QCOMPARE(bar->value(), value);
        QCOMPARE(bar->maximum(), maximum);
        QTRY_COMPARE(bar->maximum(), int(view->row_count()) - bar->pageStep());
    }

    // A word is what a screen reader reads as one (log_navigation.h).
    void double_click_selects_a_word()
    {
        auto [model, view] = shown_view({400, 200});
        model->append("température 21,5 °C\nalpha beta\n");
        const QString text = view->text();
        const QRect box = view->character_rect(text.indexOf("1,5"));
        QVERIFY(!box.isEmpty());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
        QCOMPARE(view->selected_text(), QString("21,5"));
        // Right of a line's end: its last word.
        const QRect last = view->character_rect(text.indexOf("beta") + 3);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(last.right() + 80, last.center().y()));
        QCOMPARE(view->selected_text(), QString("beta"));
    }

    // Ctrl+A then Ctrl+C on a log of gigabytes would build a string of
    // gigabytes: the copy takes the end of the selection, and says so.
    void a_huge_copy_is_bounded()
    {
        const auto model = std::make_shared<LogModel>();
        LogView view(model);
        QStringList notices;
        connect(&view, &LogView::notice, &view, [&notices](const QString& text) { notices << text; });
        const QString line = QString("%1 🔍\n").arg(QString(73, QChar(u'a')));
        const QString block = line.repeated(1000);
        while (view.length() <= LogView::copy_limit + 100)
            model->append(block);
        model->append("fin");
        view.select_all();
        QApplication::clipboard()->clear();
        view.copy();
        const QString copied = QApplication::clipboard()->text();
        QVERIFY(copied.size() == LogView::copy_limit || copied.size() == LogView::copy_limit - 1);
        QVERIFY(!copied.front().isLowSurrogate());
        QVERIFY(copied.endsWith(line + "fin"));
        QCOMPARE(copied, view.text(view.length() - copied.size(), view.length()));
        QCOMPARE(notices, QStringList{"⚠️ Copie limitée aux 16 derniers millions de caractères de la sélection"});

        // A selection within the limit is copied whole, without a word.
        notices.clear();
        view.set_selection(5, 5 + 10 * line.size());
        view.copy();
        QCOMPARE(QApplication::clipboard()->text(), view.text(5, 5 + 10 * line.size()));
        QVERIFY(notices.isEmpty());
    }

    void the_window_tells_of_a_bounded_copy()
    {
        TestWindow window;
        LogView* log = window.app().text_area;
        const QString block = QString(999, QChar(u'b')) + "\n";
        const QString many = block.repeated(1000);
        while (log->length() <= LogView::copy_limit)
            window.app().append_to_text(many);
        log->select_all();
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(window.status(), QString("⚠️ Copie limitée aux 16 derniers millions de caractères de la sélection"));
    }
};

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
