// SPDX-License-Identifier: MIT
#pragma once
// The exchange log: one CSV line per record sent and per antenna report received, appended to
// a file by a thread of its own, so a slow disk never holds up the line. Every line in the file
// is whole: a write that fails part-way is cut back. Lines that cannot be written are counted
// and said in one `gap` line once writing works again. No Qt.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace beamlink {

class ExchangeLog {
public:
    // Milliseconds since 1970-01-01 UTC.
    using Clock = std::function<std::int64_t()>;
    // Said from the constructor when the file cannot be opened, and from the writer thread when
    // writing fails (once, until a line is written again) and when it works again; the exchange
    // goes on meanwhile.
    using Warning = std::function<void(const std::string& message)>;

    // Lines waiting beyond this are counted as not logged, so memory stays bounded.
    static constexpr std::size_t kMaxPending = 10000;
    // After a failure the file is tried again at the first line after this, not sooner: a full
    // disk is not hammered at 50 lines a second.
    static constexpr std::chrono::seconds kRetryAfter{5};

    ExchangeLog(std::string path, Warning warning, Clock clock = systemMilliseconds);
    // Writes what is still waiting, then ends the thread.
    ~ExchangeLog();
    ExchangeLog(const ExchangeLog&) = delete;
    ExchangeLog& operator=(const ExchangeLog&) = delete;

    const std::string& path() const { return path_; }

    // The record as written to the line; its final space and carriage return are left out.
    void recordSent(std::string_view record);
    // The report's text as framed.
    void reportReceived(std::string_view report);
    // The next line goes to the file opened afresh under the path (after a rotation), and a
    // failed file is tried again at once. Cheap and safe from any thread.
    void reopen();

    // "2026-12-12T20:41:07.123Z,sent,67 4320 101 12" and its line end; the text escaped
    // (escapedBytes), so the file is valid UTF-8 whatever the unit sends.
    static std::string line(std::int64_t utcMs, std::string_view kind, std::string_view text);
    // RFC 4180: quoted only when it holds a comma, a quote or a line break.
    static std::string csvField(std::string_view text);
    // Why the file cannot be opened for appending, or an empty string. Makes no file.
    static std::string openProblem(const std::string& path);
    static std::int64_t systemMilliseconds();

private:
    // A line to be made: the thread that answers CTS only takes the time and copies the text.
    struct Entry {
        std::int64_t utcMs;
        const char* kind;
        std::string text;
    };
    class Writer;
    void add(const char* kind, std::string_view text);
    void run();

    std::string path_;
    Warning warning_;
    Clock clock_;
    std::string startProblem_;  // said by the constructor already
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> pending_;
    std::size_t dropped_ = 0;    // lines that found the queue full
    bool overflowSaid_ = false;  // until the queue is empty again
    bool reopen_ = false;
    bool idle_ = false;  // the writer waits for a line: only then does a new one wake it
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace beamlink
