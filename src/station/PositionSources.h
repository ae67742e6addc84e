// SPDX-License-Identifier: MIT
#pragma once
// The sources of the position sent that the options can choose: a body for a station, or a
// rotator port that tracking programs drive. Neither knows the window; it asks them.

#include <QHostAddress>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AzelFile.h"
#include "Body.h"
#include "MoonPosition.h"
#include "PositionSource.h"
#include "RotatorProtocol.h"
#include "TrackerSettings.h"

namespace beamlink {

class RotctldServer;
struct CommandLineOptions;

// UTC as seconds since 1970-01-01.
using UtcClock = std::function<double()>;
double systemUtcSeconds();

// Where the body stands for the station at the moment it is asked.
class StationSource : public PositionSource {
public:
    StationSource(Station station, Body body = Body::moon, UtcClock clock = systemUtcSeconds);

    std::optional<AzEl> position() override;
    std::string description() const override;

    const Station& station() const { return station_; }
    Body body() const { return body_; }

private:
    Station station_;
    Body body_;
    UtcClock clock_;
};

// What a rotator client's park and move commands do.
struct RotatorMotion {
    std::optional<AzEl> park;            // none: park answers RPRT -11
    double moveRate = kDefaultMoveRate;  // degrees a second at 100 %
};

// Hamlib's rotator protocol on a TCP port: a client's position is sent, `p` answers the
// antenna's reports while they can be trusted, `S` stops steering the beam (or ends a move).
// Before the first position set, the antenna's last report is held.
class RotatorSource : public PositionSource, public RotatorTarget {
public:
    using Clock = std::chrono::steady_clock;
    // A report older than this is no longer the antenna's position.
    static constexpr std::chrono::seconds kReportTrusted{10};

    explicit RotatorSource(std::function<Clock::time_point()> clock = Clock::now,
                           RotatorMotion motion = {});
    ~RotatorSource() override;
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    // Serves on a listening socket it takes over (socket activation).
    bool adopt(int listeningSocket, QString& error);
    quint16 port() const;
    QHostAddress address() const;

    std::optional<AzEl> position() override;
    bool holdsReport() const override { return !set_ && !move_ && antenna_.has_value(); }
    void antennaReported(AzEl antenna) override;
    void linkChanged(bool up) override { linkUp_ = up; }
    std::string description() const override;
    std::string condition() const override;

    void setPosition(RotatorPosition position) override;
    std::optional<RotatorPosition> antennaPosition() const override;
    StopResult stop() override;
    Result park() override;
    bool parkable() const override { return motion_.park.has_value(); }
    Result move(MoveDirection direction, int speed) override;
    RotatorLimits limits() const override;

    const RotctldServer& server() const { return *server_; }

private:
    struct Move {
        AzEl from;
        MoveDirection direction;
        double rate;  // degrees a second
        Clock::time_point since;
    };
    AzEl moved(const Move& move) const;

    std::function<Clock::time_point()> clock_;
    RotatorMotion motion_;
    std::optional<Move> move_;
    std::optional<RotatorPosition> set_;
    std::optional<RotatorPosition> antenna_;
    Clock::time_point antennaAt_{};
    bool linkUp_ = false;
    std::unique_ptr<RotctldServer> server_;
};

// WSJT-X's azel.dat, read right before each cycle and once a second. A file that is missing,
// half-written or older than kStale holds the last good position and is said.
class AzelSource : public PositionSource {
public:
    // Unix time of the wall clock, as the file's modification time is.
    static constexpr double kStale = 10;

    AzelSource(std::string path, AzelLine line, UtcClock clock = systemUtcSeconds);

    std::optional<AzEl> position() override;
    std::string description() const override;
    std::string condition() const override;

private:
    enum class State { unread, ok, missing, halfWritten, stale };

    std::string path_;
    AzelLine line_;
    UtcClock clock_;
    State state_ = State::unread;
    std::optional<AzEl> lastGood_;
};

// The source the options choose; none (and `error` empty) for the fixed position. None with a
// message in `error` when the rotator port cannot listen. A rotator port serves on
// `listeningSocket` (taken over) instead of binding its address when one is given.
std::unique_ptr<PositionSource> makePositionSource(const CommandLineOptions& options,
                                                   std::string& error, int listeningSocket = -1);

}  // namespace beamlink
