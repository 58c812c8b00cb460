// The response log follows its end, or holds while the operator reads, by
// one rule, whatever arrives: the board's text through the queue, the
// program's own lines, a flood. The production window on the offscreen
// platform; each row of the rule is a row of a table, the first visible line
// and the scroll bar checked while the view holds, the end after.
#include "app/log_find/find_bar.h"
#include "app/log_view/log_view.h"
#include "support/patience.h"
#include "support/test_window.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace {

constexpr int patience_ms = 3 * wait_ms;

QString board_lines(int first, int count)
{
    QString text;
    for (int line = first; line < first + count; ++line)
        text += QString("t=%1.100 T=21.53 H=45.20 ADC=512,498 OK\n").arg(line);
    return text;
}

struct Window {
    TestWindow window;
    SerialSenderApp& app = window.app();
    LogView* log = app.text_area;
    QScrollBar* bar = log->verticalScrollBar();
    QPushButton* cue = log->new_text_cue();
    int next_line = 300;

    bool show()
    {
        app.append_to_text(board_lines(0, next_line));
        window.root()->resize(900, 700);
        window.root()->show();
        if (!QTest::qWaitForWindowActive(window.root()))
            return false;
        log->finish_counting();
        log->setFocus();
        return QTest::qWaitFor([this] { return log->hasFocus(); }, wait_ms) && at_end();
    }
    bool at_end() const { return bar->value() == bar->maximum(); }

    // Text of one kind, appended and waited for.
    bool append(const QString& kind)
    {
        const qint64 expected = log->length();
        QString text;
        if (kind == "board") {
            text = board_lines(next_line, 40);
            app.queue->put(text.toStdString());
            next_line += 40;
        } else if (kind == "program") {
            text = ">>> Commande envoyée : :FIL2;#\n";
            app.append_to_text(text);
        } else {
            // Many chunks, taken in as few drains as the timer allows.
            for (int chunk = 0; chunk < 50; ++chunk) {
                const QString part = board_lines(next_line, 200);
                next_line += 200;
                text += part;
                app.queue->put(part.toStdString());
            }
        }
        return QTest::qWaitFor([&] { return log->length() == expected + text.size(); }, patience_ms);
    }

    void wheel(int steps)
    {
        const QPoint at = log->viewport()->rect().center();
        QWheelEvent event(at, log->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(log->viewport(), &event);
    }
    // A point over the character at `offset`, which is in view.
    QPoint over(qint64 offset) const { return log->character_rect(offset).center(); }
    QString find_result() const { return window.root()->findChild<QLabel*>("find_result")->text(); }
};

// What held the view, and what it showed then.
struct Held {
    qint64 top = -1;
    int bar = -1;
    qint64 selection_start = 0;
    qint64 selection_end = 0;
};

Held held_now(const Window& w)
{
    return {w.log->top_offset(), w.bar->value(), w.log->selection_start(), w.log->selection_end()};
}

// The ways the operator makes the view hold (the view follows the end before).
bool make_hold(Window& w, const QString& how)
{
    LogView* log = w.log;
    const qint64 last_line = log->text().lastIndexOf("t=");
    if (how == "wheel") {
        w.wheel(1);
    } else if (how == "scroll bar drag") {
        w.bar->setSliderDown(true);
        w.bar->setSliderPosition(w.bar->maximum() / 2);
        w.bar->setSliderDown(false);
    } else if (how == "scroll bar click") {
        w.bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (how == "Page Up") {
        QTest::keyClick(log, Qt::Key_PageUp);
    } else if (how == "arrows") {
        for (int press = 0; press < 200 && w.at_end(); ++press)
            QTest::keyClick(log, Qt::Key_Up);
    } else if (how == "Ctrl+Home") {
        QTest::keyClick(log, Qt::Key_Home, Qt::ControlModifier);
    } else if (how == "mouse") {
        QTest::mousePress(log->viewport(), Qt::LeftButton, Qt::NoModifier, w.over(last_line - 30));
        QTest::mouseMove(log->viewport(), w.over(last_line + 5));
        QTest::mouseRelease(log->viewport(), Qt::LeftButton, Qt::NoModifier, w.over(last_line + 5));
    } else if (how == "Shift+keys") {
        QTest::keyClick(log, Qt::Key_Up, Qt::ShiftModifier);
    } else if (how == "double-click") {
        QTest::mouseDClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, w.over(last_line + 2));
    } else if (how == "Ctrl+A") {
        QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    } else if (how == "accessibility bus") {
        QAccessible::queryAccessibleInterface(log)->textInterface()->setSelection(0, int(last_line), int(last_line) + 7);
    } else if (how == "find match") {
        QTest::keyClick(log, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), "t=298.");
        if (!QTest::qWaitFor([&] { return w.find_result() == "1 sur 1" && log->selected_text() == "t=298."; },
                             patience_ms))
            return false;
        log->setFocus();
    } else if (how != "none") {
        qFatal("no way to hold: %s", qPrintable(how));
    }
    return true;
}

