// Library, no widget: PortChoice, the selection kept as the port list changes.

#include "serial_link/port_choice.h"

namespace {

const UsbIdentity* identity_in(const std::vector<ListedPort>& listed, const std::string& name)
{
    for (const ListedPort& port : listed)
        if (port.name == name)
            return &port.identity;
    return nullptr;
}

// Identity in the sense of the "same board" rule: what a name for people or a USB path adds does not count.
bool same_identity(const UsbIdentity& a, const UsbIdentity& b)
{
    return a.vendor_id == b.vendor_id && a.product_id == b.product_id && a.serial_number == b.serial_number;
}

}  // namespace

void PortChoice::choose(const std::string& name, const std::vector<ListedPort>& listed)
{
    const UsbIdentity* identity = identity_in(listed, name);
    board_ = BoardRecord{name, identity ? *identity : UsbIdentity{}};
    undecided_ = false;
    seen_in(listed, Clock::now());
}

void PortChoice::choose_board(const BoardRecord& board, const std::vector<ListedPort>& listed)
{
    board_ = board;
    undecided_ = false;
    seen_in(listed, Clock::now());
    // Seen last in another run: every port is new to it, but the one of its
    // name that is listed as it was then.
    const UsbIdentity* identity = identity_in(listed, board.name);
    known_.clear();
    if (identity && same_identity(*identity, board.identity))
        known_[board.name] = *identity;
}

void PortChoice::forget()
{
    board_.reset();
    undecided_ = false;
}

void PortChoice::seen_in(const std::vector<ListedPort>& listed, Clock::time_point now)
{
    known_.clear();
    gone_since_.clear();
    for (const ListedPort& port : listed)
        known_[port.name] = port.identity;
    std::map<std::string, Clock::time_point> bare;
    for (const ListedPort& port : listed) {
        if (!port.identity.empty())
            continue;
        const auto before = bare_since_.find(port.name);
        bare[port.name] = before != bare_since_.end() ? before->second : now;
    }
    bare_since_ = std::move(bare);
}

std::optional<std::string> PortChoice::follow(const std::vector<ListedPort>& listed, Clock::time_point now)
{
    undecided_ = false;
    std::map<std::string, Clock::time_point> bare;
    std::vector<PortSighting> sightings;
    std::set<std::string> listed_now;
    for (const ListedPort& port : listed) {
        listed_now.insert(port.name);
        const auto at_seen = known_.find(port.name);
        const bool is_new =
            at_seen == known_.end() || at_seen->second != port.identity || gone_since_.contains(port.name);
        std::chrono::milliseconds without_identity{0};
        if (port.identity.empty()) {
            const auto before = bare_since_.find(port.name);
            const Clock::time_point since = before != bare_since_.end() ? before->second : now;
            bare[port.name] = since;
            without_identity = std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
        }
        if (is_new && port.identity.empty() && without_identity < identity_settle)
            undecided_ = true;
        sightings.push_back(PortSighting{port, is_new, without_identity});
    }
    bare_since_ = std::move(bare);
    for (const auto& [name, identity] : known_)
        if (!listed_now.contains(name))
            gone_since_.insert(name);
    if (!board_)
        return std::nullopt;
    const std::optional<std::string> found = same_board_port(*board_, sightings);
    if (!found) {
        undecided_ = undecided_ && board_.has_value();
        return std::nullopt;
    }
    undecided_ = false;
    const UsbIdentity* identity = identity_in(listed, *found);
    // An identity that came late is known from here on; a bare listing does not erase one.
    if (identity && !identity->empty())
        board_->identity = *identity;
    board_->name = *found;
    seen_in(listed, now);
    return found;
}
