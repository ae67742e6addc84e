// SPDX-License-Identifier: MIT
#pragma once
// Counts bad tokens per client address: kMaxBad within kWindow and the address waits kPenalty,
// whatever it sends meanwhile. Bounded: at most kMaxTracked addresses are remembered, the ones
// with nothing recent go first. The clock is passed in, so tests need not wait a minute.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace beamlink::web {

class BadTokenLimiter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxBad = 10;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::seconds kPenalty{60};
    static constexpr std::size_t kMaxTracked = 4096;

    // How long the address still waits; nullopt when it may try.
    std::optional<Clock::duration> waiting(const std::string& address, Clock::time_point now);
    void recordBad(const std::string& address, Clock::time_point now);

private:
    struct Entry {
        std::deque<Clock::time_point> bad;
        std::optional<Clock::time_point> blockedUntil;
    };
    void forgetOld(Clock::time_point now);

    std::map<std::string, Entry> entries_;
};

}  // namespace beamlink::web
