// The response log as assistive technology sees it: Qt's accessibility
// interface of the real widget, shown on the offscreen platform.
#include "app/log_view/log_accessible.h"
#include "app/log_view/log_view.h"
#include "support/log_texts.h"
#include "support/test_window.h"
#include "support/viewed_log.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <climits>
#include <memory>

namespace {

// One record serves three kinds of event. A caret move fills `cursor`, a selection change fills
// `start`, `end` and `cursor`, and an insertion fills `start` and `text`; fields an event does not
// carry keep -1 or an empty string.
struct Heard {
    QAccessible::Event type = QAccessible::InvalidEvent;
    int cursor = -1;
    int start = -1;
    int end = -1;
    QString text;
};

// Events sent by the log views of a test, as a screen reader would receive them.
QList<Heard> heard;

// The type decides which cast is valid, since the base event has none of these details. The values
// are copied into `heard`, so nothing there refers to the event after the call.
void record(QAccessibleEvent* event)
{
    Heard entry;
    entry.type = event->type();
    if (event->type() == QAccessible::TextCaretMoved) {
        entry.cursor = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
    } else if (event->type() == QAccessible::TextSelectionChanged) {
        auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
        entry.start = selection->selectionStart();
        entry.end = selection->selectionEnd();
        entry.cursor = selection->cursorPosition();
    } else if (event->type() == QAccessible::TextInserted) {
        auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        entry.start = inserted->changePosition();
        entry.text = inserted->textInserted();
    } else {
        // Leaving before the append keeps other kinds of event out of the list.
        return;
    }
    heard.append(entry);
}

// Keeps the order of arrival, so `first()` on the result is the oldest event of that type and
// `last()` the newest.
QList<Heard> heard_of(QAccessible::Event type)
{
    QList<Heard> found;
    for (const Heard& entry : heard)
        if (entry.type == type)
            found.append(entry);
    return found;
}

// Listens to what a log sends to assistive technology.
void listen(LogView* view)
{
    // The view is both sender and context, so the connection ends with it and a later test hears
    // nothing from an earlier view.
    QObject::connect(view, &LogView::announced, view, record);
}

// Builds the model and view that tests unpack with a structured binding; both must stay in scope
// while the view is used. Listening starts before the view is shown, so anything announced while
// it appears is recorded too.
ViewedLog shown_view(QSize size)
{
    ViewedLog log;
    LogView* view = log.view.get();
    listen(view);
    view->resize(size);
    view->show();
    // Boxes and hit tests need a window that is really laid out. `qFatal` stops the run because
    // `QVERIFY` returns without a value, which a function returning a `ViewedLog` cannot do.
    if (!QTest::qWaitForWindowExposed(view))
        qFatal("log view not exposed");
    return log;
}

// Gives null when the view has no interface or its interface has no text. Qt keeps ownership of
// the interface, so callers must not delete it.
QAccessibleTextInterface* text_of(LogView* view)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    return accessible ? accessible->textInterface() : nullptr;
}

// Offsets count UTF-16 units: `é` and ✅ take one, 🔍 takes two and the flag takes four. The text
// also has an empty third line and a last line without a line break, two cases that line and
// paragraph searches must handle.
const QString accented = "température 21,5 °C ✅ prête. Réponse: 🔍 trouvé! Fin\n"
                         "état: ❌ erreur 🇫🇷 «ça» va\n"
                         "\n"
                         "dernière";

} // namespace

