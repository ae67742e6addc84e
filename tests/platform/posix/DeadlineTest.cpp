// SPDX-License-Identifier: MIT
#include "Deadline.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace beamlink::posix {
namespace {

using namespace std::chrono_literals;

struct LeftCase {
    Clock::duration fromNow;
    int atLeast;
    int atMost;
};

// Rounded up: a wait that ends before its deadline would spin on a zero timeout.
TEST(DeadlineTest, MillisecondsLeftRoundUpNeverNegativeAndCapped) {
    const LeftCase cases[] = {
        {-5s, 0, 0},
        {0ns, 0, 0},
        {1ns, 0, 1},  // 0 only when the nanosecond had passed before the call
        {250ms, 249, 250},
        {1500us, 1, 2},
        {Clock::duration::max() / 2, kMaxPollMs, kMaxPollMs},
    };
    for (const auto& c : cases) {
        const int left = millisecondsUntil(Clock::now() + c.fromNow);
        EXPECT_GE(left, c.atLeast) << c.fromNow.count();
        EXPECT_LE(left, c.atMost) << c.fromNow.count();
    }
}

TEST(DeadlineTest, PollWithItsTimeoutEndsAtTheDeadlineNotBefore) {
    const Deadline deadline(30ms);
    EXPECT_FALSE(deadline.passed());
    while (!deadline.passed()) {
        ::poll(nullptr, 0, deadline.pollMs());
    }
    EXPECT_GE(Clock::now(), deadline.when());
    EXPECT_EQ(deadline.pollMs(), 0);
    EXPECT_TRUE(Deadline::at(Clock::now() - 1ms).passed());
}

}  // namespace
}  // namespace beamlink::posix
