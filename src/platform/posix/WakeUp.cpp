// SPDX-License-Identifier: MIT
#include "WakeUp.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace beamlink::posix {

WakeUp::WakeUp() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

void WakeUp::signal() noexcept {
    std::uint64_t one = 1;
    // Only a counter at its maximum refuses, and that is still a set signal.
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

bool WakeUp::drain() noexcept {
    std::uint64_t count = 0;
    return ::read(fd_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace beamlink::posix
