// SPDX-License-Identifier: MIT
#pragma once
// The exchange log: one CSV line per record sent and per antenna report received, appended to
// a file by a thread of its own, so a slow disk never holds up the line. No Qt.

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
    // Said once, from the writer thread, when the file cannot be opened or written; the exchange
    // goes on and nothing more is logged.
    using Warning = std::function<void(const std::string& message)>;

    // Lines waiting beyond this are dropped (with the warning), so memory stays bounded.
    static constexpr std::size_t kMaxPending = 10000;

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

    // "2026-12-12T20:41:07.123Z,sent,67 4320 101 12" and its line end.
    static std::string line(std::int64_t utcMs, std::string_view kind, std::string_view text);
    // RFC 4180: quoted only when it holds a comma, a quote or a line break.
    static std::string csvField(std::string_view text);
    static std::int64_t systemMilliseconds();

private:
    // A line to be made: the thread that answers CTS only takes the time and copies the text.
    struct Entry {
        std::int64_t utcMs;
        const char* kind;
        std::string text;
    };
    void add(const char* kind, std::string_view text);
    void run();
    bool writeLine(int fd, const std::string& line);

    std::string path_;
    Warning warning_;
    Clock clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> pending_;
    bool idle_ = false;  // the writer waits for a line: only then does a new one wake it
    bool stopping_ = false;
    bool failed_ = false;  // after the one warning nothing more is queued
    std::thread writer_;
};

}  // namespace beamlink
