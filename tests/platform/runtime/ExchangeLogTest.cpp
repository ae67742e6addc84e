// SPDX-License-Identifier: MIT
// The exchange log's lines and file: the time stamp, CSV quoting and escaping, appending, one
// warning for a file that cannot be written, a full disk on a real tmpfs, and rotations by the
// real logrotate.
#include "ExchangeLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SmallTmpfs.h"
#include "TempDir.h"

namespace beamlink {
namespace {

TEST(ExchangeLog, LinesStartWithTheUtcTimeToTheMillisecond) {
    struct Case {
        std::int64_t ms;
        const char* kind;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {0, "sent", "67 4320 101 12", "1970-01-01T00:00:00.000Z,sent,67 4320 101 12\n"},
        {1798761599999, "report", "43.1 1.0 0", "2026-12-31T23:59:59.999Z,report,43.1 1.0 0\n"},
        {951782400007, "report", "", "2000-02-29T00:00:00.007Z,report,\n"},
        {-1, "sent", "x", "1969-12-31T23:59:59.999Z,sent,x\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExchangeLog::line(c.ms, c.kind, c.text), c.line);
    }
}

TEST(ExchangeLog, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"43.1 1.0 0", "43.1 1.0 0"},         {"43,1 1,0 0", "\"43,1 1,0 0\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"cut\rpacket", "\"cut\rpacket\""},
        {"two\nlines", "\"two\nlines\""},     {"", ""},
    };
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(ExchangeLog::csvField(text), field) << text;
    }
}

// The file stays valid UTF-8 (plain ASCII) whatever bytes the unit sends, and reads back
// unambiguously.
TEST(ExchangeLog, BytesOutsidePrintableAsciiAreEscaped) {
    const std::pair<std::string, const char*> cases[] = {
        {"43.1 1.0 0", "43.1 1.0 0"},
        {"\xff\xfe 1.0", "\\xFF\\xFE 1.0"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"cut\rpacket\n", "cut\\x0Dpacket\\x0A"},
        {"back\\slash \\x41", "back\\\\slash \\\\x41"},
        {"tab\t del\x7f", "tab\\x09 del\\x7F"},
        {"\xc3\xa9t\xc3\xa9", "\\xC3\\xA9t\\xC3\\xA9"},  // UTF-8 from a unit is bytes too
        {"43,1 \x01", "\"43,1 \\x01\""},
    };
    for (const auto& [text, field] : cases) {
        const std::string line = ExchangeLog::line(0, "report", text);
        EXPECT_EQ(line, std::string("1970-01-01T00:00:00.000Z,report,") + field + "\n");
        for (const char c : line.substr(0, line.size() - 1)) {
            EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << line;
        }
    }
}

TEST(ExchangeLog, AppendsEachLineAndDropsTheRecordsEnd) {
    testing::TempDir dir;
    const std::string path = dir.file("log.csv");
    testing::writeText(path, "time,kind,text\n");
    std::int64_t now = 1000;
    {
        ExchangeLog log(
            path, [](const std::string& w) { ADD_FAILURE() << w; }, [&now] { return now++; });
        log.recordSent("67 4320 101 12 \r");
        log.reportReceived("43.1 1.0 0");
        for (int i = 0; i < 1000; ++i) {
            log.recordSent("68 4320 101 68 \r");
        }
    }
    const std::string text = testing::readText(path);
    EXPECT_TRUE(
        text.starts_with("time,kind,text\n"
                         "1970-01-01T00:00:01.000Z,sent,67 4320 101 12\n"
                         "1970-01-01T00:00:01.001Z,report,43.1 1.0 0\n"
                         "1970-01-01T00:00:01.002Z,sent,68 4320 101 68\n"))
        << text.substr(0, 200);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1003);
    EXPECT_TRUE(text.ends_with("1970-01-01T00:00:02.001Z,sent,68 4320 101 68\n"));
}

