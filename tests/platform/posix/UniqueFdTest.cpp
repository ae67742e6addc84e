// SPDX-License-Identifier: MIT
#include "UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace beamlink::posix {
namespace {

// F_GETFD fails on a descriptor that is not open, so a negative result means closed.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

int freshFd() {
    // /dev/null opens on any POSIX system, giving a real descriptor to own.
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFdTest, ClosesWhatItOwnsAndNothingItGaveAway) {
    int closedByScope = freshFd();
    { UniqueFd fd(closedByScope); }
    EXPECT_FALSE(isOpen(closedByScope));

    int released = -1;
    {
        UniqueFd fd(freshFd());
        // release() hands the number back without closing it, so the destructor at the end of this
        // block must leave it open; the test closes it itself.
        released = fd.release();
        EXPECT_FALSE(fd.valid());
    }
    EXPECT_TRUE(isOpen(released));
    ::close(released);
}

TEST(UniqueFdTest, MoveAndResetCloseExactlyOnce) {
    int first = freshFd();
    UniqueFd a(first);
    UniqueFd b(std::move(a));
    // Moving leaves the source empty, so only b may close the descriptor.
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), first);
    EXPECT_TRUE(isOpen(first));

    int second = freshFd();
    // reset() closes the old descriptor and takes the new one.
    b.reset(second);
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));

    UniqueFd c(freshFd());
    int third = c.get();
    c = std::move(b);  // the target's own descriptor goes, the moved one stays
    EXPECT_FALSE(isOpen(third));
    EXPECT_TRUE(isOpen(second));
    c.reset();
    EXPECT_FALSE(isOpen(second));
}

}  // namespace
}  // namespace beamlink::posix
