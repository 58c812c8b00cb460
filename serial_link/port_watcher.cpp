// Library, no widget: PortWatcher, the port list looked at while someone waits.

#include "serial_link/port_watcher.h"

#include <QTimer>

#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// Where the GUI thread hears that a listing thread left its result. Told by
// name, so the event is Qt's own: the result goes through a mutex the
// sanitizers see, not through a functor built on the listing thread.
class ListingInbox : public QObject {
    Q_OBJECT
public:
    explicit ListingInbox(std::function<void()> arrived) : arrived_(std::move(arrived)) {}
public slots:
    void arrived() { arrived_(); }

private:
    std::function<void()> arrived_;
};

}  // namespace

struct PortWatcher::Listing {
    bool for_snapshot = false;
    unsigned snapshot_request = 0;
    std::vector<ListedPort> ports;
    std::optional<std::string> error;
};

PortWatcher::PortWatcher(Source source)
    : source_(std::move(source)),
      timer_(std::make_unique<QTimer>()),
      inbox_(std::make_unique<ListingInbox>([this] {
          std::unique_ptr<Listing> listing;
          {
              std::lock_guard lock(delivered_mutex_);
              listing = std::move(delivered_);
          }
          if (listing)
              listed(*listing);
      }))
{
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        timer_->setInterval(look_interval);
        tick();
    });
}

PortWatcher::~PortWatcher()
{
    if (lister_.joinable())
        lister_.join();
}

void PortWatcher::take_snapshot(std::function<void()> done)
{
    on_snapshot_ = std::move(done);
    ++snapshot_request_;
    snapshot_state_ = SnapshotState::wanted;
    snapshot_fresh_ = true;
    if (!listing_)
        list(true);
}

std::optional<UsbIdentity> PortWatcher::identity_at_snapshot(const std::string& name) const
{
    if (snapshot_state_ != SnapshotState::taken)
        return std::nullopt;
    const auto listed = snapshot_.find(name);
    if (listed == snapshot_.end())
        return std::nullopt;
    return listed->second;
}

void PortWatcher::tick()
{
    // The listing under way answers for this tick.
    if (listing_)
        return;
    if (snapshot_state_ == SnapshotState::taken) {
        list(false);
        return;
    }
    snapshot_state_ = SnapshotState::wanted;
    list(true);
}

void PortWatcher::list(bool for_snapshot)
{
    Enumerate enumerate = source_();
    listing_ = true;
    if (lister_.joinable())
        lister_.join();
    lister_ = std::thread([this, inbox = inbox_.get(), enumerate = std::move(enumerate), for_snapshot,
                           request = snapshot_request_] {
        auto listing = std::make_unique<Listing>();
        listing->for_snapshot = for_snapshot;
        listing->snapshot_request = request;
        try {
            listing->ports = enumerate();
        } catch (const std::exception& error) {
            listing->error = error.what();
        } catch (...) {
            listing->error = "unknown error";
        }
        {
            std::lock_guard lock(delivered_mutex_);
            delivered_ = std::move(listing);
        }
        // Dropped with the inbox if the watcher goes first; the destructor waits for this thread.
        QMetaObject::invokeMethod(inbox, "arrived", Qt::QueuedConnection);
    });
}

void PortWatcher::listed(const Listing& listing)
{
    lister_.join();
    listing_ = false;
    if (listing.for_snapshot && listing.snapshot_request == snapshot_request_ && on_snapshot_)
        // Posted, so that whatever it opens does not run inside this listing's end.
        QMetaObject::invokeMethod(timer_.get(), std::exchange(on_snapshot_, nullptr), Qt::QueuedConnection);
    try {
        if (listing.error)
            // A listing that failed once may answer at the next look.
            throw std::runtime_error(*listing.error);
        last_listed_ = listing.ports;
        if (listing.for_snapshot) {
            // Only the listing begun after the latest take_snapshot is that snapshot.
            if (snapshot_state_ == SnapshotState::wanted && listing.snapshot_request == snapshot_request_) {
                snapshot_from(listing.ports);
                // A wait's first look comes at once after its snapshot.
                if (timer_->isActive())
                    timer_->start(0);
            }
        } else if (snapshot_state_ == SnapshotState::taken && look_now_) {
            // A copy: the look may end this wait and start another.
            const std::function<void(const std::vector<ListedPort>&)> look_now = look_now_;
            look_now(listing.ports);
        }
    } catch (const std::exception& error) {
        std::cerr << "port watcher: " << error.what() << std::endl;
    }
    // A snapshot asked for while this listing ran begins now; a look waits for its tick.
    if (!listing_ && snapshot_state_ == SnapshotState::wanted && listing.snapshot_request != snapshot_request_)
        list(true);
}

