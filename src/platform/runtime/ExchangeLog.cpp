// SPDX-License-Identifier: MIT
#include "ExchangeLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "ByteText.h"
#include "UniqueFd.h"

namespace beamlink {

namespace {

using Steady = std::chrono::steady_clock;

// O_APPEND makes each write land at the current end. O_NOCTTY stops a terminal at the path from
// becoming the controlling terminal.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A failure that left errno at 0 still gets a message.
std::string errorText(int error) {
    return error != 0 ? std::strerror(error) : "write failed";
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // For example, "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The writer thread's side: the open file, and what could not be written to it.
class ExchangeLog::Writer {
public:
    // startFailed means the constructor has already warned. failing_ then starts true, so the
    // first line written brings "writing again" rather than a second failure warning.
    Writer(const ExchangeLog& log, bool startFailed) : log_(log), failing_(startFailed) {}

    void reopen() {
        fd_.reset();
        // With no retry time left, the next write tries the file at once.
        retryAt_.reset();
    }
    void lose(std::size_t lines) { lost_ += lines; }

    void write(const Entry& entry) {
        // The name is checked by stat before every line, so a rotation is noticed at the first
        // line after it.
        if (fd_.valid() && moved()) {
            // Renamed or deleted (a rotation): the configured name gets a new file.
            fd_.reset();
        }
        if (!fd_.valid()) {
            // While the retry delay runs, lines are only counted.
            if (retryAt_ && Steady::now() < *retryAt_) {
                ++lost_;
                return;
            }
            if (const std::string why = open(); !why.empty()) {
                fail(why);
                ++lost_;
                return;
            }
        }
        // The gap line goes in before the entry. If it fails, lost_ keeps its count and the entry
        // adds one more.
        if (lost_ > 0 &&
            !put(line(entry.utcMs, "gap", std::to_string(lost_) + " lines not logged"))) {
            fail(errorText(errno));
            ++lost_;
            return;
        }
        // The gap is in the file now, so counting starts again. If the entry then fails, it is the
        // only line lost.
        const std::size_t gap = std::exchange(lost_, 0);
        if (!put(line(entry.utcMs, entry.kind, entry.text))) {
            fail(errorText(errno));
            ++lost_;
            return;
        }
        if (failing_) {
            failing_ = false;
            log_.warning_("exchange log " + log_.path_ + ": writing again" +
                          (gap > 0 ? ", " + std::to_string(gap) + " lines not logged" : ""));
        }
    }

private:
    // Opened at the first line, so a log that is never written to is never made. Non-blocking,
    // so that a FIFO with no reader fails instead of waiting.
    std::string open() {
        // Unlike openProblem, this open creates the file.
        posix::UniqueFd fd(::open(log_.path_.c_str(), kAppendFlags | O_CREAT, 0666));
        struct stat st {};
        if (!fd.valid()) {
            return errorText(errno);
        }
        // The check is made on the descriptor actually opened, not on the name.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return "not a regular file";
        }
        fd_ = std::move(fd);
        device_ = st.st_dev;
        inode_ = st.st_ino;
        return {};
    }

    bool moved() const {
        struct stat st {};
        // A name that no longer exists counts as moved, as does one now naming another device or
        // inode.
        return ::stat(log_.path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_;
    }

    // One write a line, so every line reaches the file as soon as it is logged. A write that
    // fails part-way is cut back to the line before, so no line is ever torn. errno says why
    // when false.
    bool put(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write of nothing sets no errno, so ENOSPC stands in as the reason.
                const int error = n < 0 ? errno : ENOSPC;
                // Appending: the part written is at the end.
                const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
                // The torn tail is exactly the last done bytes. The size check keeps the
                // truncation length from going negative.
                if (done > 0 && end >= static_cast<off_t>(done)) {
                    (void)!::ftruncate(fd_.get(), end - static_cast<off_t>(done));
                }
                // Set again because lseek and ftruncate may have changed errno.
                errno = error;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void fail(const std::string& why) {
        fd_.reset();
        // Every failure pushes the retry time forward, but only the first one warns.
        retryAt_ = Steady::now() + kRetryAfter;
        if (!failing_) {
            failing_ = true;
            log_.warning_("exchange log " + log_.path_ + ": " + why +
                          "; the exchange goes on, and logging resumes when the file can be "
                          "written");
        }
    }

    const ExchangeLog& log_;
    posix::UniqueFd fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::size_t lost_ = 0;  // lines since the last one written
    bool failing_;          // said already
    std::optional<Steady::time_point> retryAt_;
};

ExchangeLog::ExchangeLog(std::string path, Warning warning, Clock clock)
    : path_(std::move(path)), warning_(std::move(warning)), clock_(std::move(clock)) {
    startProblem_ = openProblem(path_);
    if (!startProblem_.empty()) {
        warning_("exchange log " + path_ + ": " + startProblem_ +
                 "; the exchange goes on, and logging starts when the file can be written");
    }
    // The thread starts last, because run() reads startProblem_.
    writer_ = std::thread([this] { run(); });
}

ExchangeLog::~ExchangeLog() {
    {
        std::lock_guard lock(mutex_);
        // run() leaves its loop only once pending_ is empty, so the join waits for every queued
        // line to be written.
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

void ExchangeLog::recordSent(std::string_view record) {
    // For example, "67 4320 101 12 \r" is logged as "67 4320 101 12".
    while (!record.empty() && (record.back() == '\r' || record.back() == ' ')) {
        record.remove_suffix(1);
    }
    add("sent", record);
}

void ExchangeLog::reportReceived(std::string_view report) {
    add("report", report);
}

void ExchangeLog::reopen() {
    std::lock_guard lock(mutex_);
    reopen_ = true;
}

std::string ExchangeLog::csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        // For example, a"b,c becomes "a""b,c".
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
    // Keeps the millisecond part non-negative before the epoch. For utcMs -1, ms is 999 and
    // seconds is -1, which gives 1969-12-31T23:59:59.999Z.
    const std::int64_t ms = ((utcMs % 1000) + 1000) % 1000;
    const time_t seconds = static_cast<time_t>((utcMs - ms) / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    std::string out = stamp;
    // Only the text is escaped and quoted. kind is written as given.
    out.append(",").append(kind).append(",").append(csvField(escapedBytes(text))).append("\n");
    return out;
}

std::string ExchangeLog::openProblem(const std::string& path) {
    // No O_CREAT, so checking makes no file.
    posix::UniqueFd fd(::open(path.c_str(), kAppendFlags));
    if (fd.valid()) {
        struct stat st {};
        return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? std::string()
                                                                  : "not a regular file";
    }
    if (errno != ENOENT) {
        return errorText(errno);
    }
    // Missing: it is made at the first line, if its folder lets it.
    const std::string folder = folderOf(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return "folder " + folder + ": " + errorText(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return folder + " is not a folder";
    }
    // Making the file needs write and search permission on the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "folder " + folder + ": " + errorText(errno);
    }
    return {};
}

std::int64_t ExchangeLog::systemMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut down to whole milliseconds.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void ExchangeLog::add(const char* kind, std::string_view text) {
    // The clock is read outside the lock.
    const std::int64_t now = clock_();
    bool overflow = false;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (pending_.size() >= kMaxPending) {
            ++dropped_;
            // Only the first overflow warns. run() clears overflowSaid_ when the queue runs empty.
            overflow = !std::exchange(overflowSaid_, true);
        } else {
            pending_.push_back({now, kind, std::string(text)});
            // A notify is sent only when the writer is waiting. idle_ is set under this same mutex
            // before it waits, so no new line can miss it.
            wake = idle_;
            idle_ = false;
        }
    }
    if (overflow) {
        warning_("exchange log " + path_ +
                 ": the file does not keep up; lines are counted until it does");
    } else if (wake) {
        wake_.notify_one();
    }
}

void ExchangeLog::run() {
    // The Writer lives only on the writer thread, so its state needs no lock.
    Writer writer(*this, !startProblem_.empty());
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stopping_ && pending_.empty()) {
            overflowSaid_ = false;
            idle_ = true;
            wake_.wait(lock);
        }
        if (pending_.empty()) {
            // pending_ is empty here only when stopping_ is set.
            break;
        }
        Entry entry = std::move(pending_.front());
        pending_.pop_front();
        const std::size_t dropped = std::exchange(dropped_, 0);
        const bool reopen = std::exchange(reopen_, false);
        // The dropped count and the reopen request are taken together with the entry. The disk
        // work then runs unlocked, so add() never waits on it.
        lock.unlock();
        if (reopen) {
            writer.reopen();
        }
        writer.lose(dropped);
        writer.write(entry);
        lock.lock();
    }
}

}  // namespace beamlink