class TestLogAccessible : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and each data row. `heard` is shared by the whole file,
    // so without it the event counts would include those of the previous row.
    void init() { heard.clear(); }

    void the_log_is_a_named_read_only_text()
    {
        auto [model, view] = shown_view({400, 200});
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view.get());
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QCOMPARE(accessible->text(QAccessible::Name), QString("Réponses série"));
        const QAccessible::State state = accessible->state();
        QVERIFY(state.readOnly);
        QVERIFY(state.multiLine);
        QVERIFY(state.focusable);
        QVERIFY(accessible->textInterface());
        // The role is that of an editable text, so being read-only has to show elsewhere: in the
        // state flag above and in the absence of an interface for editing.
        QVERIFY(!accessible->editableTextInterface());
    }

    void the_window_log_has_the_interface()
    {
        // The program's own window: its log gets the same interface.
        TestWindow window;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window.app().text_area);
        QVERIFY(accessible && accessible->textInterface());
        window.app().append_to_text("bonjour ✅\n");
        // Seven letters, a space, ✅ as one unit and the line break make 10.
        QCOMPARE(accessible->textInterface()->characterCount(), 10);
        QCOMPARE(accessible->textInterface()->text(0, 10), QString("bonjour ✅\n"));
    }

    // Qt counts offsets in int: a log of more than 2^31 units is read as far
    // as int reaches, never at an offset wrapped to a negative or small one.
    void offsets_past_int_are_clamped_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("expected");
        QTest::newRow("no offset") << qint64(-1) << -1;
        QTest::newRow("start") << qint64(0) << 0;
        QTest::newRow("within int") << qint64(123456789) << 123456789;
        QTest::newRow("the last int") << qint64(INT_MAX) << INT_MAX;
        // The conversion to `qint64` comes before the addition; adding 1 to `INT_MAX` as an int
        // would overflow.
        QTest::newRow("one past") << qint64(INT_MAX) + 1 << INT_MAX;
        QTest::newRow("2^32, which a cast makes 0") << (qint64(1) << 32) << INT_MAX;
        QTest::newRow("2^32 + 5, which a cast makes 5") << (qint64(1) << 32) + 5 << INT_MAX;
        // This is 2^32 + 77, which a plain cast would turn into 77, a believable but wrong offset
        // near the start.
        QTest::newRow("4 GB of text") << qint64(4) * 1024 * 1024 * 1024 + 77 << INT_MAX;
    }

    void offsets_past_int_are_clamped()
    {
        // The conversion is a static function, so these sizes are checked without building a log
        // of several gigabytes.
        QFETCH(qint64, offset);
        QFETCH(int, expected);
        QCOMPARE(LogAccessible::qt_offset(offset), expected);
    }

    void ranges_read_as_text_does_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("accents, whole") << QStringList{accented} << 0 << int(accented.size());
        // The first line break is at offset 52, so the range takes the end of one line and the
        // start of the next.
        QTest::newRow("accents, across a line break") << QStringList{accented} << 40 << 70;
        // Offsets 1 and 2 are the two halves of 🔍, so the range from 1 to 3 is exactly the emoji.
        QTest::newRow("emoji halves") << QStringList{"a🔍b"} << 1 << 3;
        // The chunks start at offsets 0, 3 and 10. The range begins on the last unit of the first
        // chunk and stops exactly where the third begins, so it tests a joint crossed and a joint
        // touched.
        QTest::newRow("in several chunks") << QStringList{"un ", "deux\ntr", "ois"} << 2 << 10;
        QTest::newRow("long line across pieces")
            << QStringList{QString(LogView::block_limit * 2, QChar(u'é'))} << LogView::block_limit - 5
            << LogView::block_limit + 5;
        // `QString::mid` stops at the end of the string, so the expected answer is "c" and the
        // interface has to shorten the range in the same way.
        QTest::newRow("past the end") << QStringList{"abc"} << 2 << 50;
    }

    void ranges_read_as_text_does()
    {
        QFETCH(QStringList, chunks);
        QFETCH(int, from);
        QFETCH(int, to);
        auto [model, view] = shown_view({400, 200});
        // Chunks are appended one at a time so that the joints between them really occur in the
        // model; appending the joined text would not test them.
        for (const QString& chunk : chunks)
            model->append(chunk);
        QAccessibleTextInterface* text = text_of(view.get());
        QVERIFY(text);
        const QString whole = chunks.join(QString());
        QCOMPARE(text->characterCount(), int(whole.size()));
        QCOMPARE(text->text(from, to), whole.mid(from, to - from));
    }

    void units_around_an_offset_data()
    {
        QTest::addColumn<int>("boundary");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("mark");
        // `mark` locates the offset: its first character in `accented`.
        QTest::newRow("character, accented") << int(QAccessible::CharBoundary) << "p" << "é" << "r" << "érature";
        QTest::newRow("character, emoji is one") << int(QAccessible::CharBoundary) << " " << "🔍" << " " << "🔍";
        QTest::newRow("character, flag is one") << int(QAccessible::CharBoundary) << " " << "🇫🇷" << " " << "🇫🇷";
        QTest::newRow("character, line break") << int(QAccessible::CharBoundary) << "n" << "\n" << "é" << "\nétat";
        QTest::newRow("word") << int(QAccessible::WordBoundary) << "" << "température" << " " << "pérature";
        QTest::newRow("word after emoji") << int(QAccessible::WordBoundary) << " " << "trouvé" << "!" << "ouvé";
        // The space after a full stop belongs to the sentence it ends, and the last sentence of
        // the line keeps its line break. The comma in "21,5" ends nothing.
        QTest::newRow("sentence") << int(QAccessible::SentenceBoundary) << "température 21,5 °C ✅ prête. "
                                  << "Réponse: 🔍 trouvé! " << "Fin\n" << "ponse";
        // The paragraph after "état…" is a lone line break: an empty line counts as a paragraph of
        // its own and is not skipped.
        QTest::newRow("paragraph") << int(QAccessible::ParagraphBoundary)
                                   << "température 21,5 °C ✅ prête. Réponse: 🔍 trouvé! Fin\n"
                                   << "état: ❌ erreur 🇫🇷 «ça» va\n" << "\n" << "erreur";
    }

    void units_around_an_offset()
    {
        QFETCH(int, boundary);
        QFETCH(QString, before);
        QFETCH(QString, at);
        QFETCH(QString, after);
        QFETCH(QString, mark);
        // Wide enough that no row wraps.
        auto [model, view] = shown_view({1600, 200});
        model->append(accented);
        QAccessibleTextInterface* text = text_of(view.get());
        // `indexOf` finds the first occurrence, which is why marks are longer than the character
        // they point at when that character occurs earlier. A mark that is not in the text gives
        // -1 and stops the row.
        const int offset = int(accented.indexOf(mark));
        QVERIFY(offset >= 0);
        const auto type = QAccessible::TextBoundaryType(boundary);
        int start = -1, end = -1;
        QCOMPARE(text->textAtOffset(offset, type, &start, &end), at);
        // The text and the two offsets are separate results, so each call is checked twice: the
        // returned string, then the same string cut out of `accented` with the returned offsets.
        QCOMPARE(accented.mid(start, end - start), at);
        QVERIFY(start <= offset && offset < end);
        QCOMPARE(text->textBeforeOffset(offset, type, &start, &end), before);
        QCOMPARE(accented.mid(start, end - start), before);
        QCOMPARE(text->textAfterOffset(offset, type, &start, &end), after);
        QCOMPARE(accented.mid(start, end - start), after);
        // The second half of a surrogate pair is inside the same character.
        if (at.size() > 1 && at[0].isHighSurrogate()) {
            QCOMPARE(text->textAtOffset(offset + 1, type, &start, &end), at);
            QCOMPARE(start, offset);
        }
    }

    void ends_of_the_log()
    {
        auto [model, view] = shown_view({400, 200});
        QAccessibleTextInterface* text = text_of(view.get());
        int start = -1, end = -1;
        // Empty: nothing anywhere.
        QCOMPARE(text->characterCount(), 0);
        QCOMPARE(text->textAtOffset(0, QAccessible::CharBoundary, &start, &end), QString());
        QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), QString());
        // Both variables held -1 or an earlier result, so this also checks that a search finding
        // nothing still writes an empty range.
        QCOMPARE(std::pair(start, end), std::pair(0, 0));
        model->append("ab\ncd");
        // Offset 5 is the length of "ab\ncd". No character is there, so the character search gives
        // an empty range at 5, but the line search below still answers "cd", because a caret at
        // the end stands on the last row.
        QCOMPARE(text->textAtOffset(5, QAccessible::CharBoundary, &start, &end), QString());
        QCOMPARE(std::pair(start, end), std::pair(5, 5));
        QCOMPARE(text->textAtOffset(5, QAccessible::LineBoundary, &start, &end), QString("cd"));
        QCOMPARE(text->textAfterOffset(4, QAccessible::LineBoundary, &start, &end), QString());
        QCOMPARE(std::pair(start, end), std::pair(5, 5));
        QCOMPARE(text->textBeforeOffset(1, QAccessible::LineBoundary, &start, &end), QString());
        QCOMPARE(text->textAtOffset(2, QAccessible::NoBoundary, &start, &end), QString("ab\ncd"));
    }

    void lines_are_wrapped_rows()
    {
        auto [model, view] = shown_view({300, 300});
        // The five lines are a short one, one that wraps at words, an empty one, one of dots
        // longer than `block_limit`, and a short last one. The dots have no spaces to break at and
        // cross a piece boundary.
        const QString text = "court\n" + words(40) + "é 🔍\n\n" + QString(LogView::block_limit + 300, QChar(u'.')) + "\nfin";
        model->append(text);
        // The number of rows walked is compared with `row_count()` at the end, so the counting has
        // to be finished first.
        view->finish_counting();
        QAccessibleTextInterface* accessible = text_of(view.get());
        const int width = view->text_width();
        // Walking line after line gives back the whole log, one wrapped row
        // at a time: each fits the width, and there are as many as the view has rows.
        QString read;
        qint64 lines = 0;
        int start = -1, end = -1;
        QString line = accessible->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
        while (true) {
            // Each row must begin exactly where the text read so far stops, which rules out both a
            // gap and an overlap.
            QCOMPARE(start, int(read.size()));
            read += line;
            ++lines;
            QString drawn = line;
            drawn.remove(QChar(u'\n'));
            // The line break is removed and outer spaces are trimmed because a space at the wrap
            // may hang past the edge. One pixel is allowed for rounding.
            QVERIFY2(QFontMetricsF(view->font()).horizontalAdvance(drawn.trimmed()) <= width + 1, qPrintable(line));
            if (end >= accessible->characterCount())
                break;
            // Any offset in the row gives the same row.
            int again_start = -1, again_end = -1;
            QCOMPARE(accessible->textAtOffset((start + end) / 2, QAccessible::LineBoundary, &again_start, &again_end),
                     line);
            const int previous_start = start;
            // `start` goes in by value and is then overwritten with the start of the next row,
            // hence the copy kept above. The check that follows also keeps the loop from running
            // forever if a search returned the same row.
            line = accessible->textAfterOffset(start, QAccessible::LineBoundary, &start, &end);
            QVERIFY(start > previous_start);
        }
        QCOMPARE(read, text);
        QCOMPARE(lines, view->row_count());
        // Five lines cannot give more than 12 rows without wrapping, so this shows that the walk
        // really met wrapped rows.
        QVERIFY(lines > 12);
        // Before the last row is the one above it: the end of the dots, with their line break.
        const QString above = accessible->textBeforeOffset(int(text.size()), QAccessible::LineBoundary, &start, &end);
        // "fin" has 3 characters, so the row above it ends 3 before the end of the text. How many
        // dots that row holds depends on the font, so the count below is taken from the answer
        // itself.
        QCOMPARE(end, int(text.size()) - 3);
        QVERIFY(above.size() > 1);
        QCOMPARE(above, QString(above.size() - 1, QChar(u'.')) + "\n");
    }

    void selection_and_caret_get_and_set()
    {
        auto [model, view] = shown_view({400, 200});
        model->append(accented);
        QAccessibleTextInterface* text = text_of(view.get());
        // The caret starts at the end and follows appends there.
        QCOMPARE(text->cursorPosition(), int(accented.size()));
        QCOMPARE(text->selectionCount(), 0);

        text->setSelection(0, 3, 12);
        // `mid` takes a length where the interface takes an end: 3 to 12 is 9 units.
        QCOMPARE(view->selected_text(), accented.mid(3, 9));
        QCOMPARE(text->selectionCount(), 1);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(3, 12));
        QCOMPARE(text->cursorPosition(), 12);
        // One call must send exactly one selection event. The caret event is read with `last()`
        // instead, since earlier caret moves may already be in the list.
        QCOMPARE(heard_of(QAccessible::TextSelectionChanged).size(), 1);
        QCOMPARE(heard_of(QAccessible::TextSelectionChanged).last().start, 3);
        QCOMPARE(heard_of(QAccessible::TextCaretMoved).last().cursor, 12);

        // The operator's selection, made with Ctrl+A, is what the interface reports.
        view->select_all();
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(0, int(accented.size())));

        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        QVERIFY(!view->has_selection());
        text->setCursorPosition(7);
        QCOMPARE(text->cursorPosition(), 7);
        QCOMPARE(heard_of(QAccessible::TextCaretMoved).last().cursor, 7);
        // Not at the end: appends leave the caret where it is.
        model->append(" encore");
        QCOMPARE(text->cursorPosition(), 7);
    }

    void geometry_of_the_visible_part()
    {
        auto [model, view] = shown_view({300, 200});
        QString text;
        for (int i = 0; i < 100; ++i)
            text += QString("ligne %1 é🔍\n").arg(i);
        model->append(text);
        QAccessibleTextInterface* accessible = text_of(view.get());
        // The loop below covers offsets 0 to 10 of this line, from the `l` to the first half of 🔍,
        // and leaves out the line break.
        const int last_line = int(text.lastIndexOf("ligne 99"));
        // In view: each character's box leads back to it.
        for (int offset = last_line; offset < last_line + 11; ++offset) {
            if (text[offset].isLowSurrogate())
                continue;
            const QRect box = accessible->characterRect(offset);
            QVERIFY2(!box.isEmpty(), qPrintable(QString::number(offset)));
            // `characterRect` answers in screen coordinates, so the viewport's rectangle is moved
            // to its place on the screen before the two are compared.
            QVERIFY(view->viewport()->rect().translated(view->viewport()->mapToGlobal(QPoint(0, 0))).intersects(box));
            QCOMPARE(accessible->offsetAtPoint(box.center()), offset);
        }
        // Out of view: no box, and nothing under a point outside the log.
        QVERIFY(accessible->characterRect(0).isEmpty());
        QCOMPARE(accessible->offsetAtPoint(view->viewport()->mapToGlobal(QPoint(-50, -50))), -1);

        // Scrolling to a range brings it into view.
        accessible->scrollToSubstring(0, 5);
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        QVERIFY(!accessible->characterRect(0).isEmpty());
        QCOMPARE(accessible->offsetAtPoint(accessible->characterRect(2).center()), 2);
    }

    void keyboard_caret_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("anchor");
        // "ab🔍c\nde\n\nfghij": offsets 0 a, 1 b, 2-3 🔍, 4 c, 5 \n, 6 d, 7 e, 8 \n, 9 \n, 10 f ... 15 end.
        QTest::newRow("right") << 0 << int(Qt::Key_Right) << 0 << 1 << 1;
        // The emoji takes offsets 2 and 3, so one key press moves the caret by two units and never
        // leaves it at 3.
        QTest::newRow("right over an emoji") << 2 << int(Qt::Key_Right) << 0 << 4 << 4;
        QTest::newRow("left over an emoji") << 4 << int(Qt::Key_Left) << 0 << 2 << 2;
        QTest::newRow("right over a line break") << 5 << int(Qt::Key_Right) << 0 << 6 << 6;
        QTest::newRow("left onto a line break") << 6 << int(Qt::Key_Left) << 0 << 5 << 5;
        QTest::newRow("left at the start stays") << 0 << int(Qt::Key_Left) << 0 << 0 << 0;
        QTest::newRow("right at the end stays") << 15 << int(Qt::Key_Right) << 0 << 15 << 15;
        // Offset 1 is column 1 of the first line; "de" starts at 6, so column 1 there is 7.
        QTest::newRow("down keeps the column") << 1 << int(Qt::Key_Down) << 0 << 7 << 7;
        QTest::newRow("down onto an empty line") << 7 << int(Qt::Key_Down) << 0 << 9 << 9;
        QTest::newRow("up") << 7 << int(Qt::Key_Up) << 0 << 1 << 1;
        QTest::newRow("up from the first line: start") << 1 << int(Qt::Key_Up) << 0 << 0 << 0;
        QTest::newRow("down from the last line: end") << 11 << int(Qt::Key_Down) << 0 << 15 << 15;
        QTest::newRow("home") << 12 << int(Qt::Key_Home) << 0 << 10 << 10;
        // End stops at 5, before the line break, and not at 6, where the next line starts.
        QTest::newRow("end") << 1 << int(Qt::Key_End) << 0 << 5 << 5;
        QTest::newRow("ctrl+home") << 12 << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0 << 0;
        QTest::newRow("ctrl+end") << 3 << int(Qt::Key_End) << int(Qt::ControlModifier) << 15 << 15;
        // The whole text fits in the view's height, so a page leads past the last line and the
        // caret stops at the end of the text.
        QTest::newRow("page down") << 0 << int(Qt::Key_PageDown) << 0 << 15 << 15;
        QTest::newRow("page up") << 12 << int(Qt::Key_PageUp) << 0 << 0 << 0;
        QTest::newRow("shift+right selects") << 0 << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 1 << 0;
        // `anchor` is where the selection began and `caret` where it ends up. They differ only in
        // the rows with Shift; elsewhere both are the new caret position.
        QTest::newRow("shift+end selects") << 6 << int(Qt::Key_End) << int(Qt::ShiftModifier) << 8 << 6;
        QTest::newRow("shift+down selects") << 1 << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 7 << 1;
        // The only row whose selection runs backwards, with the caret at 0 before its anchor at 7.
        QTest::newRow("ctrl+shift+home selects")
            << 7 << int(Qt::Key_Home) << int(Qt::ControlModifier | Qt::ShiftModifier) << 0 << 7;
    }

    void keyboard_caret()
    {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, caret);
        QFETCH(int, anchor);
        auto [model, view] = shown_view({400, 300});
        model->append("ab🔍c\nde\n\nfghij");
        view->setFocus();
        view->set_caret(start);
        // Placing the caret may itself be announced, so the list is emptied after it and before
        // the key is pressed. Otherwise the count of one caret move below would be wrong.
        heard.clear();
        QTest::keyClick(view.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(view->caret(), qint64(caret));
        // The selection is reported in text order whichever way it was made, hence the minimum and
        // maximum. Without a selection both ends equal the caret.
        QCOMPARE(view->selection_start(), qint64(std::min(caret, anchor)));
        QCOMPARE(view->selection_end(), qint64(std::max(caret, anchor)));
        // Typing still changes nothing.
        QTest::keyClicks(view.get(), "x");
        QCOMPARE(view->text(), QString("ab🔍c\nde\n\nfghij"));
        QCOMPARE(view->caret(), qint64(caret));
        // A screen reader hears the caret move, and the selection change when it did.
        const QList<Heard> moved = heard_of(QAccessible::TextCaretMoved);
        if (caret != start) {
            QCOMPARE(moved.size(), 1);
            QCOMPARE(moved.first().cursor, caret);
        } else {
            QVERIFY(moved.isEmpty());
        }
        const QList<Heard> selected = heard_of(QAccessible::TextSelectionChanged);
        if (anchor != caret) {
            QCOMPARE(selected.size(), 1);
            QCOMPARE(std::pair(selected.first().start, selected.first().end),
                     std::pair(std::min(caret, anchor), std::max(caret, anchor)));
        } else {
            QVERIFY(selected.isEmpty());
        }
    }

    void keys_move_along_wrapped_rows()
    {
        auto [model, view] = shown_view({300, 300});
        model->append(words(40) + "\nfin");
        view->finish_counting();
        view->setFocus();
        QAccessibleTextInterface* text = text_of(view.get());
        view->set_caret(0);
        int start = -1, end = -1;
        const QString first = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
        QVERIFY(end < 40 * 5);
        // End stays on the row, Down goes to the next row of the same line.
        QTest::keyClick(view.get(), Qt::Key_End);
        // `end` is already the first offset of the next row, so a caret that stays on this row
        // must stop before it.
        QVERIFY(view->caret() > 0 && view->caret() < end);
        QTest::keyClick(view.get(), Qt::Key_Home);
        QCOMPARE(view->caret(), qint64(0));
        QTest::keyClick(view.get(), Qt::Key_Down);
        // From column 0, Down lands on the first offset of the next row, which is the `end` of the
        // row just left.
        QCOMPARE(view->caret(), qint64(end));
        QTest::keyClick(view.get(), Qt::Key_Up);
        QCOMPARE(view->caret(), qint64(0));
    }

    void caret_keeps_in_view()
    {
        auto [model, view] = shown_view({300, 150});
        for (int i = 0; i < 200; ++i)
            model->append(QString("ligne %1\n").arg(i));
        view->scroll_to_end();
        view->setFocus();
        QScrollBar* bar = view->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        // Moving the caret to the start pulls the view up from the bottom, so the pages below are
        // counted from the first line.
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        QTest::keyClick(view.get(), Qt::Key_PageDown);
        QTest::keyClick(view.get(), Qt::Key_PageDown);
        QTest::keyClick(view.get(), Qt::Key_Down);
        // The box of a character out of view is empty, so a box here means that the view followed
        // the caret; the bar's value then shows that it really had to scroll.
        QVERIFY(!text_of(view.get())->characterRect(int(view->caret())).isEmpty());
        QVERIFY(bar->value() > 0);
        // Back at the end, the view follows appends again and the caret with it.
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(bar->value(), bar->maximum());
        model->append("nouvelle ligne\n");
        view->scroll_to_end();
        QCOMPARE(view->caret(), view->length());
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Qt's bridge answers GetRangeExtents with one characterRect per offset:
    // an offset out of view costs two comparisons, and no layout.
    void character_rect_out_of_view_lays_nothing_out()
    {
        auto [model, view] = shown_view({300, 200});
        QString text;
        for (int i = 0; i < 20000; ++i)
            text += QString("ligne %1 : température 21,5 °C, tension 3,30 V, état OK ").arg(i) + words(i % 30) + "\n";
        model->append(text);
        view->resize(280, 200);
        // The row count must still be under way here, so that the boxes are asked for while the
        // positions of rows are not all known.
        QVERIFY(view->counting_rows());
        QAccessibleTextInterface* accessible = text_of(view.get());
        const quint64 made = view->log_layout().layouts_made();
        QRect extents;
        // The loop stops 2000 units before the end to stay clear of the rows in view. Uniting
        // empty rectangles stays empty, so one check after the loop covers each offset, and a
        // single box found would make it fail.
        for (int offset = 0; offset < int(text.size()) - 2000; ++offset)
            extents |= accessible->characterRect(offset);
        QVERIFY(extents.isEmpty());
        // The same count as before the loop means that none of those calls laid out any text.
        QCOMPARE(view->log_layout().layouts_made(), made);
        // In view, boxes are still found, from the layouts painting keeps.
        const int last = int(text.lastIndexOf("ligne 19999"));
        QVERIFY(!accessible->characterRect(last + 2).isEmpty());
        QCOMPARE(accessible->offsetAtPoint(accessible->characterRect(last + 2).center()), last + 2);
    }

    // AT-SPI's GetText(0, -1) becomes text(0, characterCount()): a request
    // longer than the bound yields its first characters.
    void a_long_text_request_is_bounded()
    {
        const auto model = std::make_shared<LogModel>();
        LogView view(model);
        // 60 letters, a space, two units for 🔍 and a line break make 64 units, so each append
        // below adds 128,000.
        const QString line = QString("%1 🔍\n").arg(QString(60, QChar(u'c')));
        const QString block = line.repeated(2000);
        // More than twice the bound, so that a request from offset 1000 to the end is too long as
        // well.
        while (view.length() <= 2 * LogAccessible::max_text_request)
            model->append(block);
        QAccessibleTextInterface* accessible = text_of(&view);
        const int count = accessible->characterCount();
        const QString first = accessible->text(0, count);
        // One unit less is accepted because the bound may fall between the halves of 🔍; the text
        // then stops before the pair.
        QVERIFY(first.size() == LogAccessible::max_text_request || first.size() == LogAccessible::max_text_request - 1);
        QVERIFY(!first.back().isHighSurrogate());
        QCOMPARE(first, view.text(0, first.size()));
        // From anywhere, and for a whole-log unit.
        const QString middle = accessible->text(1000, count);
        QVERIFY(middle.size() <= LogAccessible::max_text_request && middle.size() >= LogAccessible::max_text_request - 1);
        QCOMPARE(middle, view.text(1000, 1000 + middle.size()));
        int start = -1, end = -1;
        QCOMPARE(accessible->textAtOffset(5, QAccessible::NoBoundary, &start, &end).size(), first.size());
        // Only the returned text is cut. The offsets still describe the whole unit, from 0 to the
        // end of the log.
        QCOMPARE(std::pair(start, end), std::pair(0, count));
        // Within the bound, the range is whole.
        QCOMPARE(accessible->text(count - 5000, count), view.text(count - 5000, count));
    }

    void one_announcement_per_drain()
    {
        TestWindow window;
        SerialSenderApp& app = window.app();
        // The window creates its own log view, so `shown_view` is not used and listening has to be
        // started here.
        listen(app.text_area);
        app.append_to_text("déjà là\n");
        // The announcement may come only after the event loop has run, so the check is repeated
        // until it holds or times out. Clearing the list before it arrived would let it be counted
        // with the next drain.
        QTRY_COMPARE(heard_of(QAccessible::TextInserted).size(), 1);
        heard.clear();
        // Measured before the drain, this is the offset at which the insertion must be reported.
        const int before = int(window.log().size());
        app.queue->put("un ");
        app.queue->put("deux 🔍\n");
        app.queue->put("trois");
        // Three queued pieces are taken in one call, so one event must carry them joined and in
        // order, including the line break in the middle.
        app.process_queue();
        QTRY_COMPARE(heard_of(QAccessible::TextInserted).size(), 1);
        const Heard inserted = heard_of(QAccessible::TextInserted).first();
        QCOMPARE(inserted.start, before);
        QCOMPARE(inserted.text, QString("un deux 🔍\ntrois"));
        // A drain with nothing to take says nothing.
        heard.clear();
        app.process_queue();
        // Waiting for a condition cannot show that something never comes, so the event loop is run
        // twice to let delayed work happen before the list is checked.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(heard_of(QAccessible::TextInserted).isEmpty());
    }
};

QTEST_MAIN(TestLogAccessible)
#include "test_log_accessible.moc"
