/*
 * Turns changes of the caret, the selection and the text into Qt accessibility events and hands
 * them to the `send` callback. Caret and selection moves are told at once. Appends are gathered:
 * the first one notes where the new text starts and queues a single call, later ones only lengthen
 * the store, and the queued call tells everything from that start to the end.
 */
#include "app/log_view/log_announcer.h"

#include "app/log_store/log_store.h"

#include <QAccessible>
#include <QMetaObject>

#include <algorithm>

// The widget and the store are kept by pointer and reference, so both must outlive the announcer.
LogAnnouncer::LogAnnouncer(QObject* source, const LogStore& store, std::function<bool()> listening,
                           std::function<void(QAccessibleEvent*)> send, std::function<qint64()> caret)
    : source_(source),
      store_(store),
      listening_(std::move(listening)),
      send_(std::move(send)),
      caret_(std::move(caret))
{
}

void LogAnnouncer::selection_moved(qint64 old_anchor, qint64 old_caret, qint64 anchor, qint64 caret)
{
    if (!listening_())
        return;
    if (caret != old_caret) {
        QAccessibleTextCursorEvent moved(source_, int(caret));
        send_(&moved);
    }
    // An empty selection that moves with the caret is no change of selection.
    const bool had_selection = old_anchor != old_caret;
    const bool has_selection = anchor != caret;
    // Ordered bounds are compared, so swapping the ends, [3, 8] to [8, 3], moves the caret but
    // changes no selection. Going from [3, 8] to [8, 8] does send an event, with an empty range,
    // which tells that the selection is gone.
    if ((had_selection || has_selection) && std::minmax(anchor, caret) != std::minmax(old_anchor, old_caret)) {
        const auto [start, end] = std::minmax(anchor, caret);
        QAccessibleTextSelectionEvent changed(source_, int(start), int(end));
        changed.setCursorPosition(int(caret));
        send_(&changed);
    }
}

void LogAnnouncer::appended(qint64 from)
{
    // Appends at 100 and then at 140 leave 100 here and one call queued.
    if (untold_from_ >= 0)
        return;
    untold_from_ = from;
    // The view owns the announcer: a call still queued when it goes is dropped with it.
    QMetaObject::invokeMethod(source_, [this] { tell_appended(); }, Qt::QueuedConnection);
}

void LogAnnouncer::tell_appended()
{
    const qint64 from = untold_from_;
    // Reset before the test for listeners: left set, it would make appended() return early from
    // then on.
    untold_from_ = -1;
    if (from < 0 || !listening_())
        return;
    QAccessibleTextInsertEvent inserted(source_, int(from), store_.text(from, store_.length()));
    // The caret is asked for now, since it may have moved after the append.
    inserted.setCursorPosition(int(caret_()));
    send_(&inserted);
}
