// SPDX-License-Identifier: MIT
#include "IniProfile.h"

namespace beamlink {

// file_ is declared before text_, so the file is locked before it is read.
IniProfile::IniProfile(const std::string& path)
    : file_(path, kLockWait), text_(file_.read(kMaxFileSize)) {}

void IniProfile::Commit() {
    file_.replace(text_.text());
}

}  // namespace beamlink
