#pragma once
// Library, no widget: watches the port list for whoever waits on a port,
// the board coming back after an unplug or a reset, or a port appearing (the
// boot loader's). It lists the ports through the enumeration it is handed (the
// platform's), a few times a second and only while a wait is on; nothing runs
// between waits.
//
// Listing the ports takes the platform some 15 ms (udev), a frame and more:
// each listing runs on a thread of its own, one at a time, and its result is
// taken on the GUI thread. The enumeration must therefore be safe to call
// from another thread; the source that hands it is asked on the GUI thread,
// once per listing.
//
// GUI thread only otherwise: callbacks are called from its event loop, never
// from inside the call that starts a wait. A callback may cancel, or start
// another wait, from inside.
//
// Use:
//   watcher.take_snapshot(done);                  the list as it is now (in when `done` is called)
//   ... the board is reset, unplugged ...
//   watcher.wait_for_change(on_change);           what appeared or changed identity, as soon as there is some
//   watcher.wait_for_board(board, on_found);      the same board (same_board.h) is back
//   watcher.look_since_snapshot(on_look);         every look, against the snapshot kept
//   watcher.cancel();                             ends the wait at once
//
// "New" means: not listed at the snapshot, or listed then with another
// identity, or gone from the list at some look since and back. A wait keeps
// the snapshot it is given, so a port that appeared just before it started
// counts; wait_for_board takes one itself when none was taken. A wait's
// first look comes once the snapshot is in.

#include "serial_link/same_board.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class QObject;
class QTimer;

class PortWatcher {
public:
    using Enumerate = std::function<std::vector<ListedPort>()>;
    // Hands the enumeration for the next listing; the copy it returns is what runs on the other thread.
    using Source = std::function<Enumerate()>;
    // Called with the port found; returns true to end the wait, false to go on
    // waiting (for instance when the port could not be opened yet).
    using OnBoard = std::function<bool(const ListedPort& port)>;
    // Called with the ports new since the snapshot; returns as OnBoard does.
    using OnChange = std::function<bool(const std::vector<ListedPort>& ports)>;
    // Called after a look that found nothing new.
    using OnNothingNew = std::function<void()>;
    // Called with every port of a look as seen since the snapshot; returns as OnBoard does.
    using OnLook = std::function<bool(const std::vector<PortSighting>& ports)>;
    // Called after a look that did not find the board, with what it saw.
    using OnNotYet = std::function<void(const std::vector<PortSighting>& ports)>;

    static constexpr std::chrono::milliseconds look_interval{200};

    explicit PortWatcher(Source source);
    // Waits for a listing under way: its enumeration was handed things this owner may free.
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // Lists the ports from now; later looks compare with this list once it is
    // in. `done`, if given, is called from the event loop when that listing
    // has ended, taken or failed.
    void take_snapshot(std::function<void()> done = {});
    bool snapshot_taken() const { return snapshot_state_ == SnapshotState::taken; }
    // How the port was listed at the snapshot; none when it was not, or the snapshot is not in.
    std::optional<UsbIdentity> identity_at_snapshot(const std::string& name) const;
    // The latest list had, of a snapshot or a look; none before the first.
    const std::optional<std::vector<ListedPort>>& last_listed() const { return last_listed_; }

    // Looks at once (from the event loop, after the snapshot) and then every
    // look_interval until `found` accepts a port that is `board`, or cancel().
    // Without a snapshot taken since the last wait, takes one first.
    // `not_yet`, if given, hears of each look that did not find it.
    void wait_for_board(const BoardRecord& board, OnBoard found, OnNotYet not_yet = {});
    // Looks likewise until `changed` accepts the ports new since the snapshot;
    // `nothing_new`, if given, hears of each look that found none.
    void wait_for_change(OnChange changed, OnNothingNew nothing_new = {});
    // Looks likewise until `look` accepts, comparing with the snapshot taken
    // last even when a wait has used it already (one is taken only when none
    // ever was): what appeared since a list taken long before still counts.
    void look_since_snapshot(OnLook look);
    // Ends the wait; no callback comes after it. Keeps the snapshot.
    void cancel();
    bool waiting() const;

private:
    struct Seen {
        UsbIdentity identity;
        // Since when it has been listed without identity, continuously.
        std::chrono::steady_clock::time_point bare_since;
    };

    enum class SnapshotState { none, wanted, taken };
    struct Listing;

    void start(std::function<void(const std::vector<ListedPort>&)> look);
    // At each tick of the timer: the snapshot if it is still wanted, else a look.
    void tick();
    void list(bool for_snapshot);
    void listed(const Listing& listing);
    void snapshot_from(const std::vector<ListedPort>& ports);
    void look_for_board(const std::vector<ListedPort>& ports);
    void look_for_change(const std::vector<ListedPort>& ports);
    // Brings the record of what was seen up to date with a list.
    std::vector<PortSighting> sightings_in(const std::vector<ListedPort>& ports);

    Source source_;
    std::unique_ptr<QTimer> timer_;
    // Told when a listing thread has left its result in `delivered_`.
    std::unique_ptr<QObject> inbox_;
    std::mutex delivered_mutex_;
    std::unique_ptr<Listing> delivered_;
    // The listing under way.
    std::thread lister_;
    bool listing_ = false;
    SnapshotState snapshot_state_ = SnapshotState::none;
    // Counts take_snapshot calls: a listing begun before the latest is not its snapshot.
    unsigned snapshot_request_ = 0;
    bool snapshot_fresh_ = false;
    std::optional<std::vector<ListedPort>> last_listed_;
    // The list at the snapshot, by name.
    std::map<std::string, UsbIdentity> snapshot_;
    // Names missing from the list at some look since the snapshot.
    std::set<std::string> gone_since_;
    // What the last look saw, by name.
    std::map<std::string, Seen> seen_;

    BoardRecord board_;
    OnBoard on_board_;
    OnChange on_change_;
    OnNothingNew on_nothing_new_;
    OnLook on_look_;
    OnNotYet on_not_yet_;
    std::function<void()> on_snapshot_;
    std::function<void(const std::vector<ListedPort>&)> look_now_;
    // Counts waits and cancels, so a callback that starts or ends one is not undone after it.
    unsigned wait_number_ = 0;
};
