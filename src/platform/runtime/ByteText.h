// SPDX-License-Identifier: MIT
#pragma once
// Bytes from outside (the beam unit, a file) shown as plain ASCII text.

#include <string>
#include <string_view>

namespace beamlink {

// A byte outside printable ASCII as \xHH (upper-case hex) and a backslash as \\; the rest as it
// is. The result is valid UTF-8 and reads back unambiguously.
std::string escapedBytes(std::string_view bytes);

}  // namespace beamlink
