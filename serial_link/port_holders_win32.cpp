// Library, no widget: port_holders on Windows, which does not say who holds a
// COM port; the busy box then names no one.

#include "serial_link/port_holders.h"

std::vector<PortHolder> port_holders(const std::string&)
{
    return {};
}