TEST(ExchangeLog, AFileThatCannotBeWrittenGivesOneWarning) {
    testing::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {dir.path().string(), dir.file("missing/log.csv"), fifo, std::string("/dev/null")}) {
        std::mutex mutex;
        std::vector<std::string> warnings;
        {
            ExchangeLog log(path, [&](const std::string& w) {
                std::lock_guard lock(mutex);
                warnings.push_back(w);
            });
            for (int i = 0; i < 5; ++i) {
                log.recordSent("67 4320 101 12 \r");
            }
        }
        ASSERT_EQ(warnings.size(), 1u) << path;
        EXPECT_TRUE(warnings[0].starts_with("exchange log " + path + ": ")) << warnings[0];
    }
}

// Warnings said from the writer thread, for a test to read.
class Warnings {
public:
    ExchangeLog::Warning sink() {
        return [this](const std::string& w) {
            std::lock_guard lock(mutex_);
            said_.push_back(w);
        };
    }
    std::vector<std::string> said() {
        std::lock_guard lock(mutex_);
        return said_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> said_;
};

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(testing::readText(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Bounded: the writer thread is quick, but CI runs loaded and under sanitizers.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Every line whole: a time, a kind, a field, and nothing glued on.
void expectWholeLines(const std::string& path) {
    const std::string text = testing::readText(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n')
        << "torn end: " << text.substr(text.size() - 60);
    static const std::regex whole(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,(sent,\d+ \d+ \d+ \d+|gap,\d+ lines not logged)$)");
    for (const std::string& line : linesOf(path)) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(part) != std::string::npos;
    }));
}

// A write that fails part-way on a full disk is cut back, lines that cannot be written are
// counted, and logging resumes by itself once space is back, with one gap line.
TEST(ExchangeLogFile, AFullDiskLeavesNoTornLineAndLoggingResumesWithAGapLine) {
    testing::SmallTmpfs disk(64 * 1024);
    if (!disk.refused().empty()) {
        GTEST_SKIP() << "no small tmpfs for a full disk: " << disk.refused();
    }
    const std::string path = disk.file("exchange.csv");
    Warnings warnings;
    ExchangeLog log(path, warnings.sink());
    for (int i = 0; i < 10; ++i) {
        log.recordSent("67 4320 101 12 \r");
    }
    ASSERT_TRUE(waitFor([&] { return linesOf(path).size() == 10; }));

    // Fill what is left, to the last byte.
    const std::string filler = disk.file("filler");
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(512, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "x", 1) > 0) {
        }
        ::close(fd);
    }
    // More than the rest of the log's last page: one write is cut short by the full disk.
    constexpr std::size_t kWhileFull = 200;
    for (std::size_t i = 0; i < kWhileFull; ++i) {
        log.recordSent("67 4320 101 12 \r");
    }
    ASSERT_TRUE(waitFor([&] { return !warnings.said().empty(); }));
    EXPECT_NE(warnings.said()[0].find("No space left on device"), std::string::npos)
        << warnings.said()[0];
    expectWholeLines(path);
    const std::size_t writtenWhileFull = linesOf(path).size() - 10;
    EXPECT_LT(writtenWhileFull, kWhileFull);

    // Space returns; no reopen, no signal: the log tries again by itself.
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    std::size_t asked68 = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            log.recordSent("68 4320 101 68 \r");
            ++asked68;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return countOf(linesOf(path), ",gap,") > 0;
        },
        ExchangeLog::kRetryAfter + std::chrono::seconds(20)));
    // Every line asked for is in the file or counted in the gap line, once the last is taken.
    std::size_t notLogged = 0;
    const auto accounted = [&] {
        const auto lines = linesOf(path);
        const auto gap = std::find_if(lines.begin(), lines.end(),
                                      [](const auto& l) { return l.find(",gap,") != l.npos; });
        notLogged = std::stoul(gap->substr(gap->find(",gap,") + 5));
        return countOf(lines, ",sent,67 ") + countOf(lines, ",sent,68 ") + notLogged ==
               10 + kWhileFull + asked68;
    };
    EXPECT_TRUE(waitFor(accounted)) << testing::readText(path);
    expectWholeLines(path);
    const auto lines = linesOf(path);
    EXPECT_EQ(countOf(lines, ",gap,"), 1u);
    EXPECT_NE(lines[10 + writtenWhileFull].find(",gap,"), std::string::npos);
    EXPECT_GE(notLogged, kWhileFull - writtenWhileFull);
    EXPECT_EQ(countOf(lines, ",sent,67 "), 10 + writtenWhileFull);
    ASSERT_EQ(warnings.said().size(), 2u);
    EXPECT_NE(warnings.said()[1].find("writing again, " + std::to_string(notLogged) +
                                      " lines not logged"),
              std::string::npos)
        << warnings.said()[1];
}

