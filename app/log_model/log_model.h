#pragma once
// The response log as the program keeps it, apart from any widget: the text
// (a LogStore, log_store.h) and, as it grows, what belongs to the record of
// the log rather than to its display. The program appends here; views read
// it as const and follow its appended() signal, which is emitted during the
// append, before append() returns.
//
// Every line keeps the time its first byte arrived (line_times.h): the time
// the reader read the board's text, given with it; the time of the append
// for the program's own lines. Whether the window shows them is the view's
// LogView::times_shown().
//
// GUI thread only, as the store's appending side is; another thread reads
// through the store's snapshot() or growth_since().

#include "app/log_store/log_store.h"

#include <QObject>
#include <QString>

class LogModel : public QObject {
    Q_OBJECT
public:
    explicit LogModel(const LogStore::Setup& setup = LogStore::Setup(), QObject* parent = nullptr);
    ~LogModel() override;

    // Adds `text` at the end, unchanged: a chunk without a line break
    // continues the last line. Nothing happens for an empty text. The lines
    // it starts take `time`, or the wall clock's time now. `source` wrote
    // it: the board's text, or the program's own (log_store.h).
    void append(const QString& text, LineTime time, LineSource source = LineSource::program);
    void append(const QString& text) { append(text, now()); }

    // The time of the line that `block` is part of, in milliseconds since
    // 1970-01-01 UTC; nothing for the last line while it is empty.
    std::optional<LineTime> line_time(qint64 block) const { return store_.line_time(block); }
    // Whether the line of `block`, up to that block's end, is the board's text only.
    bool line_from_board(qint64 block) const { return store_.line_from_board(block); }
    // The wall clock, in the unit of line times.
    static LineTime now();

    const LogStore& store() const { return store_; }
    // The whole log.
    QString text() const { return store_.text(); }
    // text().mid(from, to - from), costing the range only.
    QString text(qint64 from, qint64 to) const { return store_.text(from, to); }
    // Its length in UTF-16 code units, as text().size(), without building it.
    qint64 length() const { return store_.length(); }

signals:
    // Text was added: the blocks from `first_block` on are new or changed,
    // and the log was `old_length` long before.
    void appended(qint64 first_block, qint64 old_length);

private:
    LogStore store_;
};

// A line's time as the log writes it: local time, `HH:MM:SS.mmm`, with the
// date before it (`2026-12-16 19:09:30.522`) when `with_date`.
QString line_time_text(LineTime time, bool with_date);
// Whether two line times fall on the same local day.
bool same_day(LineTime a, LineTime b);
