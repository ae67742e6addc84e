// SPDX-License-Identifier: MIT
#include "LogLines.h"

#include <cstdlib>

#include "JournalStream.h"

namespace beamlink::daemon {

std::string formatLines(LineStyle style, Priority priority, std::string_view text) {
    // One trailing newline is dropped, so "a\n" gives one line rather than an extra empty one.
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "<" + a string.
    std::string prefix;
    // For the journal each line starts with "<N>", N being the priority as a number; priority 3
    // gives "<3>".
    if (style == LineStyle::Journal) {
        prefix.append("<").append(std::to_string(static_cast<int>(priority))).append(">");
    }
    std::string lines;
    // Every line gets the prefix. "a\nb" becomes "<3>a\n<3>b\n", and empty text still gives one
    // line.
    for (;;) {
        const auto end = text.find('\n');
        lines += prefix;
        lines += text.substr(0, end);
        lines += '\n';
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

LogLines LogLines::standardError() {
    constexpr int standardErrorFd = 2;
    // Journal prefixes are used only when descriptor 2 matches JOURNAL_STREAM.
    return LogLines(standardErrorFd, isJournalStream(standardErrorFd, std::getenv("JOURNAL_STREAM"))
                                         ? LineStyle::Journal
                                         : LineStyle::Plain);
}

void LogLines::write(Priority priority, std::string_view text) const {
    // All lines are formatted first and then handed to a single writeAll call.
    writeAll(fd_, formatLines(style_, priority, text));
}

}  // namespace beamlink::daemon
