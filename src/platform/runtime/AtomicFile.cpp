// SPDX-License-Identifier: MIT
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace beamlink {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Owns the temporary file until it has been renamed into place.
class TempFile {
public:
    TempFile(const std::string& directory, const std::string& base, mode_t mode) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = directory + "/." + base + ".tmp-" + std::to_string(::getpid()) +
                                    "-" + std::to_string(counter.fetch_add(1));
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                return;
            }
            if (errno != EEXIST) {
                fail(errno, "create " + candidate);
            }
        }
        fail(EEXIST, "create a temporary file in " + directory);
    }
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // After the rename: the file is no longer temporary and its descriptor is the caller's.
    int release() {
        renamed_ = true;
        return std::exchange(fd_, -1);
    }

private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

void writeAll(int fd, const std::string& contents, const std::string& what) {
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "write " + what);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Makes the rename itself survive a crash. Best effort: by now the new contents are in place,
// so a failure here must not report the store as failed.
void syncDirectory(const std::string& directory) noexcept {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

int replaceFile(const std::string& target, const std::string& contents,
                std::optional<mode_t> mode) {
    const auto slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    TempFile temp(directory, base, mode.value_or(0666));
    // The umask applies at creation; a replaced file keeps its permissions exactly.
    if (mode && ::fchmod(temp.fd(), *mode) != 0) {
        fail(errno, "chmod " + temp.path());
    }
    writeAll(temp.fd(), contents, temp.path());
    if (::fsync(temp.fd()) != 0) {
        fail(errno, "fsync " + temp.path());
    }
    // Nobody else knows the file yet, so the lock is free; a file system that cannot lock
    // leaves the file unlocked, as it left the old one.
    ::flock(temp.fd(), LOCK_EX | LOCK_NB);
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        fail(errno, "rename " + temp.path() + " to " + target);
    }
    const int fd = temp.release();
    syncDirectory(directory);
    return fd;
}

}  // namespace beamlink
