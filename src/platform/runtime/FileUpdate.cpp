// SPDX-License-Identifier: MIT
#include "FileUpdate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "AtomicFile.h"
#include "UniqueFd.h"

namespace beamlink {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string readLink(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            fail(errno, "readlink " + path);
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

struct Target {
    std::string path;
    std::optional<struct stat> st;  // none: no such file yet

    bool sameAs(const Target& other) const {
        return path == other.path && st.has_value() == other.st.has_value() &&
               (!st || (st->st_dev == other.st->st_dev && st->st_ino == other.st->st_ino));
    }
};

// Follows links one at a time, never opening anything, so a link to a missing file still names
// where that file is to be made.
Target resolve(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return {current, std::nullopt};
            }
            fail(errno, "lstat " + current);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
                fail(ENODEV, current + " is a device, not a file");
            }
            if (!S_ISREG(st.st_mode)) {
                fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, current + " is no regular file");
            }
            return {current, st};
        }
        std::string next = readLink(current);
        current = next.starts_with('/') ? next : directoryOf(current) + "/" + next;
    }
    fail(ELOOP, path);
}

enum class Lock { Held, Unsupported, TimedOut };

// Waits for an exclusive lock until the deadline. A file system that cannot lock (some network
// file systems refuse flock on a file open for reading) stores as before, without one.
Lock lockBy(int fd, Clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return Lock::Held;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return Lock::Unsupported;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return Lock::TimedOut;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
}

// The mode bits decide, for root too (who may write anything): a file nobody may write to is
// meant to stay as it is.
bool writableByCaller(const std::string& path, const struct stat& st) {
    if (::geteuid() == 0) {
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    }
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

FileUpdate::FileUpdate(const std::string& path, std::chrono::milliseconds lockWait) {
    const auto deadline = Clock::now() + lockWait;
    for (;;) {
        Target target = resolve(path);
        // Non-blocking, so that a FIFO put there after the check cannot hang the open.
        posix::UniqueFd fd(
            target.st
                ? ::open(target.path.c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC)
                : ::open(directoryOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            fail(errno, "open " + target.path);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            fail(errno, "fstat " + target.path);
        }
        const bool openedTheTarget =
            !target.st || (st.st_dev == target.st->st_dev && st.st_ino == target.st->st_ino);
        if (openedTheTarget) {
            if (lockBy(fd.get(), deadline) == Lock::TimedOut) {
                fail(EWOULDBLOCK, "lock " + target.path);
            }
            // The holder before us may have renamed a new file into place, or made the file:
            // then this lock is on something nobody reads any more, and the one to take is the
            // new file's.
            if (resolve(path).sameAs(target)) {
                target_ = std::move(target.path);
                exists_ = target.st.has_value();
                locked_ = fd.release();
                return;
            }
        }
        if (Clock::now() >= deadline) {
            fail(EWOULDBLOCK, "lock " + target.path);
        }
    }
}

FileUpdate::~FileUpdate() {
    if (locked_ >= 0) {
        ::close(locked_);
    }
}

std::string FileUpdate::read(std::size_t maxBytes) const {
    if (!exists_) {
        return {};
    }
    struct stat st {};
    if (::fstat(locked_, &st) != 0) {
        fail(errno, "fstat " + target_);
    }
    if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        fail(EFBIG, target_);
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::pread(locked_, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n == 0) {
            return text;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "read " + target_);
        }
        // It may have grown since fstat() by something that does not lock.
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            fail(EFBIG, target_);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

void FileUpdate::replace(const std::string& contents) {
    std::optional<mode_t> mode;
    if (exists_) {
        struct stat st {};
        if (::fstat(locked_, &st) != 0) {
            fail(errno, "fstat " + target_);
        }
        if (!writableByCaller(target_, st)) {
            fail(EACCES, target_);
        }
        mode = st.st_mode & 07777;
    }
    const int fresh = replaceFile(target_, contents, mode);
    ::close(std::exchange(locked_, fresh));
    exists_ = true;
}

}  // namespace beamlink
