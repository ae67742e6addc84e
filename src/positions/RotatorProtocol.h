// SPDX-License-Identifier: MIT
#pragma once
// Hamlib's rotator network protocol, as rotctld speaks it, for one client: commands in, answers
// out. No sockets here; the server feeds each client's bytes through its own session.

#include <optional>
#include <string>
#include <string_view>

#include "PositionSource.h"

namespace beamlink {

using RotatorPosition = AzEl;

// The range advertised and accepted.
inline constexpr long double kMinAzimuth = -180;
inline constexpr long double kMaxAzimuth = 540;
inline constexpr long double kMinElevation = -90;
inline constexpr long double kMaxElevation = 90;

// What \dump_state and \dump_caps report.
struct RotatorLimits {
    long double minAzimuth = kMinAzimuth;
    long double maxAzimuth = kMaxAzimuth;
    long double minElevation = kMinElevation;
    long double maxElevation = kMaxElevation;
};

// Hamlib's move directions, as sent after M.
enum class MoveDirection { up = 2, down = 4, left = 8, right = 16 };
inline constexpr int kMinMoveSpeed = 1;
inline constexpr int kMaxMoveSpeed = 100;

// What the protocol reads and changes.
class RotatorTarget {
public:
    enum class Result {
        done,          // carried out, or nothing was steering the beam (stop)
        unavailable,   // the link to the unit is down: nothing changed
        failed,        // carrying it out raised an error
        notAvailable,  // this rotator has no such thing (no park position)
    };
    using StopResult = Result;

    virtual ~RotatorTarget() = default;
    // A position to send from now on: azimuth folded into 0 <= az < 360, -90 <= el <= 90.
    virtual void setPosition(RotatorPosition position) = 0;
    // The antenna position while the unit's reports can be trusted; none otherwise (no report
    // yet, a report too old, the link down).
    virtual std::optional<RotatorPosition> antennaPosition() const = 0;
    // Stop turning the antenna.
    virtual StopResult stop() = 0;
    // Send the park position.
    virtual Result park() { return Result::notAvailable; }
    virtual bool parkable() const { return false; }
    // Turn from where the antenna is, at `speed` percent of the move rate, until stop or a
    // position is set.
    virtual Result move(MoveDirection /*direction*/, int /*speed*/) { return Result::notAvailable; }
    virtual RotatorLimits limits() const { return {}; }
};

// A command line longer than this ends the session.
inline constexpr std::size_t kMaxCommandLine = 256;

class RotatorSession {
public:
    // `info` answers get_info; `model` names the rotator in dump_caps.
    explicit RotatorSession(std::string info, std::string model = "beamlink");

    // Takes the next received bytes (any split) and returns the answers to send, in order.
    // Lines end with LF or CR. After `q`, or a line over kMaxCommandLine, the session is closed:
    // the rest is ignored and the connection should end once the answer is out.
    std::string receive(std::string_view bytes, RotatorTarget& target);
    bool closed() const { return closed_; }

private:
    std::string command(std::string_view line, RotatorTarget& target);

    std::string info_;
    std::string model_;
    std::string pending_;
    bool closed_ = false;
};

// 0 <= result < 360 for an azimuth in the advertised range.
long double foldAzimuth(long double az);

}  // namespace beamlink
