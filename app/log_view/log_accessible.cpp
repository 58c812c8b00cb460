/*
 * Answers a screen reader's questions about a LogView through Qt's accessibility interface. A
 * factory installed at start-up builds a LogAccessible for the view, and interface_cast hands out
 * its text side. Queries go straight to the view, which holds the state: this class keeps none of
 * its own. The view counts in qint64 and Qt in int, so offsets going out pass through qt_offset,
 * and text going out passes through bounded_text. The requests that act on the view move its
 * caret, selection or scroll position and leave its text alone.
 */
#include "app/log_view/log_accessible.h"

#include "app/log_view/log_view.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace {

// The log's name on the accessibility bus.
const QString log_name = QStringLiteral("Réponses série");
// Its description while the times show: the time of the caret's line.
const QString caret_time_description = QStringLiteral("Heure de réception : %1");

// Qt answers these requests on the GUI thread, and AT-SPI's GetText(0, -1)
// asks for the whole log: a longer range yields its first characters only.
QString bounded_text(const LogView& view, qint64 start, qint64 end)
{
    // The bounds are qint64 even when a request came as int, so the subtraction cannot overflow. A
    // request for 0 to 3,000,000 becomes 0 to 1,048,576.
    if (end - start > LogAccessible::max_text_request) {
        end = start + LogAccessible::max_text_request;
        // Never half of a character written with two code units.
        const QString last = view.text(end - 1, end);
        // A high surrogate as the last unit kept has its partner at `end`, outside the range, so
        // the range gives up that unit too.
        if (!last.isEmpty() && last.front().isHighSurrogate())
            --end;
    }
    return view.text(start, end);
}

QAccessibleInterface* make_log_accessible(const QString& class_name, QObject* object)
{
    // Qt tries the factories with the object's class name, then with those of its base classes, so
    // a class derived from LogView that has no interface of its own is matched here too. The tests
    // on `object` must come before the static_cast, which checks nothing itself.
    if (class_name == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogAccessible(static_cast<LogView*>(object));
    // A null answer lets Qt go on to its other factories.
    return nullptr;
}

} // namespace

void install_log_accessible_factory()
{
    // The initialiser of a local static runs on the first call only, so calling this again
    // installs nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(make_log_accessible);
        return true;
    }();
    (void)installed;
}

// At start-up of every program linked with the log: the program, the sim
// window, the tests and the benchmarks.
Q_COREAPP_STARTUP_FUNCTION(install_log_accessible_factory)

LogAccessible::LogAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

int LogAccessible::qt_offset(qint64 offset)
{
    // An offset of 3,000,000,000 comes out as 2,147,483,647; a plain cast would typically wrap to
    // a negative number.
    return int(std::min<qint64>(offset, std::numeric_limits<int>::max()));
}

LogView* LogAccessible::view() const
{
    // The constructor takes nothing but a LogView, which makes this downcast hold.
    return static_cast<LogView*>(widget());
}

QAccessible::State LogAccessible::state() const
{
    // The widget's own flags, such as focused or invisible, are kept and the four below are added
    // to them.
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

QString LogAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        // A name set on the widget wins over the built-in one.
        return name.isEmpty() ? log_name : name;
    }
    // The log's text is read through the text interface, a range at a time:
    // as a value it could be hundreds of megabytes.
    if (t == QAccessible::Value)
        return {};
    // With the times hidden, or no time for the caret's line, the description falls through to the
    // widget's own at the end.
    if (t == QAccessible::Description && view()->times_shown()) {
        const QString time = view()->caret_line_time();
        if (!time.isEmpty())
            return caret_time_description.arg(time);
    }
    return QAccessibleWidget::text(t);
}

void* LogAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The class has two bases, and the text interface lies at a different address from the
    // QAccessibleWidget part. The caller gets a void* and casts it back to the text interface, so
    // the pointer must be adjusted here, before its type is lost.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void LogAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // Any other index, or a log without a selection, leaves both offsets at 0.
    if (selectionIndex == 0 && view()->has_selection()) {
        *startOffset = qt_offset(view()->selection_start());
        *endOffset = qt_offset(view()->selection_end());
    }
}

int LogAccessible::selectionCount() const
{
    return view()->has_selection() ? 1 : 0;
}

