// SPDX-License-Identifier: MIT
#pragma once
// One read-modify-write of a small regular file, exclusive against other processes doing the
// same: the file is locked (flock) from before it is read until the update is dropped.

#include <chrono>
#include <cstddef>
#include <string>

namespace beamlink {

class FileUpdate {
public:
    // Follows symbolic links to the file they name and locks it, or its folder while it does not
    // exist yet. Throws std::system_error for anything but a regular or a missing file, and when
    // the lock cannot be had within `lockWait`.
    FileUpdate(const std::string& path, std::chrono::milliseconds lockWait);
    ~FileUpdate();
    FileUpdate(const FileUpdate&) = delete;
    FileUpdate& operator=(const FileUpdate&) = delete;

    // The whole file, empty for a missing one. Throws std::system_error (EFBIG) when the file
    // holds more than `maxBytes`, without reading more than that.
    std::string read(std::size_t maxBytes) const;

    // Replaces the contents all or nothing (see replaceFile), keeping the file's permissions.
    // Throws std::system_error, EACCES for a file its mode bits do not let the caller write.
    void replace(const std::string& contents);

private:
    std::string target_;  // the file itself, links resolved
    int locked_ = -1;     // the file, or its folder while the file does not exist
    bool exists_ = false;
};

}  // namespace beamlink
