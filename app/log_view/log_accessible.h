#pragma once
// How the response log speaks to assistive technology (AT-SPI on Linux): an
// editable-text role in the read-only and multi-line states, named
// "Réponses série", with Qt's text interface. Offsets are UTF-16 units of
// LogView::text(); every query reads only the blocks its range covers, and
// a range longer than `max_text_request` yields its first `max_text_request`
// units (never half a surrogate pair): Qt answers on the GUI thread, and a
// screen reader may ask for the whole of a log of gigabytes.
//
// While the log shows its times, its description is the time of the caret's
// line, "Heure de réception : 2026-12-16 19:09:30.522", and a change of it
// is sent as DescriptionChanged.

#include <QAccessibleWidget>

class LogView;

class LogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    static constexpr qint64 max_text_request = qint64(1) << 20;

    explicit LogAccessible(LogView* view);

    // An offset of the log as Qt's int counts it: a log longer than int
    // reaches is read as far as it reaches, never at a wrapped offset. The
    // -1 of "no offset" stays.
    static int qt_offset(qint64 offset);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    LogView* view() const;
    // The unit of `boundaryType` around `offset`, as [*start, *end).
    void unit_at(qint64 offset, QAccessible::TextBoundaryType boundaryType, qint64* start, qint64* end) const;
};

// Makes Qt build a LogAccessible for every LogView. Done once, at start-up,
// before Qt can have cached a plain interface for a log.
void install_log_accessible_factory();