bool makes_a_selection(const QString& how)
{
    return QStringList{"mouse", "Shift+keys", "double-click", "Ctrl+A", "accessibility bus", "find match"}.contains(how);
}

const QStringList kinds = {"board", "program", "flood"};

} // namespace

class TestLogHold : public QObject {
    Q_OBJECT
private slots:
    // Following, the view shows the end after every append; scrolled away
    // or with a selection, it stays where it is whatever arrives, and the
    // cue says that text came below.
    void holds_whatever_arrives_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<QString>("kind");
        // Scrolled away, then selections.
        const QStringList holds = {"none",      "wheel",      "scroll bar drag", "scroll bar click",
                                   "Page Up",   "arrows",     "Ctrl+Home",       "mouse",
                                   "Shift+keys", "double-click", "Ctrl+A",       "accessibility bus",
                                   "find match"};
        for (const QString& hold : holds)
            for (const QString& kind : kinds)
                QTest::addRow("%s, %s", qPrintable(hold), qPrintable(kind)) << hold << kind;
    }

    void holds_whatever_arrives()
    {
        QFETCH(QString, hold);
        QFETCH(QString, kind);
        Window w;
        QVERIFY(w.show());
        QVERIFY(w.bar->maximum() > 0);
        QVERIFY(!w.cue->isVisible());
        QVERIFY(make_hold(w, hold));
        const bool holds = hold != "none";
        QCOMPARE(w.log->holding(), holds);
        QCOMPARE(w.log->has_selection(), makes_a_selection(hold));
        // Held, but nothing new yet: no cue.
        QVERIFY(!w.cue->isVisible());
        const Held before = held_now(w);
        for (int round = 0; round < 2; ++round) {
            QVERIFY(w.append(kind));
            if (!holds) {
                QVERIFY(w.at_end());
                QVERIFY(w.log->top_offset() > before.top);
                continue;
            }
            QCOMPARE(w.log->top_offset(), before.top);
            QCOMPARE(w.bar->value(), before.bar);
            QVERIFY(!w.at_end());
            // A selection stays on its text (a caret at the end goes on with it).
            QCOMPARE(w.log->has_selection(), makes_a_selection(hold));
            if (makes_a_selection(hold)) {
                QCOMPARE(w.log->selection_start(), before.selection_start);
                QCOMPARE(w.log->selection_end(), before.selection_end);
            }
            QVERIFY(w.log->holding());
        }
        QCOMPARE(w.cue->isVisible(), holds);
    }

    // The operator brings the end into view: the view follows again, the
    // cue goes, and a selection stays as it is unless the keys moved it.
    void follows_again_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("keeps_selection");
        const struct {
            const char* release;
            bool keeps_selection;
        } releases[] = {
            {"Ctrl+End", false},
            {"Ctrl+Shift+End", true},
            {"scroll bar to the end", true},
            {"scroll bar dragged to the end", true},
            {"wheel to the end", true},
            {"Page Down to the last row", false},
            {"cue clicked", true},
            {"cue by the keyboard", true},
        };
        for (const char* hold : {"Page Up", "double-click"})
            for (const auto& [release, keeps] : releases)
                for (const QString& kind : kinds)
                    QTest::addRow("%s, %s, %s", hold, release, qPrintable(kind)) << QString(hold) << QString(release)
                                                                                 << kind << keeps;
    }

    void follows_again()
    {
        QFETCH(QString, hold);
        QFETCH(QString, release);
        QFETCH(QString, kind);
        QFETCH(bool, keeps_selection);
        Window w;
        QVERIFY(w.show());
        QVERIFY(make_hold(w, hold));
        QVERIFY(w.append(kind));
        QVERIFY(w.log->holding());
        QTRY_VERIFY(w.cue->isVisible());
        const Held before = held_now(w);

        if (release == "Ctrl+End") {
            QTest::keyClick(w.log, Qt::Key_End, Qt::ControlModifier);
        } else if (release == "Ctrl+Shift+End") {
            QTest::keyClick(w.log, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
        } else if (release == "scroll bar to the end") {
            w.bar->triggerAction(QAbstractSlider::SliderToMaximum);
        } else if (release == "scroll bar dragged to the end") {
            w.bar->setSliderDown(true);
            w.bar->setSliderPosition(w.bar->maximum());
            w.bar->setSliderDown(false);
        } else if (release == "wheel to the end") {
            for (int turn = 0; turn < 10000 && !w.at_end(); ++turn)
                w.wheel(-1);
        } else if (release == "Page Down to the last row") {
            for (int press = 0; press < 10000 && !w.at_end(); ++press)
                QTest::keyClick(w.log, Qt::Key_PageDown);
        } else if (release == "cue clicked") {
            QTest::mouseClick(w.cue, Qt::LeftButton);
            // A click leaves the keyboard where it was.
            QVERIFY(w.log->hasFocus());
        } else if (release == "cue by the keyboard") {
            QTest::keyClick(w.log, Qt::Key_Tab);
            QVERIFY(w.cue->hasFocus());
            QTest::keyClick(w.cue, Qt::Key_Space);
            // Its work done, the cue gives the keyboard back to the log.
            QVERIFY(w.log->hasFocus());
        }
        QVERIFY(w.at_end());
        QVERIFY(!w.log->holding());
        QVERIFY(!w.cue->isVisible());
        if (release == "Ctrl+Shift+End") {
            QCOMPARE(w.log->selection_start(), std::min(before.selection_start, before.selection_end));
            QCOMPARE(w.log->selection_end(), w.log->length());
        } else if (keeps_selection) {
            QCOMPARE(w.log->selection_start(), before.selection_start);
            QCOMPARE(w.log->selection_end(), before.selection_end);
        } else {
            QVERIFY(!w.log->has_selection());
        }
        for (int round = 0; round < 2; ++round) {
            QVERIFY(w.append(kind));
            QVERIFY(w.at_end());
            QVERIFY(!w.cue->isVisible());
        }
    }

    // Clearing the selection lets the view follow again when the end is in
    // view; with text come below meanwhile, the view stays where it is.
    void clearing_the_selection_data()
    {
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("text_below");
        for (const char* clear : {"click", "arrow", "accessibility bus"})
            for (const QString& kind : kinds)
                for (bool below : {false, true})
                    QTest::addRow("%s, %s, %s", clear, qPrintable(kind), below ? "text below" : "end in view")
                        << QString(clear) << kind << below;
    }

    void clearing_the_selection()
    {
        QFETCH(QString, clear);
        QFETCH(QString, kind);
        QFETCH(bool, text_below);
        Window w;
        QVERIFY(w.show());
        QVERIFY(make_hold(w, "double-click"));
        QVERIFY(w.log->has_selection());
        if (text_below)
            QVERIFY(w.append(kind));
        const Held before = held_now(w);
        if (clear == "click")
            QTest::mouseClick(w.log->viewport(), Qt::LeftButton, Qt::NoModifier, w.over(before.selection_start));
        else if (clear == "arrow")
            QTest::keyClick(w.log, Qt::Key_Right);
        else
            QAccessible::queryAccessibleInterface(w.log)->textInterface()->removeSelection(0);
        QVERIFY(!w.log->has_selection());
        QCOMPARE(w.log->holding(), text_below);
        QVERIFY(w.append(kind));
        if (text_below) {
            QCOMPARE(w.log->top_offset(), before.top);
            QCOMPARE(w.bar->value(), before.bar);
            QVERIFY(w.cue->isVisible());
        } else {
            QVERIFY(w.at_end());
            QVERIFY(!w.cue->isVisible());
        }
    }

    // The cue: a button in the log's viewport, at its bottom, that a screen
    // reader finds by its name; shown only while the view holds with new
    // text below; pressing it changes neither the selection nor the caret,
    // so assistive technology hears nothing of either.
    void the_cue_is_a_named_button_in_the_log()
    {
        Window w;
        QVERIFY(w.show());
        QVERIFY(w.cue);
        QCOMPARE(w.cue->text(), QString("⬇ Nouvelles lignes"));
        QCOMPARE(w.cue->parentWidget(), w.log->viewport());
        QVERIFY(make_hold(w, "wheel"));
        QVERIFY(!w.cue->isVisible());
        QVERIFY(w.append("board"));
        QVERIFY(w.cue->isVisible());
        const QRect box = w.cue->geometry();
        QVERIFY(w.log->viewport()->rect().contains(box));
        QVERIFY(box.bottom() > w.log->viewport()->height() * 3 / 4);

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w.cue);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), QString("⬇ Nouvelles lignes"));
        QCOMPARE(accessible->text(QAccessible::Description), QString("Aller à la fin du journal (Ctrl+Fin)"));
        QVERIFY(!accessible->state().invisible);
        QVERIFY(accessible->actionInterface());
        // Reached from the window's own interface, as a screen reader walks the tree.
        QAccessibleInterface* child = accessible;
        while (child->object() != w.window.root()) {
            QAccessibleInterface* parent = child->parent();
            QVERIFY(parent);
            QVERIFY(parent->indexOfChild(child) >= 0);
            child = parent;
        }

        // Resized, it stays at the bottom of the viewport.
        w.window.root()->resize(700, 500);
        QTRY_VERIFY(w.log->viewport()->rect().contains(w.cue->geometry()));
        QVERIFY(w.cue->geometry().bottom() > w.log->viewport()->height() * 3 / 4);

        QList<QAccessible::Event> heard;
        connect(w.log, &LogView::announced, w.log, [&heard](QAccessibleEvent* event) { heard << event->type(); });
        const qint64 caret = w.log->caret();
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(w.at_end());
        QVERIFY(!w.cue->isVisible());
        QCOMPARE(w.log->caret(), caret);
        QVERIFY(!heard.contains(QAccessible::TextCaretMoved));
        QVERIFY(!heard.contains(QAccessible::TextSelectionChanged));
    }

    // A window taller than the text holds nothing: the end is in view.
    void a_short_log_always_follows()
    {
        Window w;
        w.next_line = 3;
        QVERIFY(w.show());
        QCOMPARE(w.bar->maximum(), 0);
        QTest::keyClick(w.log, Qt::Key_PageUp);
        QTest::keyClick(w.log, Qt::Key_Home, Qt::ControlModifier);
        QVERIFY(!w.log->holding());
        for (int line = 0; line < 200; ++line)
            w.app.append_to_text(QString("ligne %1\n").arg(line));
        QVERIFY(w.at_end());
        QVERIFY(!w.cue->isVisible());
    }

    // Widened, a held view whose rows shrank until the end came into view
    // follows the end again.
    void a_wider_window_brings_the_end_and_follows()
    {
        Window w;
        w.next_line = 0;
        w.app.append_to_text(QString("mot ").repeated(400) + "\n");
        QVERIFY(w.show());
        w.window.root()->resize(300, 700);
        QTRY_VERIFY(w.bar->maximum() > 0);
        w.log->finish_counting();
        w.wheel(1);
        QVERIFY(w.log->holding());
        w.window.root()->resize(1600, 700);
        QTRY_COMPARE(w.bar->maximum(), 0);
        QVERIFY(!w.log->holding());
        for (int line = 0; line < 100; ++line)
            w.app.append_to_text(QString("ligne %1\n").arg(line));
        QVERIFY(w.bar->maximum() > 0);
        QVERIFY(w.at_end());
    }
};

QTEST_MAIN(TestLogHold)
#include "test_log_hold.moc"
