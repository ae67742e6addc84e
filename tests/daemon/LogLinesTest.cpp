// SPDX-License-Identifier: MIT
#include "LogLines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "JournalStream.h"
#include "UniqueFd.h"

namespace beamlink::daemon {
namespace {

// A stream socket pair, as systemd connects a service's standard error to journald.
struct StreamPair {
    // The service end stands for the service's standard error; the test reads what arrives at the
    // journal end.
    StreamPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        service.reset(fds[0]);
        journal.reset(fds[1]);
    }
    // Gives the service end's device and inode as decimal "dev:ino", the form JOURNAL_STREAM
    // takes.
    std::string journalValue() const {
        struct stat status {};
        ::fstat(service.get(), &status);
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
    // MSG_DONTWAIT makes the read return at once, so an empty string means nothing has been
    // written. At most 4096 bytes are read.
    std::string read() const {
        char buffer[4096];
        ssize_t n = ::recv(journal.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
    posix::UniqueFd service;
    posix::UniqueFd journal;
};

// A match needs both numbers to equal those of this descriptor.
TEST(LogLinesTest, JournalStreamMatchesOnlyThatVeryDescriptor) {
    StreamPair stream;
    StreamPair other;
    const std::string value = stream.journalValue();
    EXPECT_TRUE(isJournalStream(stream.service.get(), value.c_str()));

    const std::string device = value.substr(0, value.find(':'));
    const std::string inode = value.substr(value.find(':') + 1);
    // The mismatches include near-misses by one in each part, trailing text, a third field, an
    // empty part, an empty value and a non-numeric value.
    const std::vector<std::string> mismatches = {
        other.journalValue(),                                   // another stream
        device + ":" + std::to_string(std::stoull(inode) + 1),  // same device, next inode
        std::to_string(std::stoull(device) + 1) + ":" + inode,  // another device
        value + "x",
        value + ":1",
        ":" + inode,
        device + ":",
        "",
        "garbage",
    };
    for (const auto& mismatch : mismatches) {
        EXPECT_FALSE(isJournalStream(stream.service.get(), mismatch.c_str())) << mismatch;
    }
    // An unset variable (null) and an invalid descriptor both give false.
    EXPECT_FALSE(isJournalStream(stream.service.get(), nullptr));
    EXPECT_FALSE(isJournalStream(-1, value.c_str()));
}

// Standard error itself, as the service finds it when systemd started it.
TEST(LogLinesTest, StandardErrorOnTheJournalCarriesPrioritiesAndPlainOtherwise) {
    StreamPair stream;
    // Standard error is saved at descriptor 10 or above, then replaced by the service end so
    // standardError writes into the pair. It is restored before any expectation, so failures print
    // to the real stderr.
    const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(stream.service.get(), 2), 2);

    ::setenv("JOURNAL_STREAM", stream.journalValue().c_str(), 1);
    // The style is chosen when the object is created: journal keeps Journal after JOURNAL_STREAM
    // changes and is unset.
    LogLines journal = LogLines::standardError();
    journal.write(Priority::Error, "Port lost");
    journal.write(Priority::Warning, "No CTS change for 30 s");
    // The trailing newline is not doubled; "Port back\n" becomes one line.
    journal.write(Priority::Info, "Port back\n");
    const std::string journalText = stream.read();

    ::setenv("JOURNAL_STREAM", StreamPair().journalValue().c_str(), 1);
    LogLines plain = LogLines::standardError();
    plain.write(Priority::Error, "Port lost");
    const std::string plainText = stream.read();
    ::unsetenv("JOURNAL_STREAM");

    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(journal.style(), LineStyle::Journal);
    // Error, Warning and Info carry <3>, <4> and <6>.
    EXPECT_EQ(journalText, "<3>Port lost\n<4>No CTS change for 30 s\n<6>Port back\n");
    EXPECT_EQ(plain.style(), LineStyle::Plain);
    EXPECT_EQ(plainText, "Port lost\n");
}

TEST(LogLinesTest, EveryLineOfAMultiLineTextCarriesThePrefix) {
    struct Case {
        LineStyle style;
        std::string text;
        std::string expected;
    };
    // A trailing newline ends the last line rather than adding an empty one, an empty text still
    // yields one prefixed line, and blank inner lines keep their prefix.
    const std::vector<Case> cases = {
        {LineStyle::Journal, "one\ntwo", "<4>one\n<4>two\n"},
        {LineStyle::Journal, "one\ntwo\n", "<4>one\n<4>two\n"},
        {LineStyle::Journal, "one\n\nthree", "<4>one\n<4>\n<4>three\n"},
        {LineStyle::Journal, "", "<4>\n"},
        {LineStyle::Plain, "one\ntwo\n", "one\ntwo\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLines(c.style, Priority::Warning, c.text), c.expected) << c.text;
    }
}

TEST(LogLinesTest, AJournalThatWentAwayRaisesNoSigpipe) {
    StreamPair stream;
    // With the reading end closed, a write to the service end fails with EPIPE.
    stream.journal.reset();
    // A SIGPIPE would end this test process here.
    LogLines(stream.service.get(), LineStyle::Journal).write(Priority::Error, "nobody listens");
    // Reaching this line is the whole check.
    SUCCEED();
}

}  // namespace
}  // namespace beamlink::daemon
