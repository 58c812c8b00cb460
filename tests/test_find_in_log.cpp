// Find in the log as the operator uses it: the bar under the log, the
// shortcuts, the moves and their wrapping, the count growing while the board
// prints, the view held on a match, the marks, and matches in compressed
// pages and across page cuts of a real store.
#include "app/log_find/find_bar.h"
#include "app/log_model/log_model.h"
#include "app/log_find/find_in_log.h"
#include "app/log_view/log_painter.h"
#include "app/log_view/log_view.h"
#include "app/status_line.h"

#include "support/log_search_pages.h"
#include "support/test_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

constexpr int patience_ms = 30000;

QString board_lines(int first, int count, const QString& extra_on_first = {})
{
    QString text;
    for (int line = first; line < first + count; ++line)
        text += QString("t=%1.100 T=21.53 H=45.20 ADC=512,498 OK%2\n")
                    .arg(line)
                    .arg(line == first ? extra_on_first : QString());
    return text;
}

QLabel* result_label(QWidget* root)
{
    return root->findChild<QLabel*>("find_result");
}

QPushButton* bar_button(FindBar* bar, const QString& text)
{
    for (QPushButton* button : bar->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The production window, shown and active, its log filled with board lines.
struct Window {
    TestWindow window;
    SerialSenderApp& app = window.app();
    LogModel& model = *app.log_model;
    LogView* log = app.text_area;
    FindBar* bar = window.root()->findChild<FindBar*>();

    bool show()
    {
        window.root()->resize(900, 700);
        window.root()->show();
        return QTest::qWaitForWindowActive(window.root());
    }
    QString result() const { return result_label(window.root())->text(); }
    QString selection() const { return log->selected_text(); }
    bool at_end() const
    {
        const QScrollBar* bar = log->verticalScrollBar();
        return bar->value() == bar->maximum();
    }
    // Types `text` into the find entry, opened with Ctrl+F from wherever the focus is.
    void find(const QString& text)
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(bar->entry(), text);
    }
};

// A log view with a store of small pages, the bar and the search over it.
struct SmallPages {
    std::shared_ptr<LogModel> model;
    QWidget window;
    LogView* log;
    FindBar* bar = new FindBar;
    FindInLog* find;

    explicit SmallPages(qsizetype page_size)
    {
        LogStore::Setup setup;
        setup.page_size = page_size;
        setup.hot_pages = 1;
        model = std::make_shared<LogModel>(setup);
        log = new LogView(model);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(log, 1);
        column->addWidget(bar);
        bar->hide();
        find = new FindInLog(*model, log, bar, &window);
        window.resize(700, 400);
    }
    QString result() const { return result_label(bar)->text(); }
};

}  // namespace

class TestFindInLog : public QObject {
    Q_OBJECT
private slots:
    // Ctrl+F from any control shows the bar under the log with the focus in
    // its entry; Escape hides it and gives the focus to the log, the match
    // still selected; Tab visits the bar's controls between the log and the
    // monitoring button.
    void the_bar_opens_and_closes_from_anywhere()
    {
        Window w;
        w.model.append(board_lines(0, 20, " ERREUR capteur"));
        QVERIFY(w.show());
        QVERIFY(w.bar && w.bar->isHidden());

        QLineEdit* custom = w.window.root()->findChildren<QLineEdit*>().at(1);
        custom->setFocus();
        QTRY_VERIFY(custom->hasFocus());
        w.find("erreur");
        QVERIFY(w.bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), w.bar->entry());
        // Between the log and the monitoring button, in the log's frame.
        const QRect log_box = w.log->geometry();
        const QRect bar_box = w.bar->geometry();
        QCOMPARE(w.bar->parentWidget(), w.log->parentWidget());
        QVERIFY(bar_box.top() >= log_box.bottom());
        QVERIFY(w.app.monitor_btn->geometry().top() >= bar_box.bottom());

        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 1"), patience_ms);
        QCOMPARE(w.selection(), QString("ERREUR"));
        QCOMPARE(w.log->caret(), w.log->selection_end());

