// Library, no widget: port_holders, read from /proc (Linux).

#include "serial_link/port_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

// Finds who has a port open by walking /proc. port_holders turns the port into a device number,
// then has opens_device look for that number among each other process's descriptors. Comparing
// numbers, not paths, also matches a holder that opened the device under another name. Whatever
// cannot be read is skipped, so an empty result does not prove the port free.
bool opens_device(const std::string& fd_dir, dev_t device)
{
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds)
        // Another user's process: not ours to see.
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        // stat follows the descriptor's link to the open file; one closed since readdir fails here
        // and is passed over.
        if (::stat((fd_dir + "/" + entry->d_name).c_str(), &info) == 0 && S_ISCHR(info.st_mode)
            && info.st_rdev == device) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

}  // namespace

std::vector<PortHolder> port_holders(const std::string& port)
{
    std::vector<PortHolder> holders;
    struct stat target {};
    if (::stat(port.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
        return holders;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return holders;
    const long self = ::getpid();
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only wholly numeric entries are processes: "self" or "meminfo" stops strtol at a letter.
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        if (!opens_device(dir + "/fd", target.st_rdev))
            continue;
        std::string name;
        std::ifstream comm(dir + "/comm");
        // If the process has just ended, the name stays empty but the pid is still reported.
        std::getline(comm, name);
        holders.push_back(PortHolder{name, pid});
    }
    ::closedir(processes);
    std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return holders;
}
