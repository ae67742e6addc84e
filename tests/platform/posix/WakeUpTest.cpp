// SPDX-License-Identifier: MIT
#include "WakeUp.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace beamlink::posix {
namespace {

using namespace std::chrono_literals;

int waitMs(const WakeUp& wake, int timeout) {
    pollfd p{wake.fd(), POLLIN, 0};
    return ::poll(&p, 1, timeout);
}

TEST(WakeUpTest, EndsAPollFromAnotherThread) {
    WakeUp wake;
    auto start = std::chrono::steady_clock::now();
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        wake.signal();
    });
    EXPECT_EQ(waitMs(wake, 10000), 1);
    signaller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A signal given before the wait starts is not lost, and draining ends it.
TEST(WakeUpTest, StaysSetUntilDrained) {
    WakeUp wake;
    EXPECT_FALSE(wake.drain());
    wake.signal();
    wake.signal();
    EXPECT_EQ(waitMs(wake, 0), 1);
    EXPECT_EQ(waitMs(wake, 0), 1);
    EXPECT_TRUE(wake.drain());
    EXPECT_EQ(waitMs(wake, 0), 0);
}

}  // namespace
}  // namespace beamlink::posix
