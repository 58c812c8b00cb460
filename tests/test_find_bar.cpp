// The find bar alone: its texts and names, the keys, what it says it was
// asked, and the result text heard by assistive technology.
#include "app/log_find/find_bar.h"
#include "app/log_search/log_scan.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

// Drives a FindBar by itself, laid out under a plain text edit, and checks what it displays, how
// it moves the focus and which signals it sends. The interactive tests each build a Host, send it
// keys or clicks, then read signal spies, focus and visibility. No text is searched: the result
// wording is checked on SearchReport values built by hand, passed to find_result_text or to the
// bar's show_report. Declaring the metatype lets such a report be a column of a data table.
Q_DECLARE_METATYPE(SearchReport)

namespace {

// The log above the bar, as in the window.
struct Host {
    // The window is held by value and owns the rest: adding the log and the bar to its layout
    // makes them its children, so they are deleted with it.
    QWidget window;
    QPlainTextEdit* log = new QPlainTextEdit;
    FindBar* bar = new FindBar;

    Host()
    {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(log);
        column->addWidget(bar);
        // The focus is moved here, in answer to the signal; keys() counts on it when it expects
        // "log" after a close.
        QObject::connect(bar, &FindBar::closed, log, [this] { log->setFocus(Qt::OtherFocusReason); });
    }
    // The match is exact, accents included; null if no button bears that text.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : bar->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // The entry and the log are recognised by identity, a button by its label. Other widgets give
    // their class name, so a failed comparison shows where the focus went.
    QString focus_name() const
    {
        QWidget* focus = QApplication::focusWidget();
        if (focus == bar->entry())
            return "entry";
        if (focus == log)
            return "log";
        if (auto* b = qobject_cast<QPushButton*>(focus))
            return b->text();
        return focus ? focus->metaObject()->className() : "none";
    }
    // Focus tests need an active window: until then QApplication::focusWidget() may be null. False
    // means the wait timed out, hence the QVERIFY around each call.
    bool show_active()
    {
        window.show();
        return QTest::qWaitForWindowActive(&window);
    }
};

// `index` counts from 1, with 0 for a place not known or no match; the rows without a match pass
// -1 as `start`.
SearchReport report(qint64 index, qint64 count, bool complete, qint64 start = 10)
{
    SearchReport r;
    r.match_start = start;
    r.match_length = 3;
    r.index = index;
    r.count = count;
    r.count_complete = complete;
    return r;
}

}  // namespace