// What logrotate does to the file, each followed by lines that must reach a file under the
// configured name, with no line lost or doubled.
TEST(ExchangeLogFile, RotationsByLogrotateAndDeletionGoOnInAFileUnderTheConfiguredName) {
    if (std::system("logrotate --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "logrotate is not installed (scripts/install-deps.sh installs it)";
    }
    struct Case {
        const char* what;
        const char* config;  // empty: the file is deleted instead
        bool signal;         // reopen() as SIGHUP does, right after
    };
    const Case cases[] = {
        {"rename", "rotate 3\n", false},
        {"rename and create", "rotate 3\ncreate 0640\n", false},
        {"copytruncate", "rotate 3\ncopytruncate\n", false},
        {"rename then SIGHUP", "rotate 3\n", true},
        {"delete", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const std::string path = dir.file("exchange.csv");
        const std::string config = dir.file("logrotate.conf");
        testing::writeText(config, path + " {\n" + c.config + "}\n");
        Warnings warnings;
        std::int64_t now = 0;
        ExchangeLog log(path, warnings.sink(), [&now] { return now++; });
        for (int i = 0; i < 5; ++i) {
            log.recordSent("67 4320 101 12 \r");
        }
        ASSERT_TRUE(waitFor([&] { return linesOf(path).size() == 5; }));
        if (*c.config != '\0') {
            const std::string command =
                "logrotate -f -s " + dir.file("state") + " " + config + " 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            ASSERT_EQ(linesOf(path + ".1").size(), 5u);
        } else {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        if (c.signal) {
            log.reopen();
        }
        for (int i = 0; i < 5; ++i) {
            log.recordSent("68 4320 101 68 \r");
        }
        ASSERT_TRUE(waitFor([&] { return linesOf(path).size() == 5; })) << testing::readText(path);
        EXPECT_EQ(countOf(linesOf(path), ",sent,68 "), 5u);
        if (*c.config != '\0') {
            EXPECT_EQ(countOf(linesOf(path + ".1"), ",sent,67 "), 5u);
            EXPECT_EQ(linesOf(path + ".1").size(), 5u);
        }
        EXPECT_TRUE(warnings.said().empty()) << warnings.said().front();
    }
}

// A file that could not be opened is tried again at once after reopen() (SIGHUP), not only
// after the retry pause.
TEST(ExchangeLogFile, ReopenTriesAFailedFileAtOnce) {
    testing::TempDir dir;
    const std::string path = dir.file("later/exchange.csv");
    Warnings warnings;
    ExchangeLog log(path, warnings.sink());
    ASSERT_EQ(warnings.said().size(), 1u);  // said at start, before any line
    EXPECT_NE(warnings.said()[0].find("No such file or directory"), std::string::npos);
    for (int i = 0; i < 3; ++i) {
        log.recordSent("67 4320 101 12 \r");
    }
    // The writer takes these at once (failing, then counting); only then is the folder made.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::filesystem::create_directory(dir.file("later"));
    log.reopen();
    // The last line: without reopen() it would be counted, as it comes before the retry pause
    // is over, and nothing after it would ever write it.
    log.recordSent("68 4320 101 68 \r");
    ASSERT_TRUE(waitFor([&] { return countOf(linesOf(path), ",sent,68 ") == 1; }));
    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(",gap,3 lines not logged"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace beamlink
