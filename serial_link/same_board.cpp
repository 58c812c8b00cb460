// Library, no widget: same_board_port, the rule that tells the board back.

#include "serial_link/same_board.h"

namespace {

// Still getting its identity, maybe: neither the board nor a stranger yet.
bool undecided(const PortSighting& sighting)
{
    return sighting.is_new && sighting.port.identity.empty() && sighting.without_identity < identity_settle;
}

// Ids that both sides have must agree; a side without them says nothing.
bool ids_agree(const UsbIdentity& board, const UsbIdentity& port)
{
    if (board.vendor_id && port.vendor_id && *board.vendor_id != *port.vendor_id)
        return false;
    if (board.product_id && port.product_id && *board.product_id != *port.product_id)
        return false;
    return true;
}

}  // namespace

bool is_bootloader_identity(const UsbIdentity& identity)
{
    if (!identity.has_ids())
        return false;
    for (const BootloaderId& id : bootloader_ids) {
        if (*identity.vendor_id == id.vendor_id && *identity.product_id == id.product_id)
            return true;
    }
    return false;
}

std::optional<std::string> same_board_port(const BoardRecord& board, const std::vector<PortSighting>& ports)
{
    const UsbIdentity& wanted = board.identity;
    if (!wanted.serial_number.empty()) {
        // A serial number is the board's own: no other port can carry it, so
        // a port still getting its identity changes nothing here.
        for (const PortSighting& sighting : ports) {
            const UsbIdentity& identity = sighting.port.identity;
            if (identity.serial_number == wanted.serial_number && ids_agree(wanted, identity))
                return sighting.port.name;
        }
        return std::nullopt;
    }
    if (wanted.has_ids()) {
        const PortSighting* stayed = nullptr;
        const PortSighting* found = nullptr;
        int new_matches = 0;
        bool any_undecided = false;
        for (const PortSighting& sighting : ports) {
            any_undecided = any_undecided || undecided(sighting);
            const UsbIdentity& identity = sighting.port.identity;
            if (identity.vendor_id != wanted.vendor_id || identity.product_id != wanted.product_id
                || !identity.serial_number.empty())
                continue;
            if (!sighting.is_new) {
                // Never went away (a pause, or a read that failed with the
                // device still there): the board itself.
                if (sighting.port.name == board.name)
                    stayed = &sighting;
                continue;
            }
            found = &sighting;
            ++new_matches;
        }
        if (stayed)
            return stayed->port.name;
        // Two new ones, or one beside a port that may yet get the same ids:
        // which is ours cannot be told.
        if (new_matches == 1 && !any_undecided)
            return found->port.name;
        return std::nullopt;
    }
    for (const PortSighting& sighting : ports) {
        if (sighting.port.name != board.name)
            continue;
        // The name is all we knew of the board, so the name decides.
        if (undecided(sighting))
            return std::nullopt;
        return sighting.port.name;
    }
    return std::nullopt;
}
