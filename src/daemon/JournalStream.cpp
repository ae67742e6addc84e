// SPDX-License-Identifier: MIT
#include "JournalStream.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace beamlink::daemon {

// Both numbers are read with from_chars as plain decimal, with no sign or blanks allowed, then
// compared with fstat's device and inode of fd.
bool isJournalStream(int fd, const char* journalStream) {
    if (journalStream == nullptr) {
        return false;
    }
    const char* end = journalStream + std::strlen(journalStream);
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    auto [colon, deviceError] = std::from_chars(journalStream, end, device);
    // The device number must be followed directly by ':'.
    if (deviceError != std::errc() || colon == end || *colon != ':') {
        return false;
    }
    auto [stop, inodeError] = std::from_chars(colon + 1, end, inode);
    // The inode must be non-empty and reach the end of the string, so trailing text such as "5:7x"
    // is refused.
    if (inodeError != std::errc() || stop != end || colon + 1 == end) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    return static_cast<std::uintmax_t>(status.st_dev) == device &&
           static_cast<std::uintmax_t>(status.st_ino) == inode;
}

void writeAll(int fd, std::string_view text) {
    // Starts by sending as to a socket. On ENOTSOCK it switches to write() for the rest of the
    // text.
    bool socket = true;
    while (!text.empty()) {
        ssize_t written = socket ? ::send(fd, text.data(), text.size(), MSG_NOSIGNAL)
                                 : ::write(fd, text.data(), text.size());
        if (written < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes or any other error drops whatever text is left.
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace beamlink::daemon
