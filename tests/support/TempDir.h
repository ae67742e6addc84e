// SPDX-License-Identifier: MIT
#pragma once
// A fresh directory under /tmp for one test, removed with everything in it at the end.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace beamlink::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp swaps the trailing six X's in place for a unique suffix and creates the
        // directory, so it writes through pattern.data() and pattern then holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "beamlink-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            // Creation failure throws, so path_ is never left empty for a test to write into.
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing; a directory already removed
        // is simply ignored.
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Only joins the name to the directory; nothing is created on disk.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A file that could not be opened also leaves the stream failed, so that case throws here too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Changes the current directory for one scope.
class ScopedChdir {
public:
    // from_ is taken before the change, so the destructor can go back; if the change throws, the
    // constructor fails and the current directory stays as it was.
    explicit ScopedChdir(const std::filesystem::path& to) : from_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedChdir() {
        std::error_code ignored;
        // A failed return is ignored so the destructor never throws.
        std::filesystem::current_path(from_, ignored);
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::filesystem::path from_;
};

}  // namespace beamlink::testing
