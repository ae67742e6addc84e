// SPDX-License-Identifier: MIT
#include "ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace beamlink::posix {
namespace {

// The undo runs when the scope ends normally or by an exception, and dismiss() stops it, so runs
// goes to 1, then 2, and stays 2.
TEST(ScopeExitTest, RunsOnEveryWayOutUnlessDismissed) {
    int runs = 0;
    {
        ScopeExit undo([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);

    EXPECT_THROW(
        {
            ScopeExit undo([&] { ++runs; });
            throw std::runtime_error("step failed");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 2);

    {
        ScopeExit undo([&] { ++runs; });
        undo.dismiss();
    }
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace beamlink::posix
