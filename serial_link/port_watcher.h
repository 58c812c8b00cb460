#pragma once
// Library, no widget: watches the port list for whoever waits on a port,
// the board coming back after an unplug or a reset, or a port appearing (the
// boot loader's). It lists the ports through the enumeration it is handed (the
// platform's), a few times a second and only while a wait is on; nothing runs
// between waits.
//
// GUI thread only: its timer runs in the thread's event loop, and callbacks
// are called there, from the timer, never from inside the call that starts a
// wait. A callback may cancel, or start another wait, from inside.
//
// Use:
//   watcher.take_snapshot();                      the list as it is now
//   ... the board is reset, unplugged ...
//   watcher.changed_since_snapshot();             what appeared or changed identity
//   watcher.wait_for_change(on_change);           the same, as soon as there is one
//   watcher.wait_for_board(board, on_found);      the same board (same_board.h) is back
//   watcher.cancel();                             ends the wait at once
//
// "New" means: not listed at the snapshot, or listed then with another
// identity, or gone from the list at some look since and back. A wait keeps
// the snapshot it is given, so a port that appeared just before it started
// counts; wait_for_board takes one itself when none was taken.

#include "serial_link/same_board.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QTimer;

class PortWatcher {
public:
    using Enumerate = std::function<std::vector<ListedPort>()>;
    // Called with the port found; returns true to end the wait, false to go on
    // waiting (for instance when the port could not be opened yet).
    using OnBoard = std::function<bool(const ListedPort& port)>;
    // Called with the ports new since the snapshot; returns as OnBoard does.
    using OnChange = std::function<bool(const std::vector<ListedPort>& ports)>;

    static constexpr std::chrono::milliseconds look_interval{200};

    explicit PortWatcher(Enumerate enumerate);
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // Lists the ports now; later looks compare with this list.
    void take_snapshot();
    // Lists the ports now: those new since the snapshot, in the platform's order.
    std::vector<ListedPort> changed_since_snapshot();

    // Looks at once (from the event loop) and then every look_interval until
    // `found` accepts a port that is `board`, or cancel(). Without a snapshot
    // taken since the last wait, takes one first.
    void wait_for_board(const BoardRecord& board, OnBoard found);
    // Looks likewise until `changed` accepts the ports new since the snapshot.
    void wait_for_change(OnChange changed);
    // Ends the wait; no callback comes after it. Keeps the snapshot.
    void cancel();
    bool waiting() const;

private:
    struct Seen {
        UsbIdentity identity;
        // Since when it has been listed without identity, continuously.
        std::chrono::steady_clock::time_point bare_since;
    };

    void start(std::function<void()> look);
    void look_for_board();
    void look_for_change();
    // Lists the ports and brings the record of what was seen up to date.
    std::vector<PortSighting> look();

    Enumerate enumerate_;
    std::unique_ptr<QTimer> timer_;
    bool snapshot_fresh_ = false;
    // The list at the snapshot, by name.
    std::map<std::string, UsbIdentity> snapshot_;
    // Names missing from the list at some look since the snapshot.
    std::set<std::string> gone_since_;
    // What the last look saw, by name.
    std::map<std::string, Seen> seen_;

    BoardRecord board_;
    OnBoard on_board_;
    OnChange on_change_;
    std::function<void()> look_now_;
    // Counts waits and cancels, so a callback that starts or ends one is not undone after it.
    unsigned wait_number_ = 0;
};
