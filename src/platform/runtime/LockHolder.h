// SPDX-License-Identifier: MIT
#pragma once
// Who holds a lock on a file, as /proc/locks tells: for a message that names the program.

#include <string>

namespace beamlink {

// "flock (pid 4242)" for each process holding a lock on the file at `path`, joined by ", ";
// empty when none can be named (no /proc, no such lock, the file gone).
std::string lockHolders(const std::string& path);

}  // namespace beamlink
