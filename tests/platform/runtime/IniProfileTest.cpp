// SPDX-License-Identifier: MIT
#include "IniProfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "FileSizeLimit.h"
#include "TempDir.h"

namespace beamlink {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

// One WriteString call to apply, with the section, key and value passed to it exactly as given.
struct Write {
    const char* section;
    const char* key;
    const char* value;
};

// A table row: the file text before the writes, the writes applied in order, and the exact text
// expected both in memory and on disk after Commit.
struct EditCase {
    const char* name;
    const char* before;  // nullptr: no file yet
    std::vector<Write> writes;
    const char* after;
};

// Each row runs in its own TempDir, so no file or profile state carries over from one row to the
// next.
TEST(IniProfile, EditsLikeAProfileService) {
    // Rows pin where text goes. For example, "[S]\na=1\n; note\n\n\n[T]\nb=2\n" plus c=3 puts
    // "c=3" straight after "; note", so the two blank lines stay as the gap before [T]. A new line
    // takes the line end of the line above it: in the mixed row, c=3 follows "b=2\r\n" and so gets
    // "\r\n". With no final line end, the new text is joined on with the file's line end, and the
    // file still ends without one.
    const EditCase cases[] = {
        {"new file", nullptr, {{"S", "a", "1"}, {"S", "b", "2"}}, "[S]\na=1\nb=2\n"},
        {"empty file", "", {{"S", "a", "1"}}, "[S]\na=1\n"},
        {"replace in place", "[S]\na=1\nb=2\nc=3\n", {{"S", "b", "two"}}, "[S]\na=1\nb=two\nc=3\n"},
        {"section and key match without case",
         "[comPORT1]\nPORT=COM1\n",
         {{"ComPort1", "Port", "COM3"}},
         "[comPORT1]\nPort=COM3\n"},
        {"blanks around names", "  [ S ]  \n  a = 1\n", {{"S", "a", "2"}}, "  [ S ]  \na=2\n"},
        {"byte order mark before the first header",
         "\xEF\xBB\xBF[S]\na=1\n",
         {{"S", "a", "2"}},
         "\xEF\xBB\xBF[S]\na=2\n"},
        {"only the first of duplicate keys",
         "[S]\na=1\na=2\n",
         {{"S", "a", "3"}},
         "[S]\na=3\na=2\n"},
        {"missing key after the section's last line",
         "[S]\na=1\n; note\n\n\n[T]\nb=2\n",
         {{"S", "c", "3"}},
         "[S]\na=1\n; note\nc=3\n\n\n[T]\nb=2\n"},
        {"missing key in the last section before trailing blanks",
         "[S]\na=1\n\n\n",
         {{"S", "b", "2"}},
         "[S]\na=1\nb=2\n\n\n"},
        {"missing key in an empty section", "[S]\n[T]\n", {{"S", "a", "1"}}, "[S]\na=1\n[T]\n"},
        {"missing section at the end", "[T]\nb=2\n\n", {{"S", "a", "1"}}, "[T]\nb=2\n\n[S]\na=1\n"},
        {"same key in another section untouched",
         "[T]\na=keep\n[S]\nz=9\n",
         {{"S", "a", "1"}},
         "[T]\na=keep\n[S]\nz=9\na=1\n"},
        {"lines outside any section kept",
         "; header\njunk line\n[S]\na=1\n",
         {{"S", "a", "2"}},
         "; header\njunk line\n[S]\na=2\n"},
        {"key text inside a value is no key",
         "[S]\nb=a=1\n",
         {{"S", "a", "2"}},
         "[S]\nb=a=1\na=2\n"},
        {"empty value", "[S]\na=1\n", {{"S", "a", ""}}, "[S]\na=\n"},
        {"CRLF kept for old and new lines",
         "[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n",
         {{"S", "a", "2"}, {"S", "c", "3"}, {"U", "d", "4"}},
         "[S]\r\na=2\r\nc=3\r\n\r\n[T]\r\nb=2\r\n[U]\r\nd=4\r\n"},
        {"mixed line ends: each old line keeps its own",
         "[S]\r\na=1\nb=2\r\n",
         {{"S", "a", "9"}, {"S", "c", "3"}},
         "[S]\r\na=9\nb=2\r\nc=3\r\n"},
        {"lone CR line ends kept for old and new lines",
         "[S]\ra=1\r\r[T]\rb=2\r",
         {{"S", "a", "2"}, {"S", "c", "3"}, {"U", "d", "4"}},
         "[S]\ra=2\rc=3\r\r[T]\rb=2\r[U]\rd=4\r"},
        {"lone CR among other line ends",
         "[S]\r\na=1\rb=2\n",
         {{"S", "b", "9"}, {"S", "c", "3"}},
         "[S]\r\na=1\rb=9\nc=3\r\n"},
        {"CR before CRLF: an empty line between",
         "[S]\r\r\na=1\r\n",
         {{"S", "a", "2"}},
         "[S]\r\r\na=2\r\n"},
        {"lone CR before a line feed: the new line takes the line end above",
         "[S]\ra=1\n\n[T]\r",
         {{"S", "b", "2"}},
         "[S]\ra=1\nb=2\n\n[T]\r"},
        {"lone CR file without a line end at the end",
         "[S]\ra=1",
         {{"S", "b", "2"}},
         "[S]\ra=1\rb=2"},
        {"no line end at the end: key appended", "[S]\na=1", {{"S", "b", "2"}}, "[S]\na=1\nb=2"},
        {"no line end at the end: section appended",
         "[T]\nb=2",
         {{"S", "a", "1"}},
         "[T]\nb=2\n[S]\na=1"},
        {"no line end at the end: header only", "[S]", {{"S", "a", "1"}}, "[S]\na=1"},
        {"no line end at the end: replaced", "[S]\na=1", {{"S", "a", "2"}}, "[S]\na=2"},
    };
    for (const auto& c : cases) {
        // All rows share one test, so the trace tags every failure with the row's name.
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("test.ini");
        // A null before leaves no file at the path. An empty string creates an empty file, and the
        // "empty file" row covers that case separately.
        if (c.before != nullptr) {
            writeText(path, c.before);
        }
        IniProfile ini(path);
        for (const auto& w : c.writes) {
            ini.WriteString(w.section, w.key, w.value);
        }
        // text() is checked before Commit to show the edits are held in memory. readText after
        // Commit shows the file got the same bytes.
        EXPECT_EQ(ini.text(), c.after);
        ini.Commit();
        EXPECT_EQ(readText(path), c.after);
    }
}

// Values or names with a line break, an empty key, a key containing '=' and a section containing
// ']' must all throw invalid_argument.
TEST(IniProfile, RefusesTextThatWouldBreakTheFile) {
    const Write cases[] = {
        {"S", "a", "1\n[T]"}, {"S", "a", "1\r"}, {"S\n", "a", "1"}, {"S", "a\nb", "1"},
        {"S", "", "1"},       {"S", "a=b", "1"}, {"S]", "a", "1"},
    };
    TempDir dir;
    writeText(dir.file("test.ini"), "[S]\na=0\n");
    // One profile is reused for every bad write, so each later check also shows that no earlier
    // refusal left part of an edit behind.
    IniProfile ini(dir.file("test.ini"));
    for (const auto& w : cases) {
        SCOPED_TRACE(std::string(w.section) + "/" + w.key + "/" + w.value);
        EXPECT_THROW(ini.WriteString(w.section, w.key, w.value), std::invalid_argument);
        // The unchanged text shows a refused write is rejected before anything is changed.
        EXPECT_EQ(ini.text(), "[S]\na=0\n");
    }
}

// Returns the bare file names in the directory, in the order directory_iterator gives them. The
// callers only compare against a single name, so the order never matters.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(IniProfile, CommitReplacesTheFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("test.ini");
    writeText(path, "[S]\na=1\n");
    // A mode other than the usual default, so the check after Commit can show the new file kept
    // the old file's permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    IniProfile ini(path);
    ini.WriteString("S", "a", "2");
    ini.Commit();

