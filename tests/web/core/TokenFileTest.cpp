// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TokenFile.h"

namespace beamlink::web {
namespace {

// Each test gets a fresh temporary directory from mkdtemp, and the destructor removes the
// directory with everything in it.
class TokenFileTest : public ::testing::Test {
protected:
    TokenFileTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tokenXXXXXX").string();
        dir_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TokenFileTest() override { std::filesystem::remove_all(dir_); }

    // The file is truncated and rewritten, then chmod sets the exact mode whatever the umask. That
    // lets the loops reuse "t" and retest the same path under each mode.
    std::string write(const std::string& name, const std::string& content, mode_t mode) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Returns the reason, or an empty string when the read succeeded, so find on it then simply
    // fails.
    std::string refusal(const std::string& path) {
        const auto result = readTokenFile(path);
        return std::holds_alternative<TokenFileError>(result)
                   ? std::get<TokenFileError>(result).reason
                   : std::string();
    }
    std::string dir_;
};

// Only the first line is used, and it is trimmed on both sides. A read-only owner mode is accepted
// as well as 0600.
TEST_F(TokenFileTest, AnOwnerOnlyFileGivesItsFirstLine) {
    for (const mode_t mode : {0600, 0400}) {
        const auto result = readTokenFile(write("t", "  s3cret-token-0123456789 \nrest\n", mode));
        ASSERT_TRUE(std::holds_alternative<std::string>(result))
            << std::get<TokenFileError>(result).reason;
        EXPECT_EQ(std::get<std::string>(result), "s3cret-token-0123456789");
    }
}

TEST_F(TokenFileTest, OthersMayNotAccessIt) {
    // Any group or other bit, whether read, write or execute, is enough for a refusal. The reason
    // must quote the chmod command with the file's path.
    for (const mode_t mode : {0644, 0640, 0604, 0620, 0602, 0610}) {
        const std::string path = write("t", "s3cret-token-0123456789\n", mode);
        const std::string reason = refusal(path);
        EXPECT_NE(reason.find("chmod 600 " + path), std::string::npos) << reason;
        EXPECT_NE(reason.find(path), std::string::npos);
    }
}

// Lines of only newlines count as empty. The token must be at least 16 and at most 256 characters
// and contain no semicolons. A 5000-byte file is refused as "larger" by a size limit, not by the
// line length.
TEST_F(TokenFileTest, UnusableContentOrFilesAreRefusedWithTheReason) {
    EXPECT_NE(refusal(write("e", "", 0600)).find("empty"), std::string::npos);
    EXPECT_NE(refusal(write("n", "\n\n", 0600)).find("empty"), std::string::npos);
    EXPECT_NE(refusal(write("s", "short\n", 0600)).find("shorter than 16"), std::string::npos);
    EXPECT_NE(refusal(write("c", "abcdefgh;ijklmnopq\n", 0600)).find("semicolons"),
              std::string::npos);
    EXPECT_NE(refusal(write("l", std::string(300, 'a'), 0600)).find("longer than 256"),
              std::string::npos);
    EXPECT_NE(refusal(write("b", std::string(5000, 'a'), 0600)).find("larger"), std::string::npos);
    EXPECT_NE(refusal(dir_ + "/missing").find("cannot open"), std::string::npos);
    // A directory and a FIFO: refused, and the FIFO without hanging.
    const std::string sub = dir_ + "/d";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    // A directory and a FIFO are both refused as not regular files, and the FIFO case must return
    // rather than block waiting for a writer.
    EXPECT_NE(refusal(sub).find("not a regular file"), std::string::npos);
    const std::string fifo = dir_ + "/f";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(refusal(fifo).find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace beamlink::web
