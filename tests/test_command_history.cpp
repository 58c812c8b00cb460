// The typed commands sent, recalled with Up and Down, and Enter in the typed
// command's entry: the history on its own as a table of key presses, then the
// keys on the real window with a board on a pseudo-terminal.

#include "serial_link/command_history.h"
#include "support/monitoring_steps.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// A step of the operator in the entry, as one string:
//   "=text"  types so that the entry shows text
//   "⏎"      the entry's command goes out to the board: recorded, entry emptied
//   "↑ text" Up, after which the entry must show text (may be empty or blank)
//   "↓ text" Down, likewise
const QChar type_step = u'=';
const QChar send_step = u'⏎';
const QChar up_step = u'↑';
const QChar down_step = u'↓';

// The steps that send these commands one after the other.
QStringList sent(const QStringList& commands)
{
    QStringList steps;
    for (const QString& command : commands)
        steps << type_step + command << QString(send_step);
    return steps;
}

const QString not_active_text = QStringLiteral("La surveillance n'est pas active. Démarrez-la d'abord !");
const QString empty_command_text = QStringLiteral("Aucune commande saisie !");

QByteArray received(const BoardSimulator& board)
{
    const std::string bytes = board.received();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QLineEdit* command_entry(const TestWindow& window)
{
    for (QLabel* label : window.root()->findChildren<QLabel*>())
        if (label->text() == "Commande personnalisée:")
            return qobject_cast<QLineEdit*>(label->buddy());
    return nullptr;
}

// The two "Envoyer" buttons, in window order.
enum SendButton { preset_send = 0, custom_send = 1 };

// The window shown and active, the entry holding the keyboard, as the
// operator has it when typing a command.
QLineEdit* focus_command_entry(TestWindow& window)
{
    window.root()->show();
    if (!QTest::qWaitForWindowActive(window.root()))
        return nullptr;
    QLineEdit* entry = command_entry(window);
    if (!entry)
        return nullptr;
    entry->setFocus(Qt::TabFocusReason);
    return QApplication::focusWidget() == entry ? entry : nullptr;
}

// Types text as the keyboard does, one character at a time; also characters
// that have no key of their own.
void type_text(QWidget* entry, const QString& text)
{
    for (const char32_t code_point : text.toUcs4())
        QTest::sendKeyEvent(QTest::Click, entry, Qt::Key_unknown, QString::fromUcs4(&code_point, 1), Qt::NoModifier);
}

void press_enter(QLineEdit* entry, bool keypad)
{
    QTest::keyClick(entry, keypad ? Qt::Key_Enter : Qt::Key_Return, keypad ? Qt::KeypadModifier : Qt::NoModifier);
}

}  // namespace

class TestCommandHistory : public QObject {
    Q_OBJECT

private slots:
    void key_presses_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("kept");

