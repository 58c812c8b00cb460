#pragma once
// Library, no widget: the port list listed again at each hot-plug notice, and
// only then: nothing runs while the bus is quiet.
//
// Listing takes the platform some 15 ms (udev): each listing runs on a thread
// of its own, one at a time, and its result is handed to `listed` on the GUI
// thread. Notices that come while a listing runs bring one more listing after
// it, which sees them all. The enumeration must therefore be safe to call from
// another thread; the source that hands it is asked on the GUI thread.
//
// GUI thread only otherwise; `listed` is called from the event loop.

#include "serial_link/hotplug_notices.h"
#include "serial_link/same_board.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QObject;

class LivePortList {
public:
    using Enumerate = std::function<std::vector<ListedPort>()>;
    // Hands the enumeration for the next listing.
    using Source = std::function<Enumerate()>;
    // Sets up the notices: called once, with what a notice must call.
    using Notices = std::function<std::unique_ptr<HotplugNotices>(std::function<void()> changed)>;
    using Listed = std::function<void(const std::vector<ListedPort>& ports)>;

    LivePortList(Source source, const Notices& notices, Listed listed);
    // Waits for a listing under way.
    ~LivePortList();
    LivePortList(const LivePortList&) = delete;
    LivePortList& operator=(const LivePortList&) = delete;

    // Whether notices can come at all (no udevd: none).
    bool listening() const;
    // Lists again, as a notice does.
    void notice();
    // Listings begun since the start.
    unsigned listings() const { return listings_; }

private:
    struct Listing {
        std::vector<ListedPort> ports;
        std::optional<std::string> error;
    };

    void list();
    void arrived();

    Source source_;
    Listed listed_;
    // Told when the listing thread has left its result in `delivered_`.
    std::unique_ptr<QObject> inbox_;
    std::mutex delivered_mutex_;
    std::unique_ptr<Listing> delivered_;
    std::thread lister_;
    bool listing_ = false;
    bool again_ = false;
    unsigned listings_ = 0;
    // Last: its notices call into the fields above.
    std::unique_ptr<HotplugNotices> notices_;
};
