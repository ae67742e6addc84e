// SPDX-License-Identifier: MIT
#pragma once
// Reads the web port's token from a file that only its owner may read or write (systemd hands
// one over as $CREDENTIALS_DIRECTORY/web-token). The token is the file's first line without
// surrounding whitespace; it goes into a cookie, so it is limited to the characters a cookie
// value may hold, and it must be long enough not to be guessed within the rate limit.

#include <cstddef>
#include <string>
#include <variant>

namespace beamlink::web {

inline constexpr std::size_t kMinTokenLength = 16;
// The page's login body must hold it.
inline constexpr std::size_t kMaxTokenLength = 256;
inline constexpr std::size_t kMaxTokenFileSize = 4096;

struct TokenFileError {
    std::string reason;  // the step, the reason and the remedy, for the operator
};

std::variant<std::string, TokenFileError> readTokenFile(const std::string& path);

// True for a token of usable length and characters.
bool usableToken(const std::string& token);

}  // namespace beamlink::web
