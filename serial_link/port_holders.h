#pragma once
// Library, no widget: which other processes have a device open, as far as
// /proc lets us see (those of the same user; every one for root). Standard
// C++ only; elsewhere than on Linux it sees none.

#include <string>
#include <vector>

struct PortHolder {
    // The program's name as the system has it (/proc/<pid>/comm).
    std::string name;
    long pid = 0;
};

// The processes other than this one with a file open on the device `port`
// names (symbolic links followed), in the order of their pids.
std::vector<PortHolder> port_holders(const std::string& port);
