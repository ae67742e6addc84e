// SPDX-License-Identifier: MIT
#pragma once
// Runs a function when the scope ends, also when it ends by an error, unless dismissed first:
// the undo step of a half-done setup, or a flag to clear on every way out.

#include <utility>

namespace beamlink::posix {

template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() {
        if (armed_) {
            f_();
        }
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The step succeeded: nothing to undo.
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

}  // namespace beamlink::posix
