// SPDX-License-Identifier: MIT
#include "UniqueFd.h"

#include <unistd.h>

namespace beamlink::posix {

void UniqueFd::reset(int fd) noexcept {
    // Resetting to the descriptor already held keeps it open rather than closing it.
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

}  // namespace beamlink::posix