void PortWatcher::snapshot_from(const std::vector<ListedPort>& ports)
{
    snapshot_state_ = SnapshotState::taken;
    snapshot_.clear();
    gone_since_.clear();
    for (const ListedPort& port : ports)
        snapshot_[port.name] = port.identity;
    // The bare ports seen so far keep their time: udev's lag began when they appeared.
    std::map<std::string, Seen> kept;
    const auto now = std::chrono::steady_clock::now();
    for (const ListedPort& port : ports) {
        auto before = seen_.find(port.name);
        const bool still_bare = before != seen_.end() && before->second.identity.empty() && port.identity.empty();
        kept[port.name] = Seen{port.identity, still_bare ? before->second.bare_since : now};
    }
    seen_ = std::move(kept);
}

std::vector<PortSighting> PortWatcher::sightings_in(const std::vector<ListedPort>& ports)
{
    const auto now = std::chrono::steady_clock::now();
    std::map<std::string, Seen> seen_now;
    std::vector<PortSighting> sightings;
    for (const ListedPort& port : ports) {
        auto before = seen_.find(port.name);
        const bool still_bare = before != seen_.end() && before->second.identity.empty() && port.identity.empty();
        const Seen& seen = seen_now[port.name] = Seen{port.identity, still_bare ? before->second.bare_since : now};
        auto at_snapshot = snapshot_.find(port.name);
        const bool is_new =
            at_snapshot == snapshot_.end() || at_snapshot->second != port.identity || gone_since_.contains(port.name);
        const auto bare_for = port.identity.empty()
                                  ? std::chrono::duration_cast<std::chrono::milliseconds>(now - seen.bare_since)
                                  : std::chrono::milliseconds(0);
        sightings.push_back(PortSighting{port, is_new, bare_for});
    }
    for (const auto& [name, identity] : snapshot_)
        if (!seen_now.contains(name))
            gone_since_.insert(name);
    seen_ = std::move(seen_now);
    return sightings;
}

void PortWatcher::wait_for_board(const BoardRecord& board, OnBoard found, OnNotYet not_yet)
{
    if (!snapshot_fresh_)
        take_snapshot();
    board_ = board;
    on_board_ = std::move(found);
    on_not_yet_ = std::move(not_yet);
    start([this](const std::vector<ListedPort>& ports) { look_for_board(ports); });
}

void PortWatcher::wait_for_change(OnChange changed, OnNothingNew nothing_new)
{
    if (!snapshot_fresh_)
        take_snapshot();
    on_change_ = std::move(changed);
    on_nothing_new_ = std::move(nothing_new);
    start([this](const std::vector<ListedPort>& ports) { look_for_change(ports); });
}

void PortWatcher::look_since_snapshot(OnLook look)
{
    if (snapshot_state_ == SnapshotState::none)
        take_snapshot();
    on_look_ = std::move(look);
    start([this](const std::vector<ListedPort>& ports) {
        const std::vector<PortSighting> sightings = sightings_in(ports);
        const unsigned wait = wait_number_;
        const OnLook look_at = on_look_;
        if (look_at(sightings) && wait == wait_number_)
            cancel();
    });
}

void PortWatcher::start(std::function<void(const std::vector<ListedPort>&)> look)
{
    ++wait_number_;
    // The next wait takes a snapshot of its own unless one is taken before it.
    snapshot_fresh_ = false;
    look_now_ = std::move(look);
    timer_->start(0);
}

void PortWatcher::cancel()
{
    ++wait_number_;
    timer_->stop();
    look_now_ = nullptr;
    on_board_ = nullptr;
    on_change_ = nullptr;
    on_nothing_new_ = nullptr;
    on_look_ = nullptr;
    on_not_yet_ = nullptr;
}

bool PortWatcher::waiting() const
{
    return timer_->isActive();
}

void PortWatcher::look_for_board(const std::vector<ListedPort>& ports)
{
    const std::vector<PortSighting> sightings = sightings_in(ports);
    const std::optional<std::string> name = same_board_port(board_, sightings);
    if (!name) {
        if (on_not_yet_) {
            const OnNotYet not_yet = on_not_yet_;
            not_yet(sightings);
        }
        return;
    }
    for (const PortSighting& sighting : sightings) {
        if (sighting.port.name != *name)
            continue;
        const unsigned wait = wait_number_;
        const OnBoard found = on_board_;
        if (found(sighting.port) && wait == wait_number_)
            cancel();
        return;
    }
}

void PortWatcher::look_for_change(const std::vector<ListedPort>& ports)
{
    std::vector<ListedPort> changed;
    for (const PortSighting& sighting : sightings_in(ports))
        if (sighting.is_new)
            changed.push_back(sighting.port);
    if (changed.empty()) {
        if (on_nothing_new_) {
            const OnNothingNew nothing_new = on_nothing_new_;
            nothing_new();
        }
        return;
    }
    const unsigned wait = wait_number_;
    const OnChange found = on_change_;
    if (found(changed) && wait == wait_number_)
        cancel();
}

#include "port_watcher.moc"
