// SPDX-License-Identifier: MIT
#include "BadTokenLimiter.h"

namespace beamlink::web {

// An address with no entry, or one not blocked, may try. Once the penalty has passed, the whole
// entry is erased, so the address starts over with no count.
std::optional<BadTokenLimiter::Clock::duration> BadTokenLimiter::waiting(const std::string& address,
                                                                         Clock::time_point now) {
    const auto it = entries_.find(address);
    if (it == entries_.end() || !it->second.blockedUntil) {
        return std::nullopt;
    }
    if (now >= *it->second.blockedUntil) {
        entries_.erase(it);
        return std::nullopt;
    }
    return *it->second.blockedUntil - now;
}

void BadTokenLimiter::recordBad(const std::string& address, Clock::time_point now) {
    // Pruning runs only when a new address would grow a full table; recording for an address
    // already tracked never prunes.
    if (entries_.size() >= kMaxTracked && entries_.find(address) == entries_.end()) {
        forgetOld(now);
    }
    Entry& entry = entries_[address];
    // Times older than the window drop from the front. For example, with 9 bad tries at t=0..8 s,
    // a try at t=61 s drops only t=0, leaving 9, so no block yet.
    while (!entry.bad.empty() && now - entry.bad.front() >= kWindow) {
        entry.bad.pop_front();
    }
    entry.bad.push_back(now);
    if (entry.bad.size() >= kMaxBad) {
        entry.blockedUntil = now + kPenalty;
        entry.bad.clear();
    }
}

void BadTokenLimiter::forgetOld(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& entry = it->second;
        const bool blocked = entry.blockedUntil && now < *entry.blockedUntil;
        const bool recent = !entry.bad.empty() && now - entry.bad.back() < kWindow;
        it = blocked || recent ? std::next(it) : entries_.erase(it);
    }
    // Still full of addresses that guessed within the minute: the table stays bounded, the
    // oldest unblocked entry goes.
    if (entries_.size() >= kMaxTracked) {
        // The map is ordered by address text, so this removes the first unblocked address in that
        // order; if every entry is blocked, it removes the first entry of all.
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->second.blockedUntil) {
                entries_.erase(it);
                return;
            }
        }
        entries_.erase(entries_.begin());
    }
}

}  // namespace beamlink::web
