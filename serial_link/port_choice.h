#pragma once
// Library, no widget: which port the menu keeps selected as the list changes.
// Standard C++ only.
//
// The choice is a board (same_board.h): the port the operator, a refresh or
// the program last selected, with its identity as then listed, or the port
// kept from the last run. At each new list the choice is looked for by the
// "same board" rule: kept under its name, or found again under another one
// when it came back so; while it is away the caller selects something else,
// and the choice stays, so the board is selected again when it comes back.
// A port that appeared since the board was last seen counts as new.

#include "serial_link/same_board.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class PortChoice {
public:
    using Clock = std::chrono::steady_clock;

    // The choice is now the port of this name in `listed` (its identity as listed there).
    void choose(const std::string& name, const std::vector<ListedPort>& listed);
    // The choice is now this board, kept from the last run, not necessarily listed.
    void choose_board(const BoardRecord& board, const std::vector<ListedPort>& listed);
    // No choice.
    void forget();
    const std::optional<BoardRecord>& board() const { return board_; }

    // The name of the chosen board in a new list, or none while it is away
    // (or cannot be told yet). A found board's record takes the identity listed now.
    std::optional<std::string> follow(const std::vector<ListedPort>& listed, Clock::time_point now = Clock::now());
    // Whether the last follow found a port still getting its identity that
    // could change its answer: following the same list again after
    // `identity_settle` may then find the board.
    bool undecided() const { return undecided_; }

private:
    // The list at the time the board was last seen.
    void seen_in(const std::vector<ListedPort>& listed, Clock::time_point now);

    std::optional<BoardRecord> board_;
    std::map<std::string, UsbIdentity> known_;
    std::set<std::string> gone_since_;
    // Since when each bare port has been listed without identity.
    std::map<std::string, Clock::time_point> bare_since_;
    bool undecided_ = false;
};