void LogAccessible::addSelection(int startOffset, int endOffset)
{
    // The log has one selection: a new one takes its place.
    setSelection(0, startOffset, endOffset);
}

void LogAccessible::removeSelection(int selectionIndex)
{
    // Setting the caret where it already stands is meant to collapse the selection without moving
    // the caret.
    if (selectionIndex == 0)
        view()->set_caret(view()->caret());
}

void LogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->set_selection(startOffset, endOffset);
}

int LogAccessible::cursorPosition() const
{
    return qt_offset(view()->caret());
}

void LogAccessible::setCursorPosition(int position)
{
    view()->set_caret(position);
}

QString LogAccessible::text(int startOffset, int endOffset) const
{
    return bounded_text(*view(), startOffset, endOffset);
}

void LogAccessible::unit_at(qint64 offset, QAccessible::TextBoundaryType boundaryType, qint64* start,
                            qint64* end) const
{
    using Unit = LogView::Unit;
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        return view()->unit_at(offset, Unit::character, start, end);
    case QAccessible::WordBoundary:
        return view()->unit_at(offset, Unit::word, start, end);
    case QAccessible::SentenceBoundary:
        return view()->unit_at(offset, Unit::sentence, start, end);
    case QAccessible::LineBoundary:
        return view()->unit_at(offset, Unit::line, start, end);
    case QAccessible::ParagraphBoundary:
        return view()->unit_at(offset, Unit::paragraph, start, end);
    // Without a boundary the unit is the whole log, from 0 to its length, whatever the offset.
    case QAccessible::NoBoundary:
        break;
    }
    *start = 0;
    *end = view()->length();
}

QString LogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                    int* endOffset) const
{
    qint64 start = 0, end = 0;
    unit_at(offset, boundaryType, &start, &end);
    *startOffset = qt_offset(start);
    *endOffset = qt_offset(end);
    // The offsets reported are the full bounds of the unit, while the text may stop sooner: a line
    // of 3,000,000 units reports its real end but returns 1,048,576 units at most.
    return bounded_text(*view(), start, end);
}

QString LogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                        int* endOffset) const
{
    qint64 start = 0, end = 0;
    unit_at(offset, boundaryType, &start, &end);
    // A unit that starts at 0 has nothing before it, and this test also keeps `start - 1` below
    // from becoming -1. The whole log, as a unit, has no neighbour either.
    if (boundaryType == QAccessible::NoBoundary || start == 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    // The offset just before this unit lies in the previous one. For characters, offset 5 gives
    // [5, 6), then the look-up at 4 gives [4, 5).
    unit_at(start - 1, boundaryType, &start, &end);
    *startOffset = qt_offset(start);
    *endOffset = qt_offset(end);
    return bounded_text(*view(), start, end);
}

QString LogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                       int* endOffset) const
{
    const qint64 length = view()->length();
    qint64 start = 0, end = 0;
    unit_at(offset, boundaryType, &start, &end);
    // The last unit has no successor: the answer is an empty range at the end of the log, where
    // textBeforeOffset gives one at 0.
    if (boundaryType == QAccessible::NoBoundary || end >= length) {
        *startOffset = *endOffset = qt_offset(length);
        return {};
    }
    // `end` is exclusive, so it is the first offset of the next unit: after [5, 6) the look-up is
    // at 6.
    unit_at(end, boundaryType, &start, &end);
    *startOffset = qt_offset(start);
    *endOffset = qt_offset(end);
    return bounded_text(*view(), start, end);
}

int LogAccessible::characterCount() const
{
    return qt_offset(view()->length());
}

QRect LogAccessible::characterRect(int offset) const
{
    const QRect local = view()->character_rect(offset);
    // Moved to screen coordinates, an empty rectangle would look like a real position, so a null
    // one is returned instead.
    if (local.isEmpty())
        return {};
    return local.translated(view()->viewport()->mapToGlobal(QPoint(0, 0)));
}

int LogAccessible::offsetAtPoint(const QPoint& point) const
{
    // The inverse of characterRect: the point comes in screen coordinates and the view looks it up
    // in those of its viewport.
    return qt_offset(view()->offset_at(view()->viewport()->mapFromGlobal(point)));
}

void LogAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    view()->scroll_to_range(startIndex, endIndex);
}

QString LogAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // Plain text: one run without attributes.
    *startOffset = 0;
    *endOffset = characterCount();
    (void)offset;
    return {};
}
