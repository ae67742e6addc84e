// SPDX-License-Identifier: MIT
#include "TransmitCycle.h"

#include "OutgoingRecord.h"

namespace beamlink {

namespace {

std::uint8_t statusOf(const LinkState& s) {
    // Each set flag adds its own weight: flags 16 and 2 give 18.
    return static_cast<std::uint8_t>((s.StatusFlag16 ? 16 : 0) + (s.StatusFlag8 ? 8 : 0) +
                                     (s.StatusFlag4 ? 4 : 0) + (s.StatusFlag2 ? 2 : 0));
}

}  // namespace

void runTransmitCycle(LinkState& state, bool OnOff, const RecordWriter& write,
                      const TimeFieldEncoder& encodeTime) {
    if (!OnOff || !state.LinkActive) {
        return;
    }
    // Both words come from the moon position and serve the control records and the position record
    // alike.
    std::uint16_t azWord = azimuthWord(state.MoonAz);
    std::uint16_t elWord = elevationWord(state.MoonEl);

    if (state.ControlPending) {
        state.ControlPending = false;
        write(formatRecord(kStartControlCode, azWord, elWord, kStartControlCode));
        state.ControlStarted = true;
    }
    // When both are pending, start-control goes out before stop-control, and the regular record
    // follows: three writes in one cycle.
    if (state.StopPending) {
        state.StopPending = false;
        write(formatRecord(kStopControlCode, azWord, elWord, kStopControlCode));
    }

    state.StatusByte = statusOf(state);
    std::uint8_t code = kPositionCode;
    // Without an encoder the position record goes out even while TimePending is set.
    if (state.TimePending && encodeTime) {
        encodeTime(state, code, azWord, elWord, state.StatusByte);
        // An antenna report whose acknowledgement equals the year byte ends the time records; the
        // code and status return to position and 0.
        if (static_cast<std::int32_t>(state.StatusByte) == state.AckValue) {
            state.TimePending = false;
            state.StatusByte = 0;
            code = kPositionCode;
        }
    }
    write(formatRecord(code, azWord, elWord, state.StatusByte));
    state.StatusByte = 0;
}

}  // namespace beamlink
