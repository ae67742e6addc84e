// SPDX-License-Identifier: MIT
#include "AntennaModel.h"

#include <algorithm>

namespace beamlink::sim {

namespace {
// Elevation words at or above this value are negative: word 36150 gives -1.5 degrees, while word
// 150 gives 1.5.
constexpr unsigned kNegativeElevation = 36000;
}

// Hundredths of a degree, so word 4310 gives 43.1 degrees.
long double azimuthOfWord(unsigned word) {
    return static_cast<long double>(word) / 100;
}

long double elevationOfWord(unsigned word) {
    if (word >= kNegativeElevation) {
        return -static_cast<long double>(word - kNegativeElevation) / 100;
    }
    return static_cast<long double>(word) / 100;
}

void AntennaModel::apply(const ReceivedRecord& record, double nowSec) {
    // The position reached under the old target and start state is fixed at nowSec first, so a new
    // target only steers movement from this moment on.
    settle(nowSec);
    switch (record.kind()) {
        case RecordKind::StartControl:
            started_ = true;
            // Start-control also commands a position, so it shares the position handling below.
            [[fallthrough]];
        case RecordKind::Position:
            // After time records, code 67 with status 0 is the acknowledged time record: its
            // words are the time, not a position.
            if (awaitingAck_ && record.f4 == 0) {
                // The acknowledged time record leaves the target where it was.
                awaitingAck_ = false;
                break;
            }
            awaitingAck_ = false;
            targetAz_ = azimuthOfWord(record.f2);
            targetEl_ = elevationOfWord(record.f3);
            break;
        case RecordKind::StopControl:
            started_ = false;
            break;
        case RecordKind::Time:
            ack_ = static_cast<int>(record.f4);
            awaitingAck_ = true;
            break;
        case RecordKind::Unknown:
            break;
    }
}

long double AntennaModel::along(long double from, long double to, double nowSec) const {
    // Before control starts, or when no time has passed since the reference, the antenna stays at
    // the reference.
    if (!started_ || nowSec <= refTime_) {
        return from;
    }
    // At 5 degrees per second over 2 seconds the reach is 10 degrees, so from 0 toward 43.1 the
    // result is 10.
    long double reach = static_cast<long double>(slew_) * (nowSec - refTime_);
    // The clamp stops the move at the target instead of overshooting it.
    return from < to ? std::min(to, from + reach) : std::max(to, from - reach);
}

long double AntennaModel::az(double nowSec) const {
    return along(refAz_, targetAz_, nowSec);
}
long double AntennaModel::el(double nowSec) const {
    return along(refEl_, targetEl_, nowSec);
}

void AntennaModel::settle(double nowSec) {
    refAz_ = az(nowSec);
    refEl_ = el(nowSec);
    // Reference time only moves forward, so an earlier nowSec leaves the reference unchanged.
    refTime_ = std::max(refTime_, nowSec);
}

}  // namespace beamlink::sim
