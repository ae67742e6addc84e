// SPDX-License-Identifier: MIT
#include "TtyReturn.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "Deadline.h"

namespace beamlink {

namespace {

// Climbing ends because "/" and "." map to themselves: "/dev/serial/by-id/x" gives
// "/dev/serial/by-id", "/dev" gives "/", and a name with no slash gives ".".
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An empty result means realpath failed, for example on a dangling link, so byIdNameOf never
// matches a link whose target is gone.
std::string realPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

bool returnsUnderItsName(const std::string& path) {
    // rfind at position 0 is a prefix test: "/dev/pts/3" gives false, "/dev/ttyUSB0" gives true.
    return path.rfind("/dev/pts/", 0) != 0;
}

void TtyReturnWatch::watchNearestDirectory() {
    // Any earlier descriptor, with the watches on it, is replaced here.
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) {
        return;  // the retries alone then
    }
    // IN_ATTRIB catches udev setting owner and mode after the node appeared, and the SELF events
    // fire when the watched directory itself is removed or moved.
    constexpr std::uint32_t kEvents =
        IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    // If the port is "/dev/serial/by-id/x" and by-id is gone, adding a watch fails with ENOENT, so
    // the loop tries "/dev/serial" and then "/dev".
    for (std::string dir = parentOf(path_);; dir = parentOf(dir)) {
        if (::inotify_add_watch(inotify_.get(), dir.c_str(), kEvents) >= 0) {
            return;
        }
        // Any other error, or running out of parents, drops inotify altogether, and wait then
        // depends on the backoff deadline alone.
        if (errno != ENOENT || dir == "/" || dir == ".") {
            inotify_.reset();
            return;
        }
    }
}

bool TtyReturnWatch::wait(posix::WakeUp& wake, const std::atomic<bool>& cancelled) {
    if (!inotify_.valid()) {
        watchNearestDirectory();
    }
    // The deadline is taken once per wait, so drained wake-ups and EINTR keep the same retry
    // moment instead of restarting it, and each call advances the backoff by one step.
    const posix::Deadline retry(backoff_.next());
    for (;;) {
        if (cancelled) {
            return false;
        }
        std::array<pollfd, 2> fds = {{{wake.fd(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}}};
        // Without a watch, the second entry is built but left outside the poll.
        const nfds_t count = inotify_.valid() ? 2 : 1;
        const int ready = ::poll(fds.data(), count, retry.pollMs());
        // A poll failure other than EINTR is treated like a due retry; EINTR loops and polls again
        // for the time that is left.
        if (ready < 0 && errno != EINTR) {
            return !cancelled;
        }
        if (ready == 0) {
            return !cancelled;  // the retry is due
        }
        if (fds[0].revents != 0) {
            wake.drain();  // a cancel, or a late wake-up of the line's CTS watch
            continue;
        }
        // The events are never read, and dropping the descriptor discards them, so they cannot end
        // the next poll at once.
        if (count == 2 && fds[1].revents != 0) {
            // Something changed: try now. The watch is set up again for the next wait, since
            // the directory it names may have changed (by-id made again, say).
            inotify_.reset();
            return !cancelled;
        }
    }
}

void TtyReturnWatch::reset() {
    inotify_.reset();
    backoff_.reset();
}

std::string byIdNameOf(const std::string& path, const std::string& byIdDir) {
    const std::string device = realPathOf(path);
    if (device.empty()) {
        return {};
    }
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(byIdDir.c_str()));
    if (!dir) {
        return {};
    }
    // The first entry that readdir yields and that resolves to the same node wins; the dot entries
    // are skipped because they name directories.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string link = byIdDir + "/" + name;
        if (realPathOf(link) == device) {
            return link;
        }
    }
    return {};
}

}  // namespace beamlink
