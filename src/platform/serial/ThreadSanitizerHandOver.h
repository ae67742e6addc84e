// SPDX-License-Identifier: MIT
#pragma once
// Qt is not built with ThreadSanitizer, so the order its event queue guarantees between posting
// an event in one thread and handling it in another is invisible to the sanitizer; it would
// report the event's own fields as a race. These two calls state that order for the batch events
// of the serial port, and nothing else. They compile to nothing without the sanitizer.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace beamlink {

#if defined(__SANITIZE_THREAD__)
// In the posting thread, after the event is built and before it is posted.
inline void handOverPosted(const void* event) {
    __tsan_release(const_cast<void*>(event));
}
// In the handling thread, before the event is read.
inline void handOverReceived(const void* event) {
    __tsan_acquire(const_cast<void*>(event));
}
#else
inline void handOverPosted(const void*) {}
inline void handOverReceived(const void*) {}
#endif

}  // namespace beamlink
