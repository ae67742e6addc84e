// SPDX-License-Identifier: MIT
#include "PortRegistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "TempDir.h"

namespace beamlink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeText;

// Only '\n' is counted, so a warning without a final newline would count as zero lines.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(PortRegistry, ReadsOneNameALineSkippingCommentsAndBlankLines) {
    TempDir dir;
    // The file mixes a full-line comment, a trailing comment with a CRLF ending, a blank line,
    // surrounding tabs and spaces, and a last line with no newline; only the four bare names
    // survive.
    writeText(dir.file("ports"),
              "# beam units on this station\n"
              "rfc2217://127.0.0.1:7000   # ser2net\r\n"
              "\n"
              "   ttyUSB0\t\n"
              "/dev/serial/by-id/usb-FTDI-if00\n"
              "COM3");  // no final line end
    std::ostringstream warnings;
    EXPECT_EQ(readRegisteredPorts(dir.file("ports"), warnings),
              (std::vector<std::string>{"rfc2217://127.0.0.1:7000", "ttyUSB0",
                                        "/dev/serial/by-id/usb-FTDI-if00", "COM3"}));
    EXPECT_EQ(warnings.str(), "");
}

// Each malformed line costs one line on the warnings, naming the file and the line, and the
// lines around it still count.
TEST(PortRegistry, SkipsEachMalformedLineWithOneWarning) {
    // The malformed lines are two names on one line, an rfc2217 name without a port, port 99999, a
    // control byte, a by-id-style prefix with nothing after it, and a 300-character name.
    const std::string tooLong(300, 'x');
    for (const std::string& line : {std::string("two names"), std::string("rfc2217://nohost"),
                                    std::string("rfc2217://h:99999"), std::string("tty\x01USB"),
                                    std::string("/dev/serial/"), tooLong}) {
        SCOPED_TRACE(line);
        TempDir dir;
        // The bad line is always the second line, so its warning must carry the file's path
        // followed by ":2:".
        writeText(dir.file("ports"), std::string("ttyUSB0\n") + line + "\nttyACM0\n");
        std::ostringstream warnings;
        EXPECT_EQ(readRegisteredPorts(dir.file("ports"), warnings),
                  (std::vector<std::string>{"ttyUSB0", "ttyACM0"}));
        EXPECT_EQ(lineCount(warnings.str()), 1u);
        EXPECT_NE(warnings.str().find(dir.file("ports") + ":2:"), std::string::npos)
            << warnings.str();
    }
}

// A missing file, a directory, a FIFO (which a blocking read would hang on) and a file nobody may
// read add nothing and say nothing.
TEST(PortRegistry, FilesThatCannotBeReadAddNothing) {
    TempDir dir;
    fs::create_directory(dir.file("dir"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A 128 KiB file also yields no names and no warning.
    writeText(dir.file("huge"), std::string(128 * 1024, 'x'));
    for (const char* name : {"missing", "dir", "fifo", "huge"}) {
        SCOPED_TRACE(name);
        std::ostringstream warnings;
        EXPECT_TRUE(readRegisteredPorts(dir.file(name), warnings).empty());
        EXPECT_EQ(warnings.str(), "");
    }
}

TEST(PortRegistry, ByIdNamesAreListedAsFullPathsWithoutOpeningThem) {
    TempDir dir;
    fs::create_directory(dir.file("by-id"));
    // Links to nothing still show: listing never looks behind the name.
    fs::create_symlink("../../ttyUSB7", dir.file("by-id/usb-Prolific-if00-port0"));
    fs::create_symlink("/nonexistent", dir.file("by-id/usb-FTDI_FT232R-if00-port0"));
    auto ports = listByIdPorts(dir.file("by-id"));
    // Directory order is not fixed, so the result is sorted before comparing.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::string>{dir.file("by-id/usb-FTDI_FT232R-if00-port0"),
                                               dir.file("by-id/usb-Prolific-if00-port0")}));
    EXPECT_TRUE(listByIdPorts(dir.file("no-such-dir")).empty());
}

// Every source in one list, each name once, sorted as text without regard to case.
TEST(PortRegistry, AllSourcesMergeSortedWithoutDuplicates) {
    TempDir dir;
    fs::create_directory(dir.file("by-id"));
    fs::create_symlink("x", dir.file("by-id/usb-a"));
    writeText(dir.file("user"), "com10\nrfc2217://127.0.0.1:7000\n");
    writeText(dir.file("system"), "COM2\nrfc2217://127.0.0.1:7000\n");
    PortSources sources;
    sources.sysClassTty = dir.file("no-sysfs");
    sources.byIdDir = dir.file("by-id");
    // The missing file between the two readable ones adds nothing and does not stop the file after
    // it.
    sources.registryFiles = {dir.file("user"), dir.file("missing"), dir.file("system")};
    std::ostringstream warnings;
    // The extra names are merged too: the empty name is dropped, "COM2" matches the system file's
    // entry, and the rfc2217 name from both files appears once; "com10" sorts before "COM2"
    // because case is ignored.
    EXPECT_EQ(listAllPorts(sources, {"COM2", "", "/dev/pts/9"}, warnings),
              (std::vector<std::string>{"/dev/pts/9", dir.file("by-id/usb-a"), "com10", "COM2",
                                        "rfc2217://127.0.0.1:7000"}));
}

class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the guard; string literals
    // do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        // A null value unsets the variable; the destructor puts back the old value or unsets it
        // when there was none.
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PortRegistry, UserFileFollowsXdgConfigHomeThenHome) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
        ScopedEnv home("HOME", "/home/op");
        EXPECT_EQ(PortSources::defaultRegistryFiles(),
                  (std::vector<std::string>{"/cfg/beamlink/ports", "/etc/beamlink/ports"}));
    }
    // An unset, empty or relative XDG_CONFIG_HOME is ignored in favour of HOME/.config; in every
    // case the system file under /etc comes second.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
        ScopedEnv x("XDG_CONFIG_HOME", xdg);
        ScopedEnv home("HOME", "/home/op");
        EXPECT_EQ(
            PortSources::defaultRegistryFiles(),
            (std::vector<std::string>{"/home/op/.config/beamlink/ports", "/etc/beamlink/ports"}));
    }
}

}  // namespace
}  // namespace beamlink
