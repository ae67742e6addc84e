// SPDX-License-Identifier: MIT
#pragma once
// All-or-nothing replacement of a file's contents.

#include <sys/types.h>

#include <optional>
#include <string>

namespace beamlink {

// Writes a temporary file beside `target`, syncs it, renames it over `target` and syncs the
// directory; `target` is the file itself, a link there would be replaced. The new file gets
// `mode`, or 0666 less the umask without one. It is locked (flock) before it appears under
// `target` and returned open and locked, so that a lock the caller held on the old file goes on
// without a gap; the caller closes it. Throws std::system_error; the old file then stays as it
// was and the temporary file is gone.
int replaceFile(const std::string& target, const std::string& contents, std::optional<mode_t> mode);

}  // namespace beamlink
