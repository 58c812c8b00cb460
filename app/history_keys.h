#pragma once
// The keys that walk a history in a single-line entry: Up and Down, plain or
// from the keypad, taken before the entry sees them; every other key, and
// these with Shift, Ctrl or Alt, stays the entry's.

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>

#include <functional>
#include <utility>

// Not shortcuts of the window: they act only while the entry has the keys.
// A child of `owner`, so they stop with it. GUI thread only.
class HistoryKeys : public QObject {
public:
    HistoryKeys(QLineEdit* entry, QObject* owner, std::function<void()> older, std::function<void()> newer)
        : QObject(owner), older_(std::move(older)), newer_(std::move(newer))
    {
        entry->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                if (key->key() == Qt::Key_Up) {
                    older_();
                    return true;
                }
                if (key->key() == Qt::Key_Down) {
                    newer_();
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> older_;
    std::function<void()> newer_;
};
