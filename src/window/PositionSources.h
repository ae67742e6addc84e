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

#include "Body.h"
#include "MoonPosition.h"
#include "PositionSource.h"
#include "RotatorProtocol.h"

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

// Hamlib's rotator protocol on a TCP port: a client's position is sent, `p` answers the
// antenna's reports while they can be trusted, `S` stops steering the beam.
class RotatorSource : public PositionSource, public RotatorTarget {
public:
    using Clock = std::chrono::steady_clock;
    // A report older than this is no longer the antenna's position.
    static constexpr std::chrono::seconds kReportTrusted{10};

    explicit RotatorSource(std::function<Clock::time_point()> clock = Clock::now);
    ~RotatorSource() override;
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const;
    QHostAddress address() const;

    std::optional<AzEl> position() override { return set_; }
    void antennaReported(AzEl antenna) override;
    void linkChanged(bool up) override { linkUp_ = up; }
    std::string description() const override;

    void setPosition(RotatorPosition position) override;
    std::optional<RotatorPosition> antennaPosition() const override;
    StopResult stop() override;

private:
    std::function<Clock::time_point()> clock_;
    std::optional<RotatorPosition> set_;
    std::optional<RotatorPosition> antenna_;
    Clock::time_point antennaAt_{};
    bool linkUp_ = false;
    std::unique_ptr<RotctldServer> server_;
};

// The source the options choose; none (and `error` empty) for the fixed position. None with a
// message in `error` when the rotator port cannot listen.
std::unique_ptr<PositionSource> makePositionSource(const CommandLineOptions& options,
                                                   std::string& error);

}  // namespace beamlink
