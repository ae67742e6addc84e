// SPDX-License-Identifier: MIT
#pragma once
// What the web port needs from the station: the engine implements it. Every call comes on the
// thread that runs the WebServer (the main thread).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "WebStatus.h"

namespace beamlink::web {

struct ModeOutcome {
    // Busy: the station cannot take a selection now (the window's port settings dialog is open,
    // which no click can get past either); nothing changed.
    enum class Kind { Ok, OpeningFailed, Busy };
    Kind kind = Kind::Ok;
    std::string error;  // the opening's error text when it failed; why when busy

    static ModeOutcome ok() { return {}; }
    static ModeOutcome openingFailed(std::string text) {
        return {Kind::OpeningFailed, std::move(text)};
    }
    static ModeOutcome busy(std::string text) { return {Kind::Busy, std::move(text)}; }
};

class WebBackend {
public:
    virtual ~WebBackend() = default;

    virtual WebStatus status() const = 0;
    // Selects the entry exactly as a click does. The entry already selected changes nothing;
    // that is the backend's to decide. A failed opening still moves the selection.
    virtual ModeOutcome select(WebMode mode) = 0;
    // The exchange log's last `lines` lines, oldest first; nullopt when no log is kept.
    virtual std::optional<std::vector<std::string>> logTail(std::size_t lines) const = 0;
};

}  // namespace beamlink::web
