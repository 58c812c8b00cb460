#pragma once
// What the log tells assistive technology, as Qt accessibility events about
// one widget: the caret moved, the selection changed, text was appended. Text
// appended during one drain of the queue is told once, when the drain is done,
// in one event that costs what was appended, not the log. Events are built
// only while someone listens. Their offsets are those the text interface
// gives (log_accessible.h): past int, the last int.

#include <QtGlobal>

#include <functional>

class LogStore;
class QAccessibleEvent;
class QObject;

class LogAnnouncer {
public:
    // `source`: the widget the events are about. `listening`: whether anyone
    // hears. `send`: delivers one event. `caret`: where the caret is now.
    LogAnnouncer(QObject* source, const LogStore& store, std::function<bool()> listening,
                 std::function<void(QAccessibleEvent*)> send, std::function<qint64()> caret);

    // The selection went from [old_anchor, old_caret] to [anchor, caret].
    void selection_moved(qint64 old_anchor, qint64 old_caret, qint64 anchor, qint64 caret);
    // Text was appended from `from` on; told once control returns to the event loop.
    void appended(qint64 from);

private:
    void tell_appended();

    QObject* source_;
    const LogStore& store_;
    std::function<bool()> listening_;
    std::function<void(QAccessibleEvent*)> send_;
    std::function<qint64()> caret_;
    // Start of the text appended since it was last told; -1 when nothing waits.
    qint64 untold_from_ = -1;
};
