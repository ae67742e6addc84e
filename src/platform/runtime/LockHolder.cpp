// SPDX-License-Identifier: MIT
#include "LockHolder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace beamlink {

namespace {

// /proc/PID/comm without its line end, or empty.
std::string commandOf(const std::string& pid) {
    // A process that has exited, or a missing /proc, makes the stream fail, and the name stays
    // empty.
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

std::string lockHolders(const std::string& path) {
    struct stat st {};
    // stat follows links, so the device and inode compared below are those of the file the path
    // names.
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    std::ifstream locks("/proc/locks");
    std::string holders;
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"; a waiter's line has "->".
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, id;
        fields >> number >> kind;
        // A waiter's line has "->" as its second field; skipping it means only processes that hold
        // the lock are listed.
        if (kind == "->") {
            continue;
        }
        fields >> mode >> access >> pid >> id;
        const auto first = id.find(':');
        const auto second = id.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        // In the id field the device's major and minor numbers are hexadecimal and the inode is
        // decimal; a field with fewer than two colons is skipped.
        const unsigned long major = std::strtoul(id.substr(0, first).c_str(), nullptr, 16);
        const unsigned long minor =
            std::strtoul(id.substr(first + 1, second - first - 1).c_str(), nullptr, 16);
        const unsigned long inode = std::strtoul(id.substr(second + 1).c_str(), nullptr, 10);
        // Matching on device and inode finds the lock whichever path was used to take it.
        if (major != ::major(st.st_dev) || minor != ::minor(st.st_dev) || inode != st.st_ino) {
            continue;
        }
        const std::string name = commandOf(pid);
        if (!holders.empty()) {
            holders += ", ";
        }
        holders += (name.empty() ? std::string("a program") : name) + " (pid " + pid + ")";
    }
    return holders;
}

}  // namespace beamlink
