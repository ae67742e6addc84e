// SPDX-License-Identifier: MIT
#include "SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "UniqueFd.h"

namespace beamlink {

SmallFile readSmallFile(const std::string& path, std::size_t maxBytes) {
    SmallFile file;
    // Non-blocking open keeps a FIFO from stalling here while waiting for a writer; reads from a
    // regular file are not affected.
    const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        // A file that does not exist stays `missing` with no reason; any other open failure is
        // `refused` with the errno text.
        if (errno != ENOENT) {
            file.status = SmallFile::Status::refused;
            file.why = std::strerror(errno);
        }
        return file;
    }
    // Each check below leaves the result refused; only a full read within the limit sets `read`.
    file.status = SmallFile::Status::refused;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        file.why = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        file.why = "a directory";
    } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
        file.why = "a device, not a file";
    } else if (!S_ISREG(info.st_mode)) {
        file.why = "not a regular file";
    } else if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        // For example, maxBytes 65536 gives "larger than 64 KiB"; the division rounds down.
        file.why = "larger than " + std::to_string(maxBytes / 1024) + " KiB";
    } else {
        char buffer[4096];
        ssize_t n = 0;
        // The size is checked again as it grows: the file may be written meanwhile.
        while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 && file.text.size() <= maxBytes) {
            file.text.append(buffer, static_cast<std::size_t>(n));
        }
        if (n < 0) {
            file.why = std::strerror(errno);
        } else if (file.text.size() > maxBytes) {
            file.why = "larger than " + std::to_string(maxBytes / 1024) + " KiB";
        } else {
            file.status = SmallFile::Status::read;
        }
    }
    // A refused result never carries partly read text.
    if (file.status != SmallFile::Status::read) {
        file.text.clear();
    }
    return file;
}

std::string userConfigFolder() {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && config[0] == '/') {
        return config;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config";
    }
    return {};
}

}  // namespace beamlink
