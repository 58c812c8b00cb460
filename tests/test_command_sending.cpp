// Sending the preset and typed commands to a board on a pseudo-terminal.

#include "support/monitoring_steps.h"

#include <QElapsedTimer>
#include <QRadioButton>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Compared whole with the text of the warning box, for both buttons, so a change of wording in the
// window must be made here too.
const QString not_active_text = "La surveillance n'est pas active. Démarrez-la d'abord !";
// The line after the break is the cause. It is fixed here because a full line always ends the same
// way; the test with a vanished board checks only the first line and that some cause follows.
const QString write_timeout_text = "Impossible d'envoyer la commande :\nWrite timed out: the device is not reading";

// The two "Envoyer" buttons, in window order.
enum SendButton { preset_send = 0, custom_send = 1 };

// The length is passed along, so a zero byte would not cut the result short. The named string
// keeps the bytes alive while QByteArray copies them.
QByteArray received(const BoardSimulator& board)
{
    const std::string bytes = board.received();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Matches the whole label and gives nullptr when no radio button has it, so callers must check the
// result before clicking.
QRadioButton* preset_radio(const TestWindow& window, const QString& preset)
{
    for (QRadioButton* radio : window.root()->findChildren<QRadioButton*>())
        if (radio->text() == preset)
            return radio;
    return nullptr;
}

}  // namespace

