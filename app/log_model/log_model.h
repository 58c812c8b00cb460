#pragma once
// The response log as the program keeps it, apart from any widget: the text
// (a LogStore, log_store.h) and, as it grows, what belongs to the record of
// the log rather than to its display. The program appends here; views read
// it as const and follow its appended() signal, which is emitted during the
// append, before append() returns.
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
    // continues the last line. Nothing happens for an empty text.
    void append(const QString& text);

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
