/*
 * Up and Down step through a scratch copy of the recorded commands; an empty walk_ means no walk,
 * and position_ counts only during one.
 */
#include "serial_link/command_history.h"

#include <cassert>

void CommandHistory::record(const QString& command)
{
    if (commands_.isEmpty() || commands_.last() != command)
        commands_.append(command);
    walk_.clear();
    position_ = 0;
}

std::optional<QString> CommandHistory::older(const QString& shown)
{
    if (commands_.isEmpty())
        return std::nullopt;
    if (walk_.isEmpty()) {
        walk_ = commands_;
        walk_.append(shown);
        // With a, b recorded and x typed, walk_ is a, b, x and position_ 2; the step below returns
        // b.
        position_ = walk_.size() - 1;
    }
    assert(position_ >= 0 && position_ < walk_.size());
    if (position_ == 0)
        return std::nullopt;
    walk_[position_] = shown;
    return walk_[--position_];
}

std::optional<QString> CommandHistory::newer(const QString& shown)
{
    if (walk_.isEmpty())
        return std::nullopt;
    assert(position_ >= 0 && position_ < walk_.size());
    if (position_ == walk_.size() - 1)
        return std::nullopt;
    walk_[position_] = shown;
    return walk_[++position_];
}
