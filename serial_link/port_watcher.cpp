// Library, no widget: PortWatcher, the port list looked at while someone waits.

#include "serial_link/port_watcher.h"

#include <QTimer>

#include <exception>
#include <iostream>
#include <utility>

PortWatcher::PortWatcher(Enumerate enumerate) : enumerate_(std::move(enumerate)), timer_(std::make_unique<QTimer>())
{
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        timer_->setInterval(look_interval);
        // A copy: the look may end this wait and start another.
        const std::function<void()> look_now = look_now_;
        try {
            look_now();
        } catch (const std::exception& error) {
            // An enumeration that failed once may answer at the next look.
            std::cerr << "port watcher: " << error.what() << std::endl;
        }
    });
}

PortWatcher::~PortWatcher() = default;

void PortWatcher::take_snapshot()
{
    const std::vector<ListedPort> ports = enumerate_();
    snapshot_.clear();
    gone_since_.clear();
    for (const ListedPort& port : ports)
        snapshot_[port.name] = port.identity;
    snapshot_fresh_ = true;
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

std::vector<PortSighting> PortWatcher::look()
{
    const std::vector<ListedPort> ports = enumerate_();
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

std::vector<ListedPort> PortWatcher::changed_since_snapshot()
{
    std::vector<ListedPort> ports;
    for (const PortSighting& sighting : look())
        if (sighting.is_new)
            ports.push_back(sighting.port);
    return ports;
}

void PortWatcher::wait_for_board(const BoardRecord& board, OnBoard found)
{
    if (!snapshot_fresh_)
        take_snapshot();
    board_ = board;
    on_board_ = std::move(found);
    start([this] { look_for_board(); });
}

void PortWatcher::wait_for_change(OnChange changed)
{
    if (!snapshot_fresh_)
        take_snapshot();
    on_change_ = std::move(changed);
    start([this] { look_for_change(); });
}

void PortWatcher::start(std::function<void()> look)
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
}

bool PortWatcher::waiting() const
{
    return timer_->isActive();
}

void PortWatcher::look_for_board()
{
    const std::vector<PortSighting> sightings = look();
    const std::optional<std::string> name = same_board_port(board_, sightings);
    if (!name)
        return;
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

void PortWatcher::look_for_change()
{
    std::vector<ListedPort> changed;
    for (const PortSighting& sighting : look())
        if (sighting.is_new)
            changed.push_back(sighting.port);
    if (changed.empty())
        return;
    const unsigned wait = wait_number_;
    const OnChange found = on_change_;
    if (found(changed) && wait == wait_number_)
        cancel();
}
