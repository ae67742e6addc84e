// SPDX-License-Identifier: MIT
// The exchange log's lines and file: the time stamp, CSV quoting, appending, and one warning
// for a file that cannot be written.
#include "ExchangeLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace beamlink
