// SPDX-License-Identifier: MIT
#include "TokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "UniqueFd.h"

namespace beamlink::web {
namespace {

// RFC 6265 cookie-octet: visible ASCII without '"', ',', ';' and '\'.
bool cookieOctet(char c) {
    // The cast to unsigned char makes bytes from 0x80 up fail the upper bound, so non-ASCII is
    // refused; space and control characters fail the lower bound.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
}

// Only permission and special bits are shown; a file mode of 0100644 is written "0644".
std::string octal(mode_t mode) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

// Each message names the file first so the operator sees which path failed.
TokenFileError failure(const std::string& path, const std::string& reason) {
    return {"web token file " + path + ": " + reason};
}

}  // namespace

// The length must lie in kMinTokenLength..kMaxTokenLength and every byte must be a cookie octet.
bool usableToken(const std::string& token) {
    return token.size() >= kMinTokenLength && token.size() <= kMaxTokenLength &&
           std::all_of(token.begin(), token.end(), cookieOctet);
}

std::variant<std::string, TokenFileError> readTokenFile(const std::string& path) {
    // O_NONBLOCK: a FIFO in its place must not hang the start.
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        return failure(path, std::string("cannot open it: ") + std::strerror(errno));
    }
    // fstat on the open descriptor checks the same file that is then read, not whatever the path
    // names later.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return failure(path, std::string("cannot stat it: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(path, "not a regular file");
    }
    // Any group or other bit refuses the file, even execute alone; 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return failure(path, "group or others may access it (mode " + octal(info.st_mode) +
                                 "); make it readable by its owner only: chmod 600 " + path);
    }
    // st_size is a first bound; the read loop below bounds what actually arrives, since the file
    // can change after fstat.
    if (info.st_size > static_cast<off_t>(kMaxTokenFileSize)) {
        return failure(path, "larger than " + std::to_string(kMaxTokenFileSize) + " bytes");
    }
    std::string content;
    std::array<char, 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failure(path, std::string("cannot read it: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
        if (content.size() > kMaxTokenFileSize) {
            return failure(path, "larger than " + std::to_string(kMaxTokenFileSize) + " bytes");
        }
    }
    // Only the first line counts: content "abc \r\nxyz" gives "abc" after trimming, and a file
    // without a line end is taken whole.
    const std::size_t lineEnd = content.find_first_of("\r\n");
    std::string token = content.substr(0, lineEnd);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!token.empty() && blank(token.back())) {
        token.pop_back();
    }
    token.erase(token.begin(), std::find_if_not(token.begin(), token.end(), blank));
    // Emptiness and length are checked before usableToken so each case gets its own message; when
    // usableToken fails here, only the characters can be at fault.
    if (token.empty()) {
        return failure(path, "empty; put a token of at least " + std::to_string(kMinTokenLength) +
                                 " characters in it, e.g. from: head -c 24 /dev/urandom | base64");
    }
    if (token.size() < kMinTokenLength) {
        return failure(path, "the token is shorter than " + std::to_string(kMinTokenLength) +
                                 " characters; make a longer one, e.g. from: head -c 24 "
                                 "/dev/urandom | base64");
    }
    if (token.size() > kMaxTokenLength) {
        return failure(
            path, "the token is longer than " + std::to_string(kMaxTokenLength) + " characters");
    }
    if (!usableToken(token)) {
        return failure(path,
                       "the token holds spaces, quotes, commas, semicolons, backslashes or "
                       "non-ASCII characters; use letters, digits and + / = - _ . ~");
    }
    return token;
}

}  // namespace beamlink::web
