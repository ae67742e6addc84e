// SPDX-License-Identifier: MIT
#pragma once
// An eventfd that one thread signals to end another thread's poll(): watch fd() for POLLIN.
// The signal stays set until drained, so a poll() that starts after it returns at once too.

#include "UniqueFd.h"

namespace beamlink::posix {

class WakeUp {
public:
    // Throws std::system_error when no eventfd can be had.
    WakeUp();

    int fd() const { return fd_.get(); }
    // Any thread; never blocks.
    void signal() noexcept;
    // Clears the signal; true when it was set.
    bool drain() noexcept;

private:
    UniqueFd fd_;
};

}  // namespace beamlink::posix
