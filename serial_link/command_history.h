#pragma once
// Library, no widget: the typed commands sent since the program started, and
// the walk through them that Up and Down make in the command entry.
//
// Only commands that went out to the board are recorded, each once when sent
// twice in a row. A walk starts at the first Up: what the entry shows then is
// kept as the draft, one step past the newest command. Each step is given what
// the entry shows, so an edit of a recalled command or of the draft is kept
// for the rest of the walk, as a terminal does; the commands recorded never
// change. The next record ends the walk. Nothing is stored anywhere else.

#include <QList>
#include <QString>

#include <optional>

class CommandHistory {
public:
    // A command that was written to the board. Ends any walk.
    void record(const QString& command);

    // Up: the command before the one shown. `shown` is what the entry shows
    // now. Nothing when there is nothing older (no command, or the oldest).
    std::optional<QString> older(const QString& shown);
    // Down: the command after the one shown, or the draft after the newest.
    // Nothing when no walk has started or the draft is shown.
    std::optional<QString> newer(const QString& shown);

    // The commands recorded, oldest first.
    const QList<QString>& commands() const { return commands_; }

private:
    QList<QString> commands_;
    // During a walk: the commands as the operator left them, then the draft;
    // empty otherwise.
    QList<QString> walk_;
    qsizetype position_ = 0;
};
