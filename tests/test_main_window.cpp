/*
 * Runs the main window through its fake platform and checks what an operator meets: starting
 * values, texts, bindings, layout, error reports, accessible names, Tab order and focus marks.
 * Small finders locate widgets by visible text, and Controls gathers them under fixed names, so
 * that focus_walk can turn key presses into a list of names to compare with an expected order.
 * Each test builds its own TestWindow, so no test depends on what another left behind. Tests that
 * follow the keyboard focus first show the window and wait until it is active, since QApplication
 * has no focus widget to report before that.
 */
#include "app/log_view/log_view.h"
#include "support/stdout_capture.h"
#include "support/test_window.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QTest>

#include <algorithm>

namespace {

// Searches the whole tree below root and needs the exact title. Null means that no frame has it;
// Controls uses the result directly, so the titles it passes must exist.
QGroupBox* frame(QWidget* root, const QString& title)
{
    for (QGroupBox* box : root->findChildren<QGroupBox*>())
        if (box->title() == title)
            return box;
    return nullptr;
}

// Matches the text a label shows at the moment of the call. The status line is therefore found by
// "Prêt" only as long as that is its current message.
QLabel* label(QWidget* root, const QString& text)
{
    for (QLabel* candidate : root->findChildren<QLabel*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Widgets with different parents have positions that cannot be compared. Mapping the top left
// corner to the window gives them one origin; the size needs no mapping.
QRect in_window(QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The controls an operator reaches with Tab, found by where they sit (not by
// their labels' buddies, which a test checks), in reading order.
struct Controls {
    // All these pointers are borrowed from the window, so a Controls must not be used after its
    // TestWindow is gone.
    QComboBox* port;
    QPushButton* refresh;
    QLineEdit* baud;
    // In creation order, so presets[2] is the button ":FIL2;#"; every_text_of_the_window checks
    // that order.
    QList<QRadioButton*> presets;
    QPushButton* send;
    QLineEdit* custom;
    QPushButton* send_custom;
    QLineEdit* bin;
    QPushButton* browse;
    QPushButton* program;
    QWidget* log;
    QPushButton* monitor;
    QPushButton* quit;

    // Looks everything up once. A widget that the window created again later would leave a stale
    // pointer here.
    explicit Controls(TestWindow& window)
    {
        QWidget* root = window.root();
        port = window.app().port_menu;
        refresh = window.button("↻ Rafraîchir");
        baud = frame(root, "Port série")->findChild<QLineEdit*>();
        presets = frame(root, "Commande")->findChildren<QRadioButton*>();
        // Two buttons share this text, so they are told apart by index: 0 is the one for the
        // presets, 1 the one for the typed command.
        send = window.button("Envoyer", 0);
        // The entry has no text of its own to search by, so the search goes from its label up to
        // the shared parent and down to the line edit in it.
        custom = label(root, "Commande personnalisée:")->parentWidget()->findChild<QLineEdit*>();
        send_custom = window.button("Envoyer", 1);
        bin = frame(root, "Programmation Arduino 33 IoT")->findChild<QLineEdit*>();
        browse = window.button("Parcourir...");
        program = window.button("Programmer");
        log = window.app().text_area;
        monitor = window.app().monitor_btn;
        quit = window.button("Quitter");
    }

    // Every control with a name to show in a failure.
    QList<QPair<QWidget*, QString>> all() const
    {
        // The list is in reading order, and focused_control_is_visibly_marked relies on that: it
        // tabs from one entry to the next and takes reaching Quit too early as a failure.
        QList<QPair<QWidget*, QString>> named = {{port, "port menu"}, {refresh, "↻ Rafraîchir"}, {baud, "baud entry"}};
        for (QRadioButton* preset : presets)
            named.append({preset, preset->text()});
        named.append({{send, "Envoyer (presets)"},
                      {custom, "typed command entry"},
                      {send_custom, "Envoyer (typed)"},
                      {bin, "firmware entry"},
                      {browse, "Parcourir..."},
                      {program, "Programmer"},
                      {log, "log"},
                      {monitor, "Démarrer surveillance"},
                      {quit, "Quitter"}});
        return named;
    }

    // Gives a printable answer for any focus, even none: "nothing" for null, and the class name
    // for a widget outside the list. A walk that goes astray then fails with a readable list
    // instead of a crash.
    QString name_of(QWidget* widget) const
    {
        for (const auto& [control, name] : all())
            if (control == widget)
                return name;
        return widget ? QString("other: %1").arg(widget->metaObject()->className()) : QString("nothing");
    }
};

// The control with keyboard focus after each of `presses` presses of `key`.
QStringList focus_walk(const Controls& controls, Qt::Key key, int presses, Qt::KeyboardModifiers modifiers = {})
{
    // Names are noted after each press, so the control that had focus at the start is not in the
    // list unless the walk comes back to it.
    QStringList visited;
    for (int i = 0; i < presses; ++i) {
        // The receiver is asked for again at each turn because the press before may have moved the
        // focus. Some widget must have focus on entry.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        visited << controls.name_of(QApplication::focusWidget());
    }
    return visited;
}

// A platform with a single serial port, for tests that want the port menu to hold a port rather
// than the "Aucun port trouvé" entry.
FakePlatform one_port()
{
    FakePlatform fake;
    fake.ports = {"/dev/ttyACM0"};
    return fake;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row and reads its columns with
// QFETCH.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void title_size_and_initial_values()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        QCOMPARE(window.root()->windowTitle(), QString("Norvika Command série"));
        QCOMPARE(window.root()->size(), QSize(700, 600));
        QCOMPARE(app.command_var->get(), QString(":FIL0;#"));
        QCOMPARE(app.baudrate_var->get(), QString("115200"));
        QCOMPARE(app.custom_command_var->get(), QString());
        QCOMPARE(app.bin_file_var->get(), QString());
        QCOMPARE(app.status_var->get(), QString("Prêt"));
        QCOMPARE(app.monitor_btn->text(), QString("Démarrer surveillance"));
        // Building the window must not start anything: no monitoring, no thread, no open
        // connection and nothing waiting in the queue.
        QVERIFY(!app.monitoring->load());
        QVERIFY(!app.thread);
        QVERIFY(!app.serial_conn->get());
        QVERIFY(app.queue->empty());
        QCOMPARE(window.log(), QString());
    }

    void every_text_of_the_window()
    {
        TestWindow window;
        for (const QString title : {"Port série", "Commande", "Programmation Arduino 33 IoT", "Réponses série"})
            QVERIFY2(frame(window.root(), title), qPrintable(title));
        for (const QString text : {"Port:", "Baudrate:", "Commande personnalisée:", "Fichier .bin :", "Prêt"})
            QVERIFY2(label(window.root(), text), qPrintable(text));
        for (const QString text : {"↻ Rafraîchir", "Parcourir...", "Programmer", "Démarrer surveillance", "Quitter"})
            QVERIFY2(window.button(text), qPrintable(text));
        QVERIFY(window.button("Envoyer", 0) && window.button("Envoyer", 1));
        // A third "Envoyer" would make the indices 0 and 1 used throughout these tests ambiguous,
        // so there must be exactly two.
        QVERIFY(!window.button("Envoyer", 2));

        const QList<QRadioButton*> radios = frame(window.root(), "Commande")->findChildren<QRadioButton*>();
        QStringList labels;
        for (QRadioButton* radio : radios)
            labels << radio->text();
        // The order matters as well as the texts, since other tests pick presets by index.
        QCOMPARE(labels, (QStringList{":FIL0;#", ":FIL1;#", ":FIL2;#", ":FIL3;#"}));
        QVERIFY(radios[0]->isChecked());

        // The window's only shortcuts are those of find in the log, and they
        // act wherever the focus is (the status line's colour has a test of its own).
        QList<QKeySequence> shortcuts;
        for (const QShortcut* shortcut : window.root()->findChildren<QShortcut*>()) {
            QCOMPARE(shortcut->context(), Qt::WindowShortcut);
            // A shortcut may carry several key sequences; keys() adds them all, so an extra
            // binding on an existing shortcut is noticed too.
            shortcuts << shortcut->keys();
        }
        // Both lists are sorted so that the comparison does not depend on the order in which the
        // shortcuts were created.
        std::sort(shortcuts.begin(), shortcuts.end());
        QList<QKeySequence> find_keys{QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_F3),
                                      QKeySequence(Qt::SHIFT | Qt::Key_F3)};
        std::sort(find_keys.begin(), find_keys.end());
        QCOMPARE(shortcuts, find_keys);
    }

    // Each binding is tried from the widget to the variable, and for the presets, the typed
    // command and the status also from the variable to the widget.
    void controls_and_values_are_bound_both_ways()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        QGroupBox* commands = frame(window.root(), "Commande");
        QList<QRadioButton*> radios = commands->findChildren<QRadioButton*>();
        radios[2]->click();
        QCOMPARE(app.command_var->get(), QString(":FIL2;#"));
        // Setting the variable must also release the button clicked before, as the group is
        // exclusive.
        app.command_var->set(":FIL3;#");
        QVERIFY(radios[3]->isChecked() && !radios[2]->isChecked());

        // Entries: baud rate, typed command, firmware path, in that order of creation.
        // The find bar's entry aside.
        QList<QLineEdit*> entries = window.root()->findChildren<QLineEdit*>();
        // Without this the loop below could take the find bar's entry for the typed command, which
        // is simply the one left over.
        entries.removeIf([](QLineEdit* entry) { return entry->objectName() == "find_entry"; });
        QLineEdit* baud = nullptr;
        QLineEdit* custom = nullptr;
        QLineEdit* bin = nullptr;
        // The baud entry is known by its starting value, so this has to come before anything is
        // typed.
        for (QLineEdit* entry : entries) {
            if (entry->text() == "115200")
                baud = entry;
        }
        QVERIFY(baud);
        for (QLineEdit* entry : entries) {
            if (entry->parentWidget() == frame(window.root(), "Programmation Arduino 33 IoT"))
                bin = entry;
            else if (entry != baud)
                custom = entry;
        }
        QVERIFY(custom && bin);
        QTest::keyClicks(custom, " a");
        // "é" has no ASCII key for keyClicks to press, so it is sent as a key event that carries
        // the character as its text.
        QTest::sendKeyEvent(QTest::Click, custom, Qt::Key_unknown, QString("é"), Qt::NoModifier);
        QTest::keyClicks(custom, " ");
        // The spaces at both ends must survive: the binding passes the text on untrimmed.
        QCOMPARE(app.custom_command_var->get(), QString(" aé "));
        app.custom_command_var->set(QString());
        QCOMPARE(custom->text(), QString());
        QTest::keyClicks(bin, "a.bin");
        QCOMPARE(app.bin_file_var->get(), QString("a.bin"));
        baud->clear();
        QTest::keyClicks(baud, "9600");
        QCOMPARE(app.baudrate_var->get(), QString("9600"));
        app.status_var->set("🔍 Surveillance active");
        QVERIFY(label(window.root(), "🔍 Surveillance active"));

        // The operator cannot type into the log.
        window.root()->show();
        app.append_to_text("board\n");
        QTest::keyClicks(app.text_area, "typed");
        QCOMPARE(window.log(), QString("board\n"));
    }

    void only_the_log_grows_on_resize()
    {
        TestWindow window;
        QWidget* root = window.root();
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        const QStringList rows = {"Port série", "Commande", "Programmation Arduino 33 IoT"};
        // The order gives the indices used below: 0 to 2 the titled frames, 3 the typed command's
        // row, 4 the log's frame, 5 the log, 6 the status line, 7 Quit.
        auto geometry = [&] {
            QList<QRect> rects;
            for (const QString& title : rows)
                rects << in_window(frame(root, title));
            rects << in_window(window.button("Envoyer", 1)->parentWidget());
            rects << in_window(frame(root, "Réponses série"));
            rects << in_window(window.app().text_area);
            rects << in_window(label(root, "Prêt"));
            rects << in_window(window.button("Quitter"));
            return rects;
        };
        const QList<QRect> small = geometry();
        // From 700 by 600 to 1000 by 900, which is 300 more each way; that is the 300 in the
        // checks below.
        root->resize(1000, 900);
        // The window system may apply the size later, and the layout follows it, so both are
        // waited for before measuring again.
        QTRY_COMPARE_WITH_TIMEOUT(root->size(), QSize(1000, 900), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(geometry() != small, 5000);
        const QList<QRect> large = geometry();

        // The rows above the log take the extra width and nothing else: same height, same distance
        // from the top.
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(large[row].height(), small[row].height());
            QCOMPARE(large[row].top(), small[row].top());
            QCOMPARE(large[row].width(), small[row].width() + 300);
        }
        // The whole extra height goes to the log, in step with its frame.
        QCOMPARE(large[4].height(), small[4].height() + 300);
        QCOMPARE(large[5].height(), small[5].height() + 300);
        QCOMPARE(large[5].width(), small[5].width() + 300);
        // Status line and Quit keep their height and stay at the bottom, Quit at the right edge.
        QCOMPARE(large[6].height(), small[6].height());
        QCOMPARE(large[6].top(), small[6].top() + 300);
        QCOMPARE(large[7].top(), small[7].top() + 300);
        // Compares the gap to the window's right edge. QRect::right() is one less than left plus
        // width, but on both sides alike, so the difference cancels out.
        QCOMPARE(1000 - large[7].right(), 700 - small[7].right());
        // Quit must lie inside the window and near its bottom: with a button 30 pixels high, its
        // bottom edge has to be between 810 and 900.
        QVERIFY(large[7].bottom() < 900 && large[7].bottom() > 900 - 3 * large[7].height());
    }

    void failing_handler_is_reported_and_window_stays_usable()
    {
        FakePlatform fake;
        fake.ports = {"/dev/ttyACM0"};
        TestWindow window(fake);
        bool fail = true;
        // Replaces the port listing after the window is built, so the first listing succeeds. The
        // lambda holds fail by reference: the same function throws on the first click and answers
        // on the second.
        window.app().platform.serial_ports = [&fail] {
            if (fail)
                throw std::runtime_error("enumeration broke");
            return ports_without_identity({"/dev/ttyUSB7"});
        };
        {
            // Descriptor 2 is standard error. The block keeps the capture to the one click that
            // fails.
            StreamCapture err(2);
            window.click("↻ Rafraîchir");
            const QByteArray report = err.text();
            // The report has to name the handler as well as the exception's message, so that the
            // failing action can be told from the output.
            QVERIFY2(report.contains("update_ports") && report.contains("enumeration broke"), report.constData());
        }
        // A refresh that failed leaves the earlier choice in place.
        QCOMPARE(window.app().port_var->get(), QString("/dev/ttyACM0"));
        fail = false;
        window.click("↻ Rafraîchir");
        // The old port is no longer listed, so the new one becomes the choice; this also shows
        // that the button still works after the exception.
        QCOMPARE(window.app().port_var->get(), QString("/dev/ttyUSB7"));
    }

    // Assistive technology names a control after its label's buddy; the
    // port menu speaks its current port as its name on Linux, and points to
    // its label through the "labelled by" relation.
    void labels_name_their_controls_data()
    {
        // Each row pairs a label's text with a name from Controls::all(), where the control was
        // found without using the buddy.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("control");
        QTest::newRow("port") << "Port:"
                              << "port menu";
        QTest::newRow("baud") << "Baudrate:"
                              << "baud entry";
        QTest::newRow("typed") << "Commande personnalisée:"
                               << "typed command entry";
        QTest::newRow("firmware") << "Fichier .bin :"
                                  << "firmware entry";
    }
    void labels_name_their_controls()
    {
        QFETCH(QString, text);
        QFETCH(QString, control);
        TestWindow window;
        Controls controls(window);
        QLabel* named_by = label(window.root(), text);
        QVERIFY(named_by);
        // A label without a buddy fails here as "nothing", before the null pointer is used below.
        QCOMPARE(controls.name_of(named_by->buddy()), control);

        QAccessibleInterface* target = QAccessible::queryAccessibleInterface(named_by->buddy());
        QVERIFY(target);
        if (qobject_cast<QLineEdit*>(named_by->buddy()))
            QCOMPARE(target->text(QAccessible::Name), text);
        // A control inside a titled frame is also labelled by the frame.
        QStringList labelled_by;
        // The list may hold the frame's title next to the label, so the check is that it contains
        // the text, not that it equals it.
        for (const auto& [other, relation] : target->relations(QAccessible::Label))
            labelled_by << other->text(QAccessible::Name);
        QVERIFY2(labelled_by.contains(text), qPrintable(labelled_by.join(" | ")));
    }

    // Tab and Shift+Tab go round the controls in reading order. The presets
    // are one Tab stop, as Qt makes a group of exclusive radio buttons: the
    // stop is the preset that had focus last (the first one until then),
    // whichever is chosen; the arrows move along them and choose as they go.
    void tab_visits_controls_in_reading_order()
    {
        TestWindow window(one_port());
        Controls controls(window);
        // click() chooses a preset without giving it focus, so the group's Tab stop is still the
        // first one although the third is chosen.
        controls.presets[2]->click();
        window.root()->show();
        QVERIFY(QTest::qWaitForWindowActive(window.root()));
        // Starting on the last control makes the first Tab wrap round to the port menu, and
        // thirteen presses end on Quit again.
        controls.quit->setFocus(Qt::OtherFocusReason);

        QStringList reading_order = {"port menu",
                                     "↻ Rafraîchir",
                                     "baud entry",
                                     ":FIL0;#",
                                     "Envoyer (presets)",
                                     "typed command entry",
                                     "Envoyer (typed)",
                                     "firmware entry",
                                     "Parcourir...",
                                     "Programmer",
                                     "log",
                                     "Démarrer surveillance",
                                     "Quitter"};
        QCOMPARE(focus_walk(controls, Qt::Key_Tab, reading_order.size()), reading_order);
        // Quit has the focus now, so the way back starts with the control before it: rbegin() + 1
        // skips "Quitter", which is put at the end as the last stop of the round.
        QStringList backwards(reading_order.rbegin() + 1, reading_order.rend());
        backwards << "Quitter";
        QCOMPARE(focus_walk(controls, Qt::Key_Backtab, backwards.size(), Qt::ShiftModifier), backwards);
        // Both rounds passed through the presets, and passing must not choose.
        QCOMPARE(window.app().command_var->get(), QString(":FIL2;#"));

        // Along the presets with the arrows, which choose; Tab then leaves
        // the group, and comes back to the preset left last.
        controls.baud->setFocus(Qt::TabFocusReason);
        QCOMPARE(focus_walk(controls, Qt::Key_Tab, 1), QStringList{":FIL0;#"});
        QCOMPARE(focus_walk(controls, Qt::Key_Right, 3), (QStringList{":FIL1;#", ":FIL2;#", ":FIL3;#"}));
        QCOMPARE(window.app().command_var->get(), QString(":FIL3;#"));
        QCOMPARE(focus_walk(controls, Qt::Key_Left, 1), QStringList{":FIL2;#"});
        QCOMPARE(window.app().command_var->get(), QString(":FIL2;#"));
        // The group's stop has moved from ":FIL0;#" to the preset left last, at the same place in
        // the order.
        reading_order[3] = ":FIL2;#";
        // The focus is on the presets, so the next round starts after them. Rotating by 4 puts
        // "Envoyer (presets)" first and ":FIL2;#" last.
        std::rotate(reading_order.begin(), reading_order.begin() + 4, reading_order.end());
        QCOMPARE(focus_walk(controls, Qt::Key_Tab, reading_order.size()), reading_order);
    }

    // Space presses the focused button; each button's effect shows in a box,
    // the log or the port list.
    void space_presses_the_focused_button_data()
    {
        // The box column holds the start of the expected box's text, or "open_file" for the file
        // chooser, or nothing when no box may open.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QString>("box");
        QTest::newRow("Envoyer (presets)") << "Envoyer" << 0 << "La surveillance n'est pas active. Démarrez-la d'abord !";
        QTest::newRow("Envoyer (typed)") << "Envoyer" << 1 << "La surveillance n'est pas active. Démarrez-la d'abord !";
        QTest::newRow("Parcourir...") << "Parcourir..." << 0 << "open_file";
        QTest::newRow("Programmer") << "Programmer" << 0 << "Aucun fichier .bin sélectionné !";
        QTest::newRow("Démarrer surveillance") << "Démarrer surveillance" << 0 << "Aucun port sélectionné !";
        QTest::newRow("↻ Rafraîchir") << "↻ Rafraîchir" << 0 << QString();
    }
    void space_presses_the_focused_button()
    {
        QFETCH(QString, button);
        QFETCH(int, nth);
        QFETCH(QString, box);
        FakePlatform fake;
        TestWindow window(fake);
        // The one answer prepared for the file chooser is no file, for the row that opens it.
        window.dialogs().files = {std::nullopt};
        window.root()->show();
        QVERIFY(QTest::qWaitForWindowActive(window.root()));
        QPushButton* target = window.button(button, nth);
        target->setFocus(Qt::TabFocusReason);
        // With no port at all, refreshing is seen in the list it rebuilds.
        window.app().port_menu->clear();

        QTest::keyClick(target, Qt::Key_Space);
        if (box.isEmpty()) {
            // The menu was emptied above, so this entry can only come from the refresh that Space
            // set off.
            QCOMPARE(window.app().port_menu->currentText(), QString("Aucun port trouvé"));
            QVERIFY(window.dialogs().shown.isEmpty());
            return;
        }
        // Exactly one box, checked before first(), which must not be called on an empty list.
        QCOMPARE(window.dialogs().shown.size(), 1);
        const ShownBox& shown = window.dialogs().shown.first();
        // A file chooser is recognised by its kind, the other boxes by how their text begins.
        QVERIFY2((shown.kind == "open_file" ? shown.kind : shown.text).startsWith(box), qPrintable(shown.text));
    }

    // Enter in the baud or firmware entry neither sends, starts nor programs
    // anything (in the typed command's entry it sends: test_command_history).
    void enter_does_nothing_in_an_entry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("keypad");
        // Two entries by two keys give four rows; Return and the keypad's Enter are different key
        // codes, so each needs its own try.
        for (const char* entry : {"baud entry", "firmware entry"}) {
            QTest::addRow("%s, Return", entry) << QString(entry) << false;
            QTest::addRow("%s, keypad Enter", entry) << QString(entry) << true;
        }
    }
    void enter_does_nothing_in_an_entry()
    {
        QFETCH(QString, entry);
        QFETCH(bool, keypad);
        TestWindow window(one_port());
        Controls controls(window);
        // A command and a path are filled in and a port is listed, so an action wrongly tied to
        // Enter would have something to work on and leave a trace in a box, the log or the status.
        window.app().custom_command_var->set(":FIL1;#");
        window.app().bin_file_var->set("/nowhere/app.bin");
        window.root()->show();
        QVERIFY(QTest::qWaitForWindowActive(window.root()));
        QWidget* target = entry == "firmware entry" ? controls.bin : controls.baud;
        target->setFocus(Qt::TabFocusReason);
        // The keypad's Enter is sent with the keypad modifier, as a real keyboard would.
        QTest::keyClick(target, keypad ? Qt::Key_Enter : Qt::Key_Return, keypad ? Qt::KeypadModifier : Qt::NoModifier);
        // Lets anything the key press queued run before the checks that nothing happened.
        QCoreApplication::processEvents();

        QVERIFY(window.dialogs().shown.isEmpty());
        QCOMPARE(window.log(), QString());
        QCOMPARE(window.status(), QString("Prêt"));
        QVERIFY(!window.app().monitoring->load());
        // Enter must not move the focus on either.
        QCOMPARE(QApplication::focusWidget(), target);
        QCOMPARE(window.app().custom_command_var->get(), QString(":FIL1;#"));
        QCOMPARE(window.app().baudrate_var->get(), QString("115200"));
    }

    // Reached by Tab, each control looks different from when it has no focus
    // (seen in the window, where a mark around the control is drawn too).
    void focused_control_is_visibly_marked()
    {
        TestWindow window(one_port());
        Controls controls(window);
        window.root()->show();
        QVERIFY(QTest::qWaitForWindowActive(window.root()));
        controls.quit->setFocus(Qt::OtherFocusReason);
        // Names are collected instead of stopping at the first, so a failure lists every control
        // that lacks a mark.
        QStringList unmarked;
        for (const auto& [control, name] : controls.all()) {
            // The presets are a single Tab stop, which is the first one here as none has had focus
            // yet. Waiting for another preset would never end well, so the rest are left out.
            if (control->focusPolicy() == Qt::NoFocus || (qobject_cast<QRadioButton*>(control) && control != controls.presets[0]))
                continue;
            while (QApplication::focusWidget() != control) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                // Landing on Quit while looking for another control means that Tab has gone past
                // it. Failing here keeps the loop from going round for ever.
                QVERIFY2(QApplication::focusWidget() != controls.quit || control == controls.quit, qPrintable(name));
                if (control == controls.quit)
                    break;
            }
            // Four pixels more on each side take in a mark drawn outside the control's own
            // rectangle.
            const QRect around = in_window(control).adjusted(-4, -4, 4, 4);
            const QImage focused = window.root()->grab(around).toImage();
            // Only the focus changes between the two pictures, so any difference in them is the
            // mark.
            control->clearFocus();
            const QImage plain = window.root()->grab(around).toImage();
            if (focused == plain)
                unmarked << name;
            // Gives the focus back, because the next turn sends its Tab to the focused widget and
            // has to continue from this control.
            control->setFocus(Qt::TabFocusReason);
        }
        QCOMPARE(unmarked, QStringList());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