class TestFindBar : public QObject {
    Q_OBJECT
private slots:
    void controls_are_named_by_their_labels()
    {
        Host host;
        QLabel* label = nullptr;
        for (QLabel* l : host.bar->findChildren<QLabel*>())
            if (l->text() == "Rechercher :")
                label = l;
        QVERIFY(label);
        QCOMPARE(label->buddy(), host.bar->entry());
        // With no accessible name set, Qt names a field after the label whose buddy it is, so the
        // buddy link matters to more than the mnemonic.
        QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(host.bar->entry());
        QCOMPARE(entry->text(QAccessible::Name), QString("Rechercher :"));
        for (const QString text : {"Précédent", "Suivant", "Fermer"}) {
            QPushButton* button = host.button(text);
            QVERIFY2(button, qPrintable(text));
            QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), text);
        }
    }

    void tab_goes_through_the_bar_in_reading_order()
    {
        Host host;
        QVERIFY(host.show_active());
        host.bar->open();
        QCOMPARE(host.focus_name(), QString("entry"));
        QStringList walk;
        for (int i = 0; i < 3; ++i) {
            // The key goes to whichever widget has the focus now, since the previous Tab moved it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walk << host.focus_name();
        }
        QCOMPARE(walk, (QStringList{"Précédent", "Suivant", "Fermer"}));
        walk.clear();
        for (int i = 0; i < 3; ++i) {
            // Qt reports Shift+Tab as Key_Backtab with Shift held. The walk starts on "Fermer",
            // where the first loop ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            walk << host.focus_name();
        }
        QCOMPARE(walk, (QStringList{"Suivant", "Précédent", "entry"}));
    }

    void opening_selects_the_text()
    {
        Host host;
        QVERIFY(host.show_active());
        // Hidden, and with the focus in the log, so that the checks below can only pass through
        // what open() does.
        host.bar->hide();
        host.bar->entry()->setText("erreur");
        host.log->setFocus();
        host.bar->open();
        QVERIFY(host.bar->isVisible());
        QCOMPARE(host.focus_name(), QString("entry"));
        QCOMPARE(host.bar->entry()->selectedText(), QString("erreur"));
    }

    void keys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("asked");
        QTest::newRow("Return in the entry") << "entry" << int(Qt::Key_Return) << int(Qt::NoModifier) << "next";
        // Keypad keys carry KeypadModifier, so a handler comparing the modifiers for equality with
        // none or with Shift alone would miss these rows.
        QTest::newRow("Enter of the keypad") << "entry" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "next";
        QTest::newRow("Shift+Return") << "entry" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "previous";
        QTest::newRow("Shift+Enter of the keypad")
            << "entry" << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier) << "previous";
        QTest::newRow("Escape in the entry") << "entry" << int(Qt::Key_Escape) << int(Qt::NoModifier) << "closed";
        QTest::newRow("Escape on a button") << "Suivant" << int(Qt::Key_Escape) << int(Qt::NoModifier) << "closed";
        // The same key in the entry asks for "next": on a button, Return must press that button.
        QTest::newRow("Return on Précédent presses it")
            << "Précédent" << int(Qt::Key_Return) << int(Qt::NoModifier) << "previous";
        QTest::newRow("Space on Suivant") << "Suivant" << int(Qt::Key_Space) << int(Qt::NoModifier) << "next";
        QTest::newRow("Return on Fermer") << "Fermer" << int(Qt::Key_Return) << int(Qt::NoModifier) << "closed";
    }
    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, asked);
        Host host;
        QVERIFY(host.show_active());
        host.bar->open();
        // The cast gives both branches one type; a line edit and a button pointer have no common
        // one.
        QWidget* target = focus == "entry" ? static_cast<QWidget*>(host.bar->entry()) : host.button(focus);
        target->setFocus(Qt::TabFocusReason);
        // The spies start after open() and setFocus(), so they count the key alone. All three are
        // checked, which catches a key that asks for two things.
        QSignalSpy next(host.bar, &FindBar::next_requested);
        QSignalSpy previous(host.bar, &FindBar::previous_requested);
        QSignalSpy closed(host.bar, &FindBar::closed);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(next.size(), asked == "next" ? 1 : 0);
        QCOMPARE(previous.size(), asked == "previous" ? 1 : 0);
        QCOMPARE(closed.size(), asked == "closed" ? 1 : 0);
        // Closing hides the bar, and the log takes the focus.
        QCOMPARE(host.bar->isVisible(), asked != "closed");
        if (asked == "closed")
            QCOMPARE(host.focus_name(), QString("log"));
    }

    void buttons_ask_for_what_they_say()
    {
        Host host;
        QVERIFY(host.show_active());
        QSignalSpy next(host.bar, &FindBar::next_requested);
        QSignalSpy previous(host.bar, &FindBar::previous_requested);
        QSignalSpy closed(host.bar, &FindBar::closed);
        host.button("Suivant")->click();
        host.button("Précédent")->click();
        host.button("Précédent")->click();
        QCOMPARE(next.size(), 1);
        QCOMPARE(previous.size(), 2);
        QCOMPARE(closed.size(), 0);
        host.button("Fermer")->click();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!host.bar->isVisible());
    }

    void typing_searches_as_you_type()
    {
        Host host;
        QVERIFY(host.show_active());
        host.bar->open();
        QSignalSpy changed(host.bar, &FindBar::text_changed);
        QTest::keyClicks(host.bar->entry(), "Éte");
        QTest::keyClick(host.bar->entry(), Qt::Key_Backspace);
        QStringList texts;
        // One signal per edit, deletion included: three letters and a Backspace give four texts.
        for (const auto& arguments : changed)
            texts << arguments[0].toString();
        QCOMPARE(texts, (QStringList{"É", "Ét", "Éte", "Ét"}));
    }

    // While the count is incomplete the place is left out, even if known: index 12 of 40 so far
    // reads "au moins 40 résultats". A count of zero reads "Aucun résultat" only once complete.
    void result_text_data()
    {
        QTest::addColumn<SearchReport>("report");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing known yet") << SearchReport{} << "";
        QTest::newRow("searching, a match shown, count going on") << report(1, 1, false) << "au moins 1 résultats";
        QTest::newRow("count going on") << report(0, 1834, false) << "au moins 1834 résultats";
        QTest::newRow("place known, count going on") << report(12, 40, false) << "au moins 40 résultats";
        QTest::newRow("both known") << report(2, 5, true) << "2 sur 5";
        QTest::newRow("the only one") << report(1, 1, true) << "1 sur 1";
        QTest::newRow("none") << report(0, 0, true, -1) << "Aucun résultat";
        QTest::newRow("no match found yet") << report(0, 0, false, -1) << "";
    }
    void result_text()
    {
        // From here on `report` is the fetched value and hides the helper function of that name.
        QFETCH(SearchReport, report);
        QFETCH(QString, text);
        QCOMPARE(find_result_text(report), text);
    }

    // The count grows while the board prints: the buttons stay where the
    // operator's pointer is.
    void buttons_stay_put_as_the_count_grows()
    {
        Host host;
        host.window.resize(650, 300);
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QPushButton* next = host.button("Suivant");
        QPushButton* close = host.button("Fermer");
        host.bar->show_report(report(3, 7, true));
        // A new label text may only post a layout request; the positions are read after it has
        // been handled.
        QApplication::processEvents();
        const QPoint next_at = next->pos();
        const QPoint close_at = close->pos();
        // Widths vary from "3 sur 10" to "12 sur 1834", then to a sentence without numbers.
        for (const SearchReport& shown : {report(3, 10, true), report(3, 128, true), report(12, 1834, true),
                                          report(0, 0, true, -1)}) {
            host.bar->show_report(shown);
            QApplication::processEvents();
            QCOMPARE(next->pos(), next_at);
            QCOMPARE(close->pos(), close_at);
        }
    }

    // The result text is the label's accessible name, and no name of its
    // own hides it: so QLabel tells each new text to assistive technology as a
    // change of name, as it does for the status line (the event itself is
    // heard on the accessibility bus in tests/a11y).
    void result_text_is_the_name_heard()
    {
        Host host;
        QLabel* result = host.bar->findChild<QLabel*>("find_result");
        QVERIFY(result);
        QVERIFY(result->accessibleName().isEmpty());
        // Queried once, before any report: the same interface must give each new text.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(result);
        QCOMPARE(spoken->role(), QAccessible::StaticText);
        for (const SearchReport& shown : {report(0, 7, false), report(3, 9, true), report(0, 0, true, -1)}) {
            host.bar->show_report(shown);
            QCOMPARE(spoken->text(QAccessible::Name), find_result_text(shown));
        }
        // Compared with a literal, since the loop takes its expected text from find_result_text
        // itself.
        QCOMPARE(result->text(), QString("Aucun résultat"));
    }
};

QTEST_MAIN(TestFindBar)
#include "test_find_bar.moc"
