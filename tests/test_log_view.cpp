#include "app/log_view/log_view.h"
#include "support/log_texts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <memory>

namespace {

// Rows that Qt's own wrapping gives each line of `text` at `width`.
qint64 wrapped_rows(const QString& text, const QFont& font, int width)
{
    qint64 rows = 0;
    for (const QString& line : text.split(QChar(u'\n'))) {
        QTextLayout layout(line, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine())
            row.setLineWidth(width);
        layout.endLayout();
        rows += std::max(1, layout.lineCount());
    }
    return rows;
}

std::unique_ptr<LogView> shown_view(QSize size)
{
    auto view = std::make_unique<LogView>();
    view->resize(size);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        qFatal("log view not exposed");
    return view;
}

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
        LogView view;
        for (const QString& chunk : chunks)
            view.append_text(chunk);
        QCOMPARE(view.text(), chunks.join(QString()));
        QCOMPARE(view.length(), chunks.join(QString()).size());
        // Selecting all and copying gives the same text, whichever blocks it spans.
        view.select_all();
        QCOMPARE(view.selected_text(), chunks.join(QString()));
    }

    void append_brings_the_end_into_view()
    {
        auto view = shown_view({400, 200});
        QScrollBar* bar = view->verticalScrollBar();
        for (int i = 0; i < 200; ++i) {
            view->append_text(QString("ligne %1\n").arg(i));
            view->scroll_to_end();
        }
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // The operator scrolled back to read; the next append still shows the end.
        bar->setValue(10);
        view->append_text("nouvelle");
        view->scroll_to_end();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->maximum(), view->row_count() - bar->pageStep());
    }

    void typing_changes_nothing()
    {
        auto view = shown_view({400, 200});
        view->append_text("carte\n");
        QApplication::clipboard()->setText("collé");
        QTest::keyClicks(view.get(), "tape");
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(view->text(), QString("carte\n"));
    }

    void mouse_selection_is_copied()
    {
        auto view = shown_view({400, 200});
        view->append_text("alpha beta\ngamma delta\nfin");
        view->setFocus();
        const QFontMetrics metrics = view->fontMetrics();
        const int margin = 4;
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

    void long_lines_wrap_at_word_boundaries()
    {
        const QSize size(300, 200);
        auto view = shown_view(size);
        const QString text = "court\n" + words(40) + "\nfin";
        view->append_text(text);
        const int width = view->viewport()->width() - 2 * 4;
        QVERIFY(wrapped_rows(words(40), view->font(), width) > 3);
        QTRY_COMPARE_WITH_TIMEOUT(view->row_count(), wrapped_rows(text, view->font(), width), 10000);
        QVERIFY(!view->horizontalScrollBar()->isVisible());
    }

    void resize_rewraps()
    {
        auto view = shown_view({500, 200});
        QString text;
        for (int i = 0; i < 300; ++i)
            text += words(i % 25) + "\n";
        view->append_text(text);
        for (int outer : {250, 700, 500}) {
            view->resize(outer, 200);
            const int width = view->viewport()->width() - 2 * 4;
            // Rows out of view are counted while the window is idle.
            QTRY_COMPARE_WITH_TIMEOUT(view->row_count(), wrapped_rows(text, view->font(), width), 10000);
            QCOMPARE(view->verticalScrollBar()->maximum(), view->row_count() - view->verticalScrollBar()->pageStep());
        }
    }

    void line_without_break_wraps_in_rows()
    {
        auto view = shown_view({300, 200});
        view->append_text("tête\n");
        const QString dots(20 * LogView::block_limit, QChar(u'.'));
        for (qsizetype at = 0; at < dots.size(); at += 1000)
            view->append_text(dots.mid(at, 1000));
        const int width = view->viewport()->width() - 2 * 4;
        const qint64 per_row = qint64(width / QFontMetricsF(view->font()).horizontalAdvance(QChar(u'.')));
        // Each block of the line wraps on its own: at most one short row per block.
        const qint64 fewest = 1 + dots.size() / per_row;
        const qint64 most = fewest + dots.size() / LogView::block_limit + 1;
        QTRY_VERIFY_WITH_TIMEOUT(view->row_count() >= fewest && view->row_count() <= most, 10000);
        QCOMPARE(view->text(), "tête\n" + dots);
    }
};

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