    EXPECT_EQ(readText(path), "[S]\na=2\n");
    // test.ini alone in the directory means Commit left no temporary file next to it.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"test.ini"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Replacing link.ini itself would turn it into a regular file and leave real.ini at a=1. Both
// checks below catch that.
TEST(IniProfile, CommitWritesThroughASymbolicLink) {
    TempDir dir;
    writeText(dir.file("real.ini"), "[S]\na=1\n");
    std::filesystem::create_symlink("real.ini", dir.file("link.ini"));

    IniProfile ini(dir.file("link.ini"));
    ini.WriteString("S", "a", "2");
    ini.Commit();

    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(readText(dir.file("real.ini")), "[S]\na=2\n");
}

// Root ignores permission bits, so the failures come from paths that cannot work for anyone
// and from a write that runs past the file size limit.
TEST(IniProfile, UnusablePathsFailWithSystemError) {
    TempDir dir;
    writeText(dir.file("plain"), "not a directory");
    std::filesystem::create_directory(dir.file("isdir"));
    writeText(dir.file("isdir/inside"), "x");

    // "plain/test.ini" runs through a regular file, and "isdir" is a directory. Both must fail
    // already in the constructor.
    const std::string unreadable[] = {dir.file("plain/test.ini"), dir.file("isdir")};
    for (const auto& path : unreadable) {
        SCOPED_TRACE(path);
        EXPECT_THROW(IniProfile{path}, std::system_error);
    }
    // A missing parent directory is not an error while the profile is built and edited. It must
    // fail only at Commit.
    EXPECT_THROW(
        {
            IniProfile missingDirectory(dir.file("missing/test.ini"));
            missingDirectory.WriteString("S", "a", "1");
            missingDirectory.Commit();
        },
        std::system_error);

    // The failures must not touch the files next to them, and must not create the missing
    // directory.
    EXPECT_EQ(readText(dir.file("plain")), "not a directory");
    EXPECT_EQ(readText(dir.file("isdir/inside")), "x");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(IniProfile, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("test.ini");
    const std::string old = "[S]\na=1\n";
    writeText(path, old);
    IniProfile ini(path);
    // The 200-character value is set before the limit starts, so only Commit's write meets the
    // 16-byte limit.
    ini.WriteString("S", "a", std::string(200, 'x'));
    {
        // The limit lasts only for this block, so the checks after it run without it.
        testing::FileSizeLimit limit(16);
        try {
            ini.Commit();
            ADD_FAILURE() << "Commit succeeded past the size limit";
        } catch (const std::system_error& e) {
            // The error code must be EFBIG, the file-size error, and not some other failure.
            EXPECT_EQ(e.code().value(), EFBIG);
        }
    }
    EXPECT_EQ(readText(path), old);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"test.ini"});
}

