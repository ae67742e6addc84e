// SPDX-License-Identifier: MIT
#pragma once
// A real, small tmpfs that fills up, mounted on a fresh folder in a mount namespace of the
// calling thread's own (threads it starts later share it), so nothing stays mounted on the
// machine whatever happens to the test. Needs root (CI runs as root); refused() says why not.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TempDir.h"

namespace beamlink::testing {

class SmallTmpfs {
public:
    explicit SmallTmpfs(std::size_t bytes) {
        if (::unshare(CLONE_NEWNS) != 0) {
            refused_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
            return;
        }
        // Nothing mounted here reaches the machine's namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refused_ = std::string("making / private: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("beamlink-test", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0) {
            refused_ = std::string("mount tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallTmpfs() {
        if (mounted_) {
            ::umount2(folder_.path().c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Empty when mounted.
    const std::string& refused() const { return refused_; }
    std::string file(const std::string& name) const { return folder_.file(name); }

private:
    TempDir folder_;
    std::string refused_;
    bool mounted_ = false;
};

}  // namespace beamlink::testing
