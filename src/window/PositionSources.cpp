// SPDX-License-Identifier: MIT
#include "PositionSources.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "BodyPosition.h"
#include "CommandLine.h"
#include "RotctldServer.h"

namespace beamlink {

namespace {

// "52.2000 N 5.1000 E": a place as people read it, four decimals (about 10 m).
std::string placeText(const Station& station) {
    char text[64];
    // The sign becomes the hemisphere letter, with 0 counted as N and E; 64 bytes hold any value
    // in the ranges parseStation accepts.
    std::snprintf(text, sizeof text, "%.4f %c %.4f %c", std::fabs(station.latitude),
                  station.latitude < 0 ? 'S' : 'N', std::fabs(station.longitude),
                  station.longitude < 0 ? 'W' : 'E');
    return text;
}

// The status line's spelling; the names of Body.h are the options'.
std::string bodyTitle(Body body) {
    switch (body) {
        case Body::moon:
            return "the moon";
        case Body::sun:
            return "the sun";
        case Body::casA:
            return "Cas A";
        case Body::cygA:
            return "Cyg A";
        case Body::tauA:
            return "Tau A";
        case Body::virA:
            return "Vir A";
    }
    // Reached only for a value outside the listed enumerators.
    return std::string(bodyName(body));
}

}  // namespace

double systemUtcSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Wall-clock seconds since 1970 with the nanoseconds as a fraction, so the value follows any
    // change to the system clock.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

StationSource::StationSource(Station station, Body body, UtcClock clock)
    : station_(station), body_(body), clock_(std::move(clock)) {}

std::optional<AzEl> StationSource::position() {
    // Computed afresh from the clock at each call, so this never returns nullopt.
    const HorizonPosition p = bodyFromStation(body_, station_, clock_());
    return AzEl{p.azimuth, p.elevation};
}

std::string StationSource::description() const {
    return "Sending " + bodyTitle(body_) + " for " + placeText(station_);
}

RotatorSource::RotatorSource(std::function<Clock::time_point()> clock)
    : clock_(std::move(clock)),
      server_(std::make_unique<RotctldServer>(*this, "beamlink " BEAMLINK_VERSION)) {}

RotatorSource::~RotatorSource() = default;

bool RotatorSource::listen(const QHostAddress& address, quint16 port, QString& error) {
    return server_->listen(address, port, error);
}

quint16 RotatorSource::port() const {
    return server_->port();
}

QHostAddress RotatorSource::address() const {
    return server_->address();
}

std::string RotatorSource::description() const {
    const QHostAddress address = this->address();
    std::string host = address.toString().toStdString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        host = "[" + host + "]";
    }
    return "Sending what tracking programs set on rotator port " + host + ":" +
           std::to_string(server_->port());
}

void RotatorSource::antennaReported(AzEl antenna) {
    antenna_ = antenna;
    // Stamped with this source's clock, which antennaPosition uses to judge the report's age.
    antennaAt_ = clock_();
}

void RotatorSource::setPosition(RotatorPosition position) {
    set_ = position;
    // The position is stored even when no host is attached yet; only the notice is skipped.
    if (host() != nullptr) {
        host()->positionChanged();
    }
}

std::optional<RotatorPosition> RotatorSource::antennaPosition() const {
    // No position while the link is down, before any report, or once the last report is older than
    // kReportTrusted.
    if (!linkUp_ || !antenna_ || clock_() - antennaAt_ > kReportTrusted) {
        return std::nullopt;
    }
    return antenna_;
}

// The target stays: control taken up again goes back to it.
RotatorTarget::StopResult RotatorSource::stop() {
    // Unavailable when there is no link or no host to act; failed when the host's stopControl
    // returns false.
    if (!linkUp_ || host() == nullptr) {
        return StopResult::unavailable;
    }
    return host()->stopControl() ? StopResult::done : StopResult::failed;
}

std::unique_ptr<PositionSource> makePositionSource(const CommandLineOptions& options,
                                                   std::string& error) {
    // Cleared first, so a null result with an empty error means no source was asked for, and one
    // with a message means listening failed.
    error.clear();
    // A station wins if both are set; parseCommandLine refuses that pair.
    if (options.station) {
        return std::make_unique<StationSource>(*options.station,
                                               options.target.value_or(Body::moon));
    }
    if (options.rotctld) {
        auto source = std::make_unique<RotatorSource>();
        const QString host = QString::fromStdString(options.rotctld->host);
        // QHostAddress reads only numeric text, so the name localhost is mapped to the IPv4
        // loopback address.
        const QHostAddress address = host == QStringLiteral("localhost")
                                         ? QHostAddress(QHostAddress::LocalHost)
                                         : QHostAddress(host);
        QString message;
        if (!source->listen(address, options.rotctld->port, message)) {
            error = "cannot listen for rotator clients on " + options.rotctld->host + ":" +
                    std::to_string(options.rotctld->port) + ": " + message.toStdString();
            return nullptr;
        }
        return source;
    }
    return nullptr;
}

}  // namespace beamlink
