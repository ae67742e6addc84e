// SPDX-License-Identifier: MIT
#pragma once
// Lines for an error that may come many times a second (an unreadable report at each cycle):
// at most one a second, with the count of those left unsaid since the line before.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace beamlink {

class RepeatLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kEvery{1};

    // The line to say now, or none when one was said less than kEvery ago.
    std::optional<std::string> line(const std::string& text, Clock::time_point now) {
        if (said_ && now - *said_ < kEvery) {
            ++unsaid_;
            return std::nullopt;
        }
        said_ = now;
        std::string out = text;
        if (unsaid_ > 0) {
            out += " (and " + std::to_string(unsaid_) + " more since the last line)";
            unsaid_ = 0;
        }
        return out;
    }

private:
    std::optional<Clock::time_point> said_;
    std::size_t unsaid_ = 0;
};

}  // namespace beamlink
