// SPDX-License-Identifier: MIT
#include "ExchangeLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace beamlink {

ExchangeLog::ExchangeLog(std::string path, Warning warning, Clock clock)
    : path_(std::move(path)), warning_(std::move(warning)), clock_(std::move(clock)) {
    writer_ = std::thread([this] { run(); });
}

ExchangeLog::~ExchangeLog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

void ExchangeLog::recordSent(std::string_view record) {
    while (!record.empty() && (record.back() == '\r' || record.back() == ' ')) {
        record.remove_suffix(1);
    }
    add("sent", record);
}

void ExchangeLog::reportReceived(std::string_view report) {
    add("report", report);
}

std::string ExchangeLog::csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string ExchangeLog::line(std::int64_t utcMs, std::string_view kind, std::string_view text) {
    const std::int64_t ms = ((utcMs % 1000) + 1000) % 1000;
    const time_t seconds = static_cast<time_t>((utcMs - ms) / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    std::string out = stamp;
    out.append(",").append(kind).append(",").append(csvField(text)).append("\n");
    return out;
}

std::int64_t ExchangeLog::systemMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void ExchangeLog::add(const char* kind, std::string_view text) {
    const std::int64_t now = clock_();
    bool dropped = false;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (failed_) {
            return;
        }
        if (pending_.size() >= kMaxPending) {
            failed_ = true;
            dropped = true;
        } else {
            pending_.push_back({now, kind, std::string(text)});
            wake = idle_;
            idle_ = false;
        }
    }
    if (dropped) {
        warning_("exchange log " + path_ + ": the file does not keep up; logging stopped");
    } else if (wake) {
        wake_.notify_one();
    }
}

bool ExchangeLog::writeLine(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ExchangeLog::run() {
    int fd = -1;
    bool failed = false;
    const auto fail = [&](const std::string& why) {
        failed = true;
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
            pending_.clear();
        }
        warning_("exchange log " + path_ + ": " + why + "; the exchange goes on without it");
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stopping_ && pending_.empty()) {
            idle_ = true;
            wake_.wait(lock);
        }
        if (pending_.empty()) {
            break;
        }
        Entry entry = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        const std::string text = line(entry.utcMs, entry.kind, entry.text);
        if (!failed && fd < 0) {
            // Opened at the first line, so a log that is never written to is never made.
            // Non-blocking, so that a FIFO with no reader fails instead of waiting.
            fd = ::open(path_.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
            struct stat st {};
            if (fd < 0) {
                fail(std::strerror(errno));
            } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                fail("not a regular file");
            }
        }
        // One write a line, so every line reaches the file as soon as it is logged.
        if (!failed && !writeLine(fd, text)) {
            fail(errno != 0 ? std::strerror(errno) : "write failed");
        }
        lock.lock();
    }
    lock.unlock();
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace beamlink
