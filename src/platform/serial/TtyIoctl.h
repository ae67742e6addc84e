// SPDX-License-Identifier: MIT
#pragma once
// How the tty backend issues its ioctl requests. By default the system call; a test stands in
// for a driver with modem lines here, which no pseudo-terminal has. Same contract as ioctl(2):
// the request's result, or -1 with errno set.

#include <cerrno>
#include <functional>

namespace beamlink {

using TtyIoctl = std::function<int(int fd, unsigned long request, void* arg)>;

// The system call itself.
int systemIoctl(int fd, unsigned long request, void* arg);

// A request failed because the device is gone (hang-up, unplugged): there is nothing left to
// watch or read, and nothing to fall back to.
inline bool deviceVanished(int error) {
    return error == EIO || error == ENODEV || error == ENXIO;
}

}  // namespace beamlink
