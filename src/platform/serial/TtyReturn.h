// SPDX-License-Identifier: MIT
#pragma once
// After a tty was lost: waiting until its device node may be back, and which adapter a node is.
//
// The wait watches the directory of the port's path with inotify (a node or a by-id link
// appearing, or its owner and mode set by udev after it appeared), or the nearest directory
// that still exists: udev removes /dev/serial/by-id with the last adapter. A retry on a
// backoff covers what inotify cannot see (a link's target coming back, a busy device).

#include <atomic>
#include <string>

#include "Backoff.h"
#include "UniqueFd.h"
#include "WakeUp.h"

namespace beamlink {

class TtyReturnWatch {
public:
    explicit TtyReturnWatch(std::string path) : path_(std::move(path)) {}

    // Sleeps until something changes where the node lives or the next retry is due. False
    // once `cancelled` is set; `wake` is the device's wake-up, which cancelling signals.
    bool wait(posix::WakeUp& wake, const std::atomic<bool>& cancelled);
    // After an opening: watch nothing, and start the backoff afresh at the next loss.
    void reset();

private:
    void watchNearestDirectory();

    std::string path_;
    posix::UniqueFd inotify_;
    Backoff backoff_;
};

// False for a pseudo-terminal named as itself (/dev/pts/N): its number goes to the next
// terminal anyone opens, so what appears there later is never this line come back. (A link a
// program puts in front of its pseudo-terminal is moved by that program, and is waited for.)
bool returnsUnderItsName(const std::string& path);

// The name under byIdDir that leads to the same device as path, as a full path; empty when
// none does (no such directory, or a device udev does not name there).
std::string byIdNameOf(const std::string& path, const std::string& byIdDir);

}  // namespace beamlink
