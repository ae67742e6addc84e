// SPDX-License-Identifier: MIT
#include "EComPort.h"

#include <utility>

#include "Translate.h"

namespace beamlink {

namespace {

// Returns the untranslated English text. The switch names every enumerator, so the fallback is
// reached only for a value outside the enum.
const char* englishText(ComError code) {
    switch (code) {
        case ComError::OpenFailed:
            return "Unable to open com port";
        case ComError::WriteFailed:
            return "WriteFile function failed";
        case ComError::SetupCommFailed:
            return "SetupComm function failed";
        case ComError::SetStateFailed:
            return "SetCommState function failed";
        case ComError::SetTimeoutsFailed:
            return "SetCommTimeouts failed";
        case ComError::PurgeFailed:
            return "PurgeComm function failed";
        case ComError::ClearCommFailed:
            return "ClearCommError function failed";
        case ComError::ModemStatusFailed:
            return "GetCommModemStatus function failed";
        case ComError::StoreFailed:
            return "Failed to store settings";
    }
    return "Unknown error";
}

// The suffix is added only for winCode 0 or above. For example, (WriteFailed, 5) gives the
// translated "WriteFile function failed" followed by " (win error code: 5)", while the default -1
// gives the bare text.
std::string fullMessage(ComError code, int winCode) {
    std::string text = comErrorText(code);
    if (winCode >= 0) {
        // The suffix wording stays as users know it from the other platform.
        text += " (win error code: " + std::to_string(winCode) + ")";
    }
    return text;
}

}  // namespace

// The table stays English; each caller gets the text through the cport domain, and what() is built
// from this.
std::string comErrorText(ComError code) {
    return cportText(englishText(code));
}

EComPort::EComPort(ComError code, int winCode)
    : std::runtime_error(fullMessage(code, winCode)), code_(code), winCode_(winCode) {}

// `detail` is kept only for Detail(): what() comes from code and winCode alone, exactly as in the
// two-argument constructor.
EComPort::EComPort(ComError code, int winCode, std::string detail)
    : std::runtime_error(fullMessage(code, winCode)),
      code_(code),
      winCode_(winCode),
      detail_(std::move(detail)) {}

}  // namespace beamlink
