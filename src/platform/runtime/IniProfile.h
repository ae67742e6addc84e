// SPDX-License-Identifier: MIT
#pragma once
// An INI file edited like a profile-string service would, then written back whole.

#include <chrono>
#include <cstddef>
#include <string>

#include "FileUpdate.h"
#include "IniText.h"

namespace beamlink {

class IniProfile {
public:
    // A settings file is small; anything bigger is not one to edit.
    static constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;
    // How long to wait for another process that is storing into the same file.
    static constexpr std::chrono::milliseconds kLockWait{2000};

    // Locks the file for this object's lifetime and reads it if it exists (see FileUpdate).
    // Throws std::system_error for a file that is not a regular one or a link to one, a file
    // over kMaxFileSize, one that cannot be read, or a lock not had within kLockWait.
    explicit IniProfile(const std::string& path);

    // See IniText::WriteString.
    void WriteString(const std::string& section, const std::string& key, const std::string& value) {
        text_.WriteString(section, key, value);
    }
    const std::string& text() const { return text_.text(); }

    // Temporary file in the same directory, fsync, rename, fsync of the directory. Throws
    // std::system_error, also for a file whose mode bits do not let the caller write it; the
    // previous file then stays as it was.
    void Commit();

private:
    FileUpdate file_;
    IniText text_;
};

}  // namespace beamlink