// Each test declares the board before the window, so the window is destroyed first and the board's
// end outlives it, also when a failed check returns early. A slot whose name ends in _data fills
// the rows for the slot it is named after.
class TestCommandSending : public QObject {
    Q_OBJECT

private slots:
    // Before a start or after a stop, either button only warns, even with an
    // empty entry, and nothing reaches the board.
    void refused_when_not_monitoring_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("after_stop");
        // The cast is needed: a value streamed into a row must have exactly the type of its
        // column, and the enum is not an int.
        QTest::newRow("preset, never started") << int(preset_send) << "" << false;
        QTest::newRow("preset, after a stop") << int(preset_send) << "" << true;
        // Both reasons to refuse apply here, and the box must give the one about monitoring: that
        // check comes before the one for an empty entry.
        QTest::newRow("typed, empty entry, never started") << int(custom_send) << "" << false;
        QTest::newRow("typed, after a stop") << int(custom_send) << "réglage" << true;
    }
    void refused_when_not_monitoring()
    {
        QFETCH(int, button);
        QFETCH(QString, typed);
        QFETCH(bool, after_stop);
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        if (after_stop) {
            QVERIFY(start_on(window, board));
            window.click(stop_label);
        }
        // Taken after the optional start and stop, which write to the log themselves, so the
        // comparisons below see only what the click changed.
        const QString log = window.log();
        const QString status = window.status();
        app.custom_command_var->set(typed);

        window.click("Envoyer", button);
        QCOMPARE(window.dialogs().shown.size(), 1);
        QCOMPARE(window.dialogs().shown.first().kind, QString("warning"));
        QCOMPARE(window.dialogs().shown.first().title, QString("Attention"));
        QCOMPARE(window.dialogs().shown.first().text, not_active_text);
        QCOMPARE(window.log(), log);
        QCOMPARE(window.status(), status);
        QCOMPARE(app.custom_command_var->get(), typed);

        // Nothing went out: a later command is the first thing the board gets.
        QVERIFY(start_on(window, board));
        app.custom_command_var->set("repère");
        window.click("Envoyer", custom_send);
        // The whole of what the board got is compared, so a preset that had slipped out earlier
        // would show up as ":FIL0;#repère" and fail.
        QTRY_COMPARE_WITH_TIMEOUT(received(board), QByteArray("repère"), wait_ms);
        window.click(stop_label);
    }

    void empty_typed_command()
    {
        BoardSimulator board;
        TestWindow window;
        // Monitoring has to be on, or the click would stop at the other warning and never reach
        // the check for an empty entry.
        QVERIFY(start_on(window, board));
        const QString log = window.log();
        window.click("Envoyer", custom_send);
        QCOMPARE(window.dialogs().shown.size(), 1);
        QCOMPARE(window.dialogs().shown.first().kind, QString("warning"));
        QCOMPARE(window.dialogs().shown.first().title, QString("Attention"));
        QCOMPARE(window.dialogs().shown.first().text, QString("Aucune commande saisie !"));
        QCOMPARE(window.log(), log);
        QCOMPARE(window.status(), QString("🔍 Surveillance active"));
        window.click(stop_label);
    }

    // Exactly the seven bytes, nothing appended; the answer shows below the ">>> " line.
    void preset_command_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("number");
        // The expected bytes are spelled out rather than derived from the preset's text. Only the
        // fifth differs between rows: 30 to 33, the ASCII digits 0 to 3.
        QTest::newRow(":FIL0;#") << ":FIL0;#" << QByteArray::fromHex("3A46494C303B23") << 0;
        QTest::newRow(":FIL1;#") << ":FIL1;#" << QByteArray::fromHex("3A46494C313B23") << 1;
        QTest::newRow(":FIL2;#") << ":FIL2;#" << QByteArray::fromHex("3A46494C323B23") << 2;
        QTest::newRow(":FIL3;#") << ":FIL3;#" << QByteArray::fromHex("3A46494C333B23") << 3;
    }
    void preset_command()
    {
        QFETCH(QString, preset);
        QFETCH(QByteArray, bytes);
        QFETCH(int, number);
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, board));
        QRadioButton* radio = preset_radio(window, preset);
        QVERIFY(radio);
        radio->click();
        QCOMPARE(app.command_var->get(), preset);

        window.click("Envoyer", preset_send);
        QVERIFY(window.dialogs().shown.isEmpty());
        const QString sent_line = ">>> Commande envoyée : " + preset + "\n";
        // Checked before waiting for the board, because once its answer has been added to the log
        // this line is no longer the last.
        QVERIFY(window.log().endsWith(sent_line));
        QCOMPARE(window.status(), "✅ Commande envoyée : " + preset);
        QTRY_COMPARE_WITH_TIMEOUT(received(board), bytes, wait_ms);

        const QString answer = QString::fromStdString(BoardSimulator::answer_to(number));
        QTRY_VERIFY_WITH_TIMEOUT(window.log().contains(answer), wait_ms);
        // indexOf gives -1 for a missing text, which would satisfy this comparison for the sent
        // line; the endsWith check above has already ruled that out.
        QVERIFY(window.log().indexOf(answer) > window.log().indexOf(sent_line));
        // The preset stays selected.
        QCOMPARE(app.command_var->get(), preset);
        QVERIFY(radio->isChecked());
        window.click(stop_label);
    }

    // Typed exactly: blanks kept, UTF-8 for non-ASCII, nothing appended; the entry is emptied.
    void typed_command_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("word") << "STATUS?";
        // Blanks count as a command: only an entry with no characters at all gets the warning.
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("blanks around") << "  :FIL2;#  ";
        // Covers several encoded lengths: é takes two bytes in UTF-8, ✓ three, and the last
        // character four, being a surrogate pair in the QString.
        QTest::newRow("non-ASCII") << "Réglage été ✓ 𝟏";
        QTest::newRow("not a preset") << ":FIL9;#";
    }
    void typed_command()
    {
        QFETCH(QString, typed);
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, board));
        app.custom_command_var->set(typed);

        window.click("Envoyer", custom_send);
        QVERIFY(window.dialogs().shown.isEmpty());
        QVERIFY(window.log().endsWith(">>> Commande personnalisée envoyée : " + typed + "\n"));
        QCOMPARE(window.status(), "✅ Commande envoyée : " + typed);
        QCOMPARE(app.custom_command_var->get(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(received(board), typed.toUtf8(), wait_ms);
        window.click(stop_label);
    }

    // After the board vanished the reader is gone and its port closed, but
    // monitoring is still on, awaiting the board: the send is tried, fails,
    // and says so once the box is closed.
    void send_after_reader_failure_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("preset") << int(preset_send);
        QTest::newRow("typed") << int(custom_send);
    }
    void send_after_reader_failure()
    {
        QFETCH(int, button);
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, board));
        QVERIFY(unplug_and_wait(window, board));
        QVERIFY(app.monitoring->load());
        // Set for the preset row as well: whichever button fails, the typed text must still be in
        // the entry afterwards.
        app.custom_command_var->set("garde-moi");
        const QString log = window.log();
        QString status_while_open;
        // The status changes once the box is closed, so the value shown behind the open box can
        // only be caught from inside this hook.
        window.dialogs().while_open = [&] { status_while_open = window.status(); };

        window.click("Envoyer", button);
        QCOMPARE(window.dialogs().shown.size(), 1);
        const ShownBox box = window.dialogs().shown.first();
        QCOMPARE(box.kind, QString("error"));
        QCOMPARE(box.title, QString("Erreur"));
        const QString prefix = "Impossible d'envoyer la commande :\n";
        QVERIFY2(box.text.startsWith(prefix) && box.text.size() > prefix.size(), qPrintable(box.text));
        QCOMPARE(status_while_open, QString("🔄 En attente du retour de la carte..."));
        QCOMPARE(window.status(), QString("❌ Erreur d'envoi"));
        QCOMPARE(window.log(), log);
        QCOMPARE(app.custom_command_var->get(), QString("garde-moi"));

        window.click(stop_label);
        QVERIFY(window.log().endsWith("--- Surveillance arrêtée ---\n"));
    }

    // A board whose firmware stopped reading, the line to it full: the send
    // fails within its limit instead of holding the window for good, the log
    // drains again, and Stop and Quitter work at once.
    void send_to_board_that_stopped_reading_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("stop_first");
        QTest::newRow("preset, then Stop and Quitter") << int(preset_send) << true;
        QTest::newRow("typed, then Quitter") << int(custom_send) << false;
    }
    void send_to_board_that_stopped_reading()
    {
        QFETCH(int, button);
        QFETCH(bool, stop_first);
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        window.root()->show();
        QVERIFY(start_on(window, board));
        // This shared copy keeps the connection object alive after the application lets go of it,
        // so the test can still ask at the end whether the port was closed.
        const std::shared_ptr<SerialConnection> conn = app.serial_conn->get();
        // Reading must stop before the line is filled, otherwise the board would go on emptying it
        // and the write could succeed.
        board.stop_reading();
        QVERIFY(board.fill_line() > 0);
        app.custom_command_var->set("garde-moi");
        const QString log = window.log();
        // The board still talks while the box is open; the window shows it after.
        const QString board_line = "toujours en vie ✓\n";
        QElapsedTimer timer;
        // Stays at -1 if no box opens, which the lower bound below rejects.
        qint64 box_ms = -1;
        QString status_while_open;
        window.dialogs().while_open = [&] {
            // Read as the box opens, so the figure covers the wait for the write and not the time
            // the box stays up.
            box_ms = timer.elapsed();
            status_while_open = window.status();
            board.send(board_line.toStdString());
        };

        timer.start();
        window.click("Envoyer", button);
        QCOMPARE(window.dialogs().shown.size(), 1);
        const ShownBox box = window.dialogs().shown.first();
        QCOMPARE(box.kind, QString("error"));
        QCOMPARE(box.title, QString("Erreur"));
        QCOMPARE(box.text, write_timeout_text);
        // The lower bound shows that the send gave the board at least 2 s to take the bytes, the
        // upper one that it does give up.
        QVERIFY2(box_ms >= 2000 && box_ms < 15000, qPrintable(QString::number(box_ms)));
        QCOMPARE(status_while_open, QString("🔍 Surveillance active"));
        QCOMPARE(window.status(), QString("❌ Erreur d'envoi"));
        QCOMPARE(app.custom_command_var->get(), QString("garde-moi"));
        QCOMPARE(window.log(), log);
        // An exact match: the board's line arrives once events are processed again, and the failed
        // command adds no line of its own.
        QTRY_COMPARE_WITH_TIMEOUT(window.log(), log + board_line, wait_ms);

        // Without a Stop this remains -1 and passes the limit of 5000 ms at the end, so that check
        // then bears on Quitter alone.
        qint64 stop_ms = -1;
        if (stop_first) {
            timer.restart();
            window.click(stop_label);
            stop_ms = timer.elapsed();
            QVERIFY(window.log().endsWith("--- Surveillance arrêtée ---\n"));
        }
        timer.restart();
        window.click("Quitter");
        const qint64 quit_ms = timer.elapsed();
        QVERIFY(!window.root()->isVisible());
        // Holds in both rows, so Quitter closes the port itself when Stop was not clicked first.
        QVERIFY(!conn->is_open());
        qInfo("box after %lld ms, %s, Quitter %lld ms", box_ms,
              stop_first ? qPrintable(QString("Stop %1 ms").arg(stop_ms)) : "no Stop", quit_ms);
        QVERIFY2(stop_ms < 5000 && quit_ms < 5000, qPrintable(QString("%1 %2").arg(stop_ms).arg(quit_ms)));
    }

    // A full line towards a slow board that takes 1 KB every 0.2 s: a 1 KB
    // typed command goes through, since the line keeps moving.
    void send_to_slow_board()
    {
        BoardSimulator board;
        TestWindow window;
        SerialSenderApp& app = window.app();
        QVERIFY(start_on(window, board));
        board.stop_reading();
        // The count is kept because the filler reaches the board ahead of the command and is part
        // of the bytes expected at the end.
        const std::size_t filled = board.fill_line();
        QVERIFY(filled > 0);
        board.read_slowly(1024, 200ms);
        // 16 characters repeated 64 times make 1024, each a single byte in UTF-8, so the command
        // is as long as one of the board's slow reads.
        const QString typed = QString("0123456789abcdef").repeated(64);
        app.custom_command_var->set(typed);

        window.click("Envoyer", custom_send);
        QVERIFY2(window.dialogs().shown.isEmpty(), qPrintable(window.dialogs().shown.value(0).text));
        QVERIFY(window.log().endsWith(">>> Commande personnalisée envoyée : " + typed + "\n"));
        QCOMPARE(window.status(), "✅ Commande envoyée : " + typed);
        QCOMPARE(app.custom_command_var->get(), QString());

        // Lifts the slow pace so that the backlog arrives within the wait below. At 1 KB every 0.2
        // s, 64 KB would need about 13 s.
        board.read_freely();
        QTRY_COMPARE_WITH_TIMEOUT(received(board), QByteArray(qsizetype(filled), '.') + typed.toUtf8(), wait_ms);
        window.click(stop_label);
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestCommandSending)
#include "test_command_sending.moc"
