// SPDX-License-Identifier: MIT
#pragma once
// How the service finds that a descriptor is its stream to the journal, and writes to it.

#include <string_view>

namespace beamlink::daemon {

// systemd sets JOURNAL_STREAM to "DEV:INO" (decimal) of the stream it connected to the journal.
// True when fd is that very file; a redirected descriptor, a missing or malformed value is not.
bool isJournalStream(int fd, const char* journalStream);

// Writes all of text, retrying short writes and interruptions; gives up silently on an error.
// On a socket it sends with MSG_NOSIGNAL, so a journal that went away raises no SIGPIPE.
void writeAll(int fd, std::string_view text);

}  // namespace beamlink::daemon