        QTest::newRow("nothing sent: Up and Down leave the entry")
            << QStringList{"=réglage", "↑ réglage", "↓ réglage", "↑ réglage"} << QStringList{};
        QTest::newRow("newest first, the oldest holds")
            << sent({"un", "deux", "trois"}) + QStringList{"↑ trois", "↑ deux", "↑ un", "↑ un"}
            << QStringList{"un", "deux", "trois"};
        QTest::newRow("Down walks back to the text being typed")
            << sent({"un", "deux"}) + QStringList{"=brouil", "↑ deux", "↑ un", "↓ deux", "↓ brouil", "↓ brouil"}
            << QStringList{"un", "deux"};
        QTest::newRow("an empty entry comes back empty")
            << sent({"un"}) + QStringList{"↑ un", "↓ ", "↓ ", "↑ un"} << QStringList{"un"};
        QTest::newRow("Down before any Up does nothing")
            << sent({"un"}) + QStringList{"=tapé", "↓ tapé"} << QStringList{"un"};
        QTest::newRow("a command sent twice in a row is kept once")
            << sent({"un", "un", "deux", "deux", "un"}) + QStringList{"↑ un", "↑ deux", "↑ un", "↑ un"}
            << QStringList{"un", "deux", "un"};
        QTest::newRow("a recalled command sent again is not repeated")
            << sent({"un", "deux"}) + QStringList{"↑ deux", "⏎", "↑ deux", "↑ un", "↑ un"}
            << QStringList{"un", "deux"};
        QTest::newRow("an older command recalled and sent becomes the newest")
            << sent({"un", "deux"}) + QStringList{"↑ deux", "↑ un", "⏎", "↑ un", "↑ deux", "↑ un"}
            << QStringList{"un", "deux", "un"};
        QTest::newRow("exact text: blanks, case and accents")
            << sent({"  :FIL2;#  ", " ", "Été", "été"}) + QStringList{"↑ été", "↑ Été", "↑  ", "↑   :FIL2;#  "}
            << QStringList{"  :FIL2;#  ", " ", "Été", "été"};
        QTest::newRow("an edit of a recalled command lasts the walk")
            << sent({"un", "deux"}) + QStringList{"↑ deux", "=deux!", "↑ un", "↓ deux!", "↓ ", "↑ deux!"}
            << QStringList{"un", "deux"};
        QTest::newRow("an edit of the oldest is kept though Up does nothing")
            << sent({"un", "deux"}) + QStringList{"↑ deux", "↑ un", "=un?", "↑ un?", "↓ deux", "↑ un?"}
            << QStringList{"un", "deux"};
        QTest::newRow("an edit of the text being typed is kept")
            << sent({"un"}) + QStringList{"=b", "↑ un", "↓ b", "=bis", "↑ un", "↓ bis"} << QStringList{"un"};
        QTest::newRow("an edited command sent leaves the original as it was")
            << sent({"un", "deux"}) + QStringList{"↑ deux", "=deux2", "⏎", "↑ deux2", "↑ deux", "↑ un"}
            << QStringList{"un", "deux", "deux2"};
        QTest::newRow("a send ends the walk: edits and the old draft are gone")
            << sent({"un", "deux"}) + QStringList{"=vieux", "↑ deux", "=deux?", "↑ un", "⏎", "↑ un", "↑ deux", "↓ un",
                                                  "↓ "}
            << QStringList{"un", "deux", "un"};
    }
    void key_presses()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, kept);
        CommandHistory history;
        QString entry;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString& step = steps[i];
            const QChar kind = step.front();
            const QString where = QString("step %1 \"%2\"").arg(i).arg(step);
            if (kind == type_step) {
                entry = step.mid(1);
                continue;
            }
            if (kind == send_step) {
                history.record(entry);
                entry.clear();
                continue;
            }
            QVERIFY2((kind == up_step || kind == down_step) && step.size() >= 2 && step[1] == u' ', qPrintable(where));
            const std::optional<QString> shown = kind == up_step ? history.older(entry) : history.newer(entry);
            // Nothing means the key leaves the entry as it is.
            if (shown)
                entry = *shown;
            QVERIFY2(entry == step.mid(2), qPrintable(where + ": the entry shows \"" + entry + "\""));
        }
        QCOMPARE(history.commands(), kept);
    }

    // Enter in the entry does what its "Envoyer" does, whatever the case:
    // the same warnings, or the command sent, logged and the entry emptied.
    void enter_does_what_send_does_data()
    {
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("keypad");
        for (const bool keypad : {false, true}) {
            const char* key = keypad ? "keypad Enter" : "Return";
            QTest::addRow("%s, not monitoring", key) << false << "STATUS?" << not_active_text << keypad;
            QTest::addRow("%s, empty entry", key) << true << "" << empty_command_text << keypad;
            QTest::addRow("%s, sends", key) << true << "Réglage été ✓" << "" << keypad;
        }
    }
    void enter_does_what_send_does()
    {
        QFETCH(bool, monitor);
        QFETCH(QString, typed);
        QFETCH(QString, warning);
        QFETCH(bool, keypad);
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        if (monitor)
            QVERIFY(start_on(window, board));
        QLineEdit* entry = focus_command_entry(window);
        QVERIFY(entry);
        type_text(entry, typed);
        QCOMPARE(app.custom_command_var->get(), typed);
        const QString log = window.log();
        const QString status = window.status();

        press_enter(entry, keypad);
        if (!warning.isEmpty()) {
            QCOMPARE(window.dialogs().shown.size(), 1);
            QCOMPARE(window.dialogs().shown.first().kind, QString("warning"));
            QCOMPARE(window.dialogs().shown.first().title, QString("Attention"));
            QCOMPARE(window.dialogs().shown.first().text, warning);
            QCOMPARE(window.log(), log);
            QCOMPARE(window.status(), status);
            QCOMPARE(app.custom_command_var->get(), typed);
        } else {
            QVERIFY2(window.dialogs().shown.isEmpty(), qPrintable(window.dialogs().shown.value(0).text));
            QCOMPARE(window.log(), log + ">>> Commande personnalisée envoyée : " + typed + "\n");
            QCOMPARE(window.status(), "✅ Commande envoyée : " + typed);
            QCOMPARE(app.custom_command_var->get(), QString());
            QCOMPARE(entry->text(), QString());
            QTRY_COMPARE_WITH_TIMEOUT(received(board), typed.toUtf8(), wait_ms);
        }
        // The keyboard stays in the entry, ready for the next command.
        QCOMPARE(QApplication::focusWidget(), entry);
        if (monitor)
            window.click(stop_label);
    }

    // While "Envoyer" is disabled Enter does nothing at all: no box, no byte,
    // no line, the command kept; once enabled again, Enter sends it.
    void enter_with_send_disabled_data()
    {
        QTest::addColumn<bool>("monitor");
        QTest::newRow("monitoring") << true;
        QTest::newRow("not monitoring: not even the warning") << false;
    }
    void enter_with_send_disabled()
    {
        QFETCH(bool, monitor);
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        if (monitor)
            QVERIFY(start_on(window, board));
        QLineEdit* entry = focus_command_entry(window);
        QVERIFY(entry);
        type_text(entry, "attends");
        const QString log = window.log();
        const QString status = window.status();
        QPushButton* send = window.button("Envoyer", custom_send);
        send->setEnabled(false);

        press_enter(entry, false);
        press_enter(entry, true);
        QCoreApplication::processEvents();
        QVERIFY2(window.dialogs().shown.isEmpty(), qPrintable(window.dialogs().shown.value(0).text));
        QCOMPARE(window.log(), log);
        QCOMPARE(window.status(), status);
        QCOMPARE(app.custom_command_var->get(), QString("attends"));
        // Nothing was recorded either: Up has nothing to recall.
        QTest::keyClick(entry, Qt::Key_Up);
        QCOMPARE(app.custom_command_var->get(), QString("attends"));

        send->setEnabled(true);
        if (!monitor)
            QVERIFY(start_on(window, board));
        entry->setFocus(Qt::TabFocusReason);
        press_enter(entry, false);
        QVERIFY2(window.dialogs().shown.isEmpty(), qPrintable(window.dialogs().shown.value(0).text));
        QVERIFY(window.log().endsWith(">>> Commande personnalisée envoyée : attends\n"));
        // What reaches the board first is this command: nothing went out before.
        QTRY_COMPARE_WITH_TIMEOUT(received(board), QByteArray("attends"), wait_ms);
        window.click(stop_label);
    }

    // Up and Down on the window walk the commands sent, newest first, and give
    // back the text being typed; Enter sends a recalled command as shown.
    void up_and_down_recall()
    {
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, board));
        QLineEdit* entry = focus_command_entry(window);
        QVERIFY(entry);
        type_text(entry, "un");
        press_enter(entry, false);
        app.custom_command_var->set("deux");
        window.click("Envoyer", custom_send);
        entry->setFocus(Qt::TabFocusReason);
        type_text(entry, "deux");
        press_enter(entry, false);
        type_text(entry, "brouil");

        // With Shift the arrows are the entry's own (they select); the
        // keypad's arrows walk as the others do.
        const Qt::KeyboardModifiers plain = Qt::NoModifier;
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            QString shown;
        } walk[] = {
            {Qt::Key_Up, plain, "deux"},
            {Qt::Key_Up, Qt::KeypadModifier, "un"},
            {Qt::Key_Up, plain, "un"},
            {Qt::Key_Down, plain, "deux"},
            {Qt::Key_Down, Qt::ShiftModifier, "deux"},
            {Qt::Key_Down, Qt::KeypadModifier, "brouil"},
            {Qt::Key_Down, plain, "brouil"},
            {Qt::Key_Up, Qt::ShiftModifier, "brouil"},
            {Qt::Key_Up, plain, "deux"},
            {Qt::Key_Up, plain, "un"},
        };
        for (const auto& [key, modifiers, shown] : walk) {
            QTest::keyClick(entry, key, modifiers);
            QCOMPARE(entry->text(), shown);
            QCOMPARE(app.custom_command_var->get(), shown);
        }
        entry->deselect();
        // The cursor ends the recalled text, so typing goes on after it.
        QCOMPARE(entry->cursorPosition(), 2);
        type_text(entry, "!");
        press_enter(entry, false);
        QVERIFY(window.log().endsWith(">>> Commande personnalisée envoyée : un!\n"));
        QTRY_COMPARE_WITH_TIMEOUT(received(board), QByteArray("undeuxdeuxun!"), wait_ms);
        QCOMPARE(app.command_history.commands(), (QStringList{"un", "deux", "un!"}));
        QVERIFY(window.dialogs().shown.isEmpty());
        window.click(stop_label);
    }

    // Only a typed command written to the board is recalled: not one refused
    // (no monitoring), not a preset, not one whose write failed, which stays
    // in the entry instead.
    void only_commands_sent_are_recalled()
    {
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QLineEdit* entry = focus_command_entry(window);
        QVERIFY(entry);
        type_text(entry, "trop tôt");
        press_enter(entry, false);
        QCOMPARE(window.dialogs().shown.size(), 1);
        entry->clear();
        QVERIFY(start_on(window, board));
        entry->setFocus(Qt::TabFocusReason);
        type_text(entry, "envoyée");
        press_enter(entry, false);
        window.click("Envoyer", preset_send);
        QVERIFY(window.log().endsWith(">>> Commande envoyée : :FIL0;#\n"));
        QVERIFY(unplug_and_wait(window, board));
        entry->setFocus(Qt::TabFocusReason);
        type_text(entry, "perdue");
        press_enter(entry, false);
        QCOMPARE(window.dialogs().shown.size(), 2);
        QCOMPARE(window.dialogs().shown.last().kind, QString("error"));
        QCOMPARE(app.custom_command_var->get(), QString("perdue"));
        entry->clear();

        QTest::keyClick(entry, Qt::Key_Up);
        QCOMPARE(entry->text(), QString("envoyée"));
        QTest::keyClick(entry, Qt::Key_Up);
        QCOMPARE(entry->text(), QString("envoyée"));
        QCOMPARE(app.command_history.commands(), QStringList{"envoyée"});
        window.click(stop_label);
    }
};

QTEST_MAIN(TestCommandHistory)
#include "test_command_history.moc"