        QStringList visited;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            auto* button = qobject_cast<QPushButton*>(focus);
            visited << (button ? button->text() : focus->metaObject()->className());
        }
        QCOMPARE(visited, (QStringList{"Précédent", "Suivant", "Fermer", "Démarrer surveillance", "Quitter"}));

        w.bar->entry()->setFocus();
        QTest::keyClick(w.bar->entry(), Qt::Key_Escape);
        QVERIFY(w.bar->isHidden());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.log));
        QCOMPARE(w.selection(), QString("ERREUR"));

        // Opened again: the entry's text is selected, ready to be replaced.
        QTest::keyClick(w.log, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w.bar->isVisible());
        QCOMPARE(w.bar->entry()->selectedText(), QString("erreur"));
        QTest::mouseClick(bar_button(w.bar, "Fermer"), Qt::LeftButton);
        QVERIFY(w.bar->isHidden());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.log));
    }

    // "Rechercher…" comes after "Copier" and "Tout sélectionner" in the log's
    // menu, before the item that shows the times and the window's own items.
    void the_log_menu_opens_the_bar()
    {
        Window w;
        w.model.append(board_lines(0, 5));
        QVERIFY(w.show());
        QStringList entries;
        QAction* find_entry = nullptr;
        QTimer::singleShot(0, w.log, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                entries << action->text();
                if (action->text() == "Rechercher…")
                    find_entry = action;
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(20, 20), w.log->viewport()->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(w.log->viewport(), &event);
        QTRY_VERIFY_WITH_TIMEOUT(!entries.isEmpty(), patience_ms);
        QCOMPARE(entries, (QStringList{"Copier", "Tout sélectionner", "Rechercher…", "Afficher l'heure de réception",
                                       "Afficher les courbes", "Enregistrer le journal…",
                                       "Continuer l'enregistrement"}));
        QVERIFY(find_entry);
        // The offscreen platform leaves no window active once a popup is gone.
        w.window.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.root()));
        find_entry->trigger();
        QVERIFY(w.bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), w.bar->entry());
    }

    // Enter and "Suivant" go forward, Shift+Enter and "Précédent" back, both
    // wrapping round; F3 and Shift+F3 do the same from anywhere once a text
    // exists, and nothing before.
    void moves_wrap_round_both_ways()
    {
        Window w;
        QVERIFY(w.show());
        QTest::keyClick(w.log, Qt::Key_F3);
        QVERIFY(w.bar->isHidden());
        QVERIFY(!w.log->has_selection());

        w.model.append("alpha\nbeta ALPHA\ngamma\nAlpha fin\n");
        const qint64 first = 0;
        const qint64 second = QString("alpha\nbeta ").size();
        const qint64 third = QString("alpha\nbeta ALPHA\ngamma\n").size();
        // The log shows its start: the search begins there.
        w.find("alpha");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 3"), patience_ms);
        QCOMPARE(w.log->selection_start(), first);

        struct Step {
            std::function<void()> press;
            qint64 start;
            QString result;
        };
        QLineEdit* entry = w.bar->entry();
        const QList<Step> steps = {
            {[&] { QTest::keyClick(entry, Qt::Key_Return); }, second, "2 sur 3"},
            {[&] { QTest::mouseClick(bar_button(w.bar, "Suivant"), Qt::LeftButton); }, third, "3 sur 3"},
            {[&] { QTest::keyClick(entry, Qt::Key_Enter); }, first, "1 sur 3"},
            {[&] { QTest::keyClick(entry, Qt::Key_Return, Qt::ShiftModifier); }, third, "3 sur 3"},
            {[&] { QTest::mouseClick(bar_button(w.bar, "Précédent"), Qt::LeftButton); }, second, "2 sur 3"},
            {[&] { QTest::keyClick(w.log, Qt::Key_F3); }, third, "3 sur 3"},
            {[&] { QTest::keyClick(w.log, Qt::Key_F3); }, first, "1 sur 3"},
            {[&] { QTest::keyClick(w.log, Qt::Key_F3, Qt::ShiftModifier); }, third, "3 sur 3"},
        };
        for (int i = 0; i < steps.size(); ++i) {
            steps[i].press();
            QTRY_VERIFY2_WITH_TIMEOUT(w.log->selection_start() == steps[i].start && w.result() == steps[i].result,
                                      qPrintable(QString("step %1: at %2, '%3'")
                                                     .arg(i)
                                                     .arg(w.log->selection_start())
                                                     .arg(w.result())),
                                      patience_ms);
            QCOMPARE(w.selection().toCaseFolded(), QString("alpha"));
        }

        // F3 with the bar closed, from another control.
        QTest::keyClick(entry, Qt::Key_Escape);
        w.app.monitor_btn->setFocus();
        QTest::keyClick(w.app.monitor_btn, Qt::Key_F3);
        QTRY_COMPARE_WITH_TIMEOUT(w.log->selection_start(), first, patience_ms);
        QVERIFY(w.bar->isHidden());

    }

    // Typing searches from the top of what the log showed when the bar
    // opened, then from the start of the current match at each keystroke, so
    // a longer text extends the same match.
    void typing_searches_from_the_top_of_the_view_then_from_the_match()
    {
        Window w;
        w.model.append(board_lines(0, 400));
        QVERIFY(w.show());
        // The view follows the end: its first line is far down the log.
        QTRY_VERIFY(w.at_end());
        const qint64 top = w.log->top_offset();
        QVERIFY(top > 0);
        w.find("t=");
        QTRY_VERIFY_WITH_TIMEOUT(w.log->has_selection(), patience_ms);
        QCOMPARE(w.log->selection_start(), top);
        const QString line = w.log->text(top, w.log->text().indexOf('\n', top));
        const QString longer = line.mid(2, 2);
        QTest::keyClicks(w.bar->entry(), longer);
        QTRY_COMPARE_WITH_TIMEOUT(w.selection(), "t=" + longer, patience_ms);
        QCOMPARE(w.log->selection_start(), top);
        // Nothing holds it: "Aucun résultat", and nothing new is selected.
        QTest::keyClicks(w.bar->entry(), "§");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("Aucun résultat"), patience_ms);
        QCOMPARE(w.log->selection_start(), top);
    }

    // The count grows as matching lines arrive, through the drain or as the
    // program's own lines.
    void the_count_grows_while_text_is_appended()
    {
        Window w;
        w.model.append(board_lines(0, 50, " ERREUR capteur"));
        QVERIFY(w.show());
        w.find("erreur capteur");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 1"), patience_ms);
        const qint64 found = w.log->selection_start();
        for (int more = 1; more <= 3; ++more) {
            w.app.queue->put(board_lines(100 * more, 30, " Erreur Capteur").toStdString());
            QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur %1").arg(1 + more), patience_ms);
        }
        w.app.append_to_text(">>> ERREUR CAPTEUR de la part du programme\n");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 5"), patience_ms);
        // The match found stays the selection.
        QCOMPARE(w.log->selection_start(), found);
        QTest::keyClick(w.bar->entry(), Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("5 sur 5"), patience_ms);
        QCOMPARE(w.selection(), QString("ERREUR CAPTEUR"));
    }

    // While a found match is the selection, no append takes the view to the
    // end. Bringing the end into view makes the next append follow it again;
    // closing the bar keeps the match selected, and a click that clears it
    // far from the end leaves the view where the operator reads: the view
    // holds on, and the cue below takes it to the end.
    void a_match_holds_the_view_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("follows");
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("Fermer") << "Fermer" << false;
        QTest::newRow("Ctrl+End") << "Ctrl+End" << true;
        QTest::newRow("click") << "click" << false;
        QTest::newRow("scroll to the end") << "scroll" << true;
    }

    void a_match_holds_the_view()
    {
        QFETCH(QString, release);
        QFETCH(bool, follows);
        Window w;
        w.model.append(board_lines(0, 300, " ERREUR capteur"));
        QVERIFY(w.show());
        QTRY_VERIFY(w.at_end());
        w.find("erreur");
        // Found at the log's start, wrapping round from the end.
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 1"), patience_ms);
        QTRY_VERIFY(!w.at_end());
        const int held_at = w.log->verticalScrollBar()->value();

        // The drain's appends and the program's own lines.
        for (int chunk = 0; chunk < 3; ++chunk) {
            w.app.queue->put(board_lines(1000 + 100 * chunk, 100).toStdString());
            QTRY_COMPARE_WITH_TIMEOUT(w.log->text().count('\n'), 300 + 100 * (chunk + 1), patience_ms);
        }
        w.app.append_to_text(">>> Commande envoyée : :FIL2;#\n");
        QCOMPARE(w.log->verticalScrollBar()->value(), held_at);
        QCOMPARE(w.selection(), QString("ERREUR"));
        QVERIFY(w.log->holding());

        if (release == "Escape") {
            QTest::keyClick(w.bar->entry(), Qt::Key_Escape);
            // The match stays selected once the bar is gone.
            QCOMPARE(w.selection(), QString("ERREUR"));
        } else if (release == "Fermer") {
            QTest::mouseClick(bar_button(w.bar, "Fermer"), Qt::LeftButton);
            QCOMPARE(w.selection(), QString("ERREUR"));
        } else if (release == "Ctrl+End") {
            w.log->setFocus();
            QTest::keyClick(w.log, Qt::Key_End, Qt::ControlModifier);
        } else if (release == "click") {
            const QRect match = w.log->character_rect(w.log->selection_start());
            QVERIFY(!match.isEmpty());
            QTest::mouseClick(w.log->viewport(), Qt::LeftButton, Qt::NoModifier,
                              match.center() + QPoint(0, 3 * match.height()));
            QVERIFY(!w.log->has_selection());
        } else {
            QScrollBar* bar = w.log->verticalScrollBar();
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
        }
        QCOMPARE(w.log->holding(), !follows);
        QPushButton* cue = w.log->new_text_cue();
        QCOMPARE(cue->isVisible(), !follows);
        if (!follows) {
            const qint64 top = w.log->top_offset();
            w.app.append_to_text(">>> Commande envoyée : :FIL1;#\n");
            QCOMPARE(w.log->verticalScrollBar()->value(), held_at);
            QCOMPARE(w.log->top_offset(), top);
            QTest::mouseClick(cue, Qt::LeftButton);
            QVERIFY(!w.log->holding());
            QVERIFY(!cue->isVisible());
        }
        const qint64 lines = w.log->text().count(QChar(u'\n'));
        w.app.queue->put(board_lines(5000, 100).toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(w.log->text().count(QChar(u'\n')), lines + 100, patience_ms);
        QTRY_VERIFY(w.at_end());
        w.app.append_to_text(">>> Commande envoyée : :FIL3;#\n");
        QTRY_VERIFY(w.at_end());
    }

    // Page Down, with or without Shift, down to the last row brings the end
    // into view: the view follows appends again, a selection kept as it is.
    void page_down_to_the_last_row_follows_again_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Page Down") << int(Qt::NoModifier);
        QTest::newRow("Shift+Page Down") << int(Qt::ShiftModifier);
    }

    void page_down_to_the_last_row_follows_again()
    {
        QFETCH(int, modifiers);
        Window w;
        w.model.append(board_lines(0, 300, " ERREUR capteur"));
        QVERIFY(w.show());
        w.find("erreur");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 1"), patience_ms);
        QTRY_VERIFY(!w.at_end());
        const qint64 match = w.log->selection_start();
        w.log->setFocus();
        for (int press = 0; press < 300 && !w.at_end(); ++press)
            QTest::keyClick(w.log, Qt::Key_PageDown, Qt::KeyboardModifiers(modifiers));
        QVERIFY(w.at_end());
        QVERIFY(!w.log->holding());
        w.app.append_to_text(board_lines(2000, 50));
        QVERIFY(w.at_end());
        w.app.queue->put(board_lines(3000, 50).toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(w.log->text().count(QChar(u'\n')), 400, patience_ms);
        QVERIFY(w.at_end());
        // Shift kept the selection from the match on.
        QCOMPARE(w.log->has_selection(), modifiers != Qt::NoModifier);
        if (modifiers != Qt::NoModifier)
            QCOMPARE(w.log->selection_start(), match);
    }

    // A new text that matches nothing: the old match is no longer selected
    // and holds nothing; a log that followed its end when the bar opened
    // follows it again.
    void no_result_lets_go_of_the_old_match_data()
    {
        QTest::addColumn<bool>("match_in_the_last_row");
        QTest::newRow("match in the last row") << true;
        QTest::newRow("match far above") << false;
    }

    void no_result_lets_go_of_the_old_match()
    {
        QFETCH(bool, match_in_the_last_row);
        Window w;
        if (match_in_the_last_row)
            w.model.append(board_lines(0, 300) + "fin ERREUR capteur\n");
        else
            w.model.append(board_lines(0, 300, " ERREUR capteur"));
        QVERIFY(w.show());
        QTRY_VERIFY(w.at_end());
        w.find("erreur");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 1"), patience_ms);
        QCOMPARE(w.selection(), QString("ERREUR"));
        QCOMPARE(w.at_end(), match_in_the_last_row);
        QTest::keyClicks(w.bar->entry(), "§");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("Aucun résultat"), patience_ms);
        QVERIFY(!w.log->has_selection());
        QVERIFY(!w.log->holding());
        w.app.append_to_text(board_lines(2000, 50));
        QVERIFY(w.at_end());
        w.app.queue->put(board_lines(3000, 50).toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(w.log->text().count(QChar(u'\n')), match_in_the_last_row ? 401 : 400, patience_ms);
        QVERIFY(w.at_end());
    }

    // F3 with the bar closed holds the view on what it finds, too.
    void f3_holds_the_view()
    {
        Window w;
        w.model.append(board_lines(0, 300, " ERREUR capteur"));
        QVERIFY(w.show());
        w.find("erreur");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 1"), patience_ms);
        QTest::keyClick(w.bar->entry(), Qt::Key_Escape);
        QTest::keyClick(w.log, Qt::Key_End, Qt::ControlModifier);
        w.app.append_to_text("suite\n");
        QTRY_VERIFY(w.at_end());
        QTest::keyClick(w.log, Qt::Key_F3);
        QTRY_VERIFY_WITH_TIMEOUT(w.log->holding() && w.selection() == "ERREUR", patience_ms);
        const int held_at = w.log->verticalScrollBar()->value();
        w.app.append_to_text(board_lines(2000, 50));
        QCOMPARE(w.log->verticalScrollBar()->value(), held_at);
        QVERIFY(!w.at_end());
    }

    // Every match in view is marked, in a colour that stands out from the
    // log's background in light and dark schemes.
    void matches_in_view_are_marked()
    {
        Window w;
        w.model.append(board_lines(0, 10) + "ok OK Ok\n");
        QVERIFY(w.show());
        w.find("ok");
        QTRY_COMPARE_WITH_TIMEOUT(w.result(), QString("1 sur 13"), patience_ms);
        const std::vector<std::pair<qint64, qint64>> marks = w.log->marks_in_view();
        const Matches expected = reference_matches(w.log->text(), "ok");
        Matches marked;
        for (const auto& [start, length] : marks)
            marked << qMakePair(start, length);
        QCOMPARE(marked, expected);
        QTest::keyClick(w.bar->entry(), Qt::Key_Escape);
        QVERIFY(w.log->marks_in_view().empty());
    }

    void mark_colours_stand_out_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        const QPalette light = QApplication::palette();
        QTest::newRow("application palette") << light.color(QPalette::Base) << light.color(QPalette::Text);
        QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black);
        QTest::newRow("dark") << QColor(0x1e, 0x1e, 0x1e) << QColor(0xdd, 0xdd, 0xdd);
        QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("mid grey") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white);
        QTest::newRow("amber itself") << QColor(255, 176, 0) << QColor(Qt::black);
    }

    void mark_colours_stand_out()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        const MarkColours colours = mark_colours(base, text);
        QVERIFY2(contrast_ratio(colours.background, base) >= minimum_mark_contrast,
                 qPrintable(QString("%1 on %2: %3").arg(colours.background.name(), base.name())
                                .arg(contrast_ratio(colours.background, base))));
        QVERIFY(contrast_ratio(colours.text, colours.background) >= minimum_text_contrast);
        // The selection, the current match, is not the mark.
        QVERIFY(colours.background != QApplication::palette().color(QPalette::Highlight));
    }

    // Every match, found by moving through the real store of small pages,
    // compressed or not, with matches across page and block cuts, is where a
    // plain scan of the text finds it.
    void every_match_in_a_store_of_small_pages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QString lines;
        for (int line = 0; line < 400; ++line)
            lines += QString("t=%1 ERREUR Capteur n°%2 été\n").arg(line).arg(line % 7);
        QTest::newRow("board lines, a word") << lines << "erreur";
        QTest::newRow("board lines, across the line") << lines << "capteur n°3 ÉTÉ";
        QTest::newRow("board lines, rare") << lines << "t=399 erreur";
        // One line of 40 000 characters: cut into blocks and pages mid-line.
        QString long_line;
        for (int i = 0; i < 4000; ++i)
            long_line += QString("abc%1defg").arg(i % 10);
        QTest::newRow("one long line") << long_line + "\nfin\n" << "7defgabc8";
        QTest::newRow("at the very start and end") << "Début x début\nfin début" << "début";
    }

    void every_match_in_a_store_of_small_pages()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        SmallPages host(2048);
        // In pieces, as a board sends it.
        for (qsizetype at = 0; at < text.size(); at += 777)
            host.model->append(text.mid(at, 777));
        host.log->store().wait_for_compressor();
        const LogStore::Counters counters = host.log->store().counters();
        if (text.size() > 20000) {
            QVERIFY(counters.compressed_pages > 2);
            QVERIFY(counters.filter_bytes > 0);
        }
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        host.log->scroll_to_range(0, 0);
        host.find->open();
        // Typed at once: the key clicks of a test know no accented letters.
        host.bar->entry()->insert(needle);

        const Matches expected = reference_matches(text, needle);
        QVERIFY(!expected.isEmpty());
        const QString last = QString("%1 sur %1").arg(expected.size());
        Matches found;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString wanted = QString("%1 sur %2").arg(i + 1).arg(expected.size());
            QTRY_COMPARE_WITH_TIMEOUT(host.result(), wanted, patience_ms);
            found << qMakePair(host.log->selection_start(), host.log->selection_end() - host.log->selection_start());
            QTest::keyClick(host.bar->entry(), Qt::Key_Return);
        }
        QCOMPARE(found, expected);
        // Round again to the first.
        QTRY_COMPARE_WITH_TIMEOUT(host.result(), QString("1 sur %1").arg(expected.size()), patience_ms);
        QCOMPARE(host.log->selection_start(), expected.first().first);
    }

    // Pages sealed while the search runs reach it as the log grows.
    void a_growing_store_of_small_pages()
    {
        SmallPages host(1024);
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        host.model->append(board_lines(0, 5, " cible"));
        host.find->open();
        QTest::keyClicks(host.bar->entry(), "CIBLE");
        QTRY_COMPARE_WITH_TIMEOUT(host.result(), QString("1 sur 1"), patience_ms);
        for (int round = 1; round <= 5; ++round) {
            host.model->append(board_lines(1000 * round, 60, " cible"));
            host.find->log_grew();
            QTRY_COMPARE_WITH_TIMEOUT(host.result(), QString("1 sur %1").arg(round + 1), patience_ms);
        }
        QVERIFY(host.log->store().counters().sealed_pages > 5);
        QTest::keyClick(host.bar->entry(), Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(host.result(), QString("6 sur 6"), patience_ms);
        QCOMPARE(host.log->selected_text(), QString("cible"));
        QCOMPARE(host.log->selection_start(), host.log->text().lastIndexOf("cible"));
    }
};

QTEST_MAIN(TestFindInLog)
#include "test_find_in_log.moc"
