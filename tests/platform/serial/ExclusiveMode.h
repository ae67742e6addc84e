// SPDX-License-Identifier: MIT
#pragma once
// Reads whether a tty was left in exclusive mode (TIOCEXCL), which belongs to the tty and so
// outlives the descriptor that set it.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace beamlink::test {

// Whether the tty was left in exclusive mode: a second opening is refused (EBUSY), or, for
// root whom TIOCEXCL lets through, the flag reads set.
inline bool leftExclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY;
    }
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) < 0) {
        exclusive = -1;  // unknown: count it as left set
    }
    ::close(fd);
    return exclusive != 0;
}

}  // namespace beamlink::test
