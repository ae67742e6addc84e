// SPDX-License-Identifier: MIT
#pragma once
// Reading a small file a user keeps (a settings or a registry file) without ever blocking: a
// FIFO, a device or a directory put in its place is refused before anything is read.

#include <cstddef>
#include <string>

namespace beamlink {

struct SmallFile {
    enum class Status { read, missing, refused };
    Status status = Status::missing;
    std::string text;
    std::string why;  // for refused: what is wrong, as a short phrase
};

// Opens non-blocking, checks that it is a regular file of at most `maxBytes`, then reads it.
SmallFile readSmallFile(const std::string& path, std::size_t maxBytes);

// $XDG_CONFIG_HOME, or ~/.config when that is unset or not absolute; empty without either.
std::string userConfigFolder();

}  // namespace beamlink
