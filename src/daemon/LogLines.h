// SPDX-License-Identifier: MIT
#pragma once
// The service's lines on standard error. When that is the journal, each line starts with its
// syslog priority ("<3>") and carries no time of its own (the journal stamps it); otherwise the
// lines are plain.

#include <string>
#include <string_view>

namespace beamlink::daemon {

// The syslog priorities the service uses; the values are syslog's.
enum class Priority : int {
    Error = 3,
    Warning = 4,
    Info = 6,
};

enum class LineStyle {
    Plain,
    Journal,
};

// Every line of text (split at line breaks; one trailing break ignored) ends with "\n" and, in
// the journal style, starts with the priority prefix.
std::string formatLines(LineStyle style, Priority priority, std::string_view text);

class LogLines {
public:
    LogLines(int fd, LineStyle style) : fd_(fd), style_(style) {}
    // Standard error, in the journal style when $JOURNAL_STREAM names it.
    static LogLines standardError();

    LineStyle style() const { return style_; }
    // Writes the whole text or as much as the descriptor takes; a failure is dropped, since
    // there is nowhere left to say it, and never raises SIGPIPE.
    void write(Priority priority, std::string_view text) const;

private:
    int fd_;
    LineStyle style_;
};

}  // namespace beamlink::daemon