// The directory appears after the edit but before Commit, so the profile's contents are stale and
// Commit cannot put a file at that path.
TEST(IniProfile, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("test.ini");
    writeText(path, "[S]\na=1\n");
    IniProfile ini(path);
    ini.WriteString("S", "a", "2");
    // Something else puts a directory where the file was before the commit.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    writeText(dir.file("test.ini/inside"), "x");

    EXPECT_THROW(ini.Commit(), std::system_error);
    // The directory and its contents must survive the failed Commit, and no temporary file may be
    // left.
    EXPECT_EQ(readText(dir.file("test.ini/inside")), "x");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"test.ini"});
}

// Each process stores its own section many times over; without a lock around the
// read-modify-write, one process renames its copy over the other's newer one.
TEST(IniProfile, ConcurrentStoresLoseNothing) {
    // Three processes each store 100 keys in their own section of one shared file.
    constexpr int kProcesses = 3;
    constexpr int kStores = 100;
    TempDir dir;
    const std::string path = dir.file("test.ini");

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // In the child, each store opens a new profile, so every store reads, changes and renames
        // the whole file. _exit ends the forked copy without running the test framework's exit
        // handlers.
        if (child == 0) {
            int failures = 0;
            // i only moves on after a Commit that worked, so a failed store is tried again with
            // the same key. More than 20 failures in all end the child with status 1.
            for (int i = 0; i < kStores;) {
                try {
                    IniProfile ini(path);
                    ini.WriteString("P" + std::to_string(p), "k" + std::to_string(i),
                                    std::to_string(i));
                    ini.Commit();
                    ++i;
                } catch (const std::exception&) {
                    // A wait for the lock that ran out, on a very busy machine: try again, as
                    // the user would.
                    if (++failures > 20) {
                        ::_exit(1);
                    }
                }
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    // One deadline covers all children together: 90 seconds in total, not 90 per child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (const pid_t child : children) {
        int status = -1;
        // Polls every 10 ms without blocking. At the deadline the child is killed and then reaped
        // with a blocking waitpid, so status holds its real end and no zombie is left.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ADD_FAILURE() << "a storing process did not finish";
                break;
            }
            ::usleep(10'000);
        }
        // A killed child fails here too, because WIFEXITED is false for a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::string text = readText(path);
    std::size_t expectedSize = 0;
    for (int p = 0; p < kProcesses; ++p) {
        // Each section must appear as one unbroken block, keys in the order they were added. The
        // order of the sections depends on which process wrote first, so each is searched for on
        // its own.
        std::string section = "[P" + std::to_string(p) + "]\n";
        for (int i = 0; i < kStores; ++i) {
            section += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        }
        expectedSize += section.size();
        EXPECT_NE(text.find(section), std::string::npos) << "section P" << p << " incomplete";
    }
    // The size check rules out extra or repeated lines. [P0] is 5 bytes, k0..k9 are 5 bytes each
    // (50), and k10..k99 are 7 bytes each (630). That makes 685 bytes per section and 2055 for all
    // three.
    EXPECT_EQ(text.size(), expectedSize);
}

}  // namespace
}  // namespace beamlink
