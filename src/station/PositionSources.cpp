// SPDX-License-Identifier: MIT
#include "PositionSources.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BodyPosition.h"
#include "CommandLine.h"
#include "PointingCorrection.h"
#include "RotctldServer.h"
#include "SmallFile.h"

namespace beamlink {

namespace {

// "52.2000 N 5.1000 E": a place as people read it, four decimals (about 10 m).
std::string placeText(const Station& station) {
    // The hemisphere letter carries the sign, so the number is always the absolute value: a
    // latitude of -33.86881 becomes "33.8688 S". Sixty-four bytes hold two such fields even at
    // their widest, like "180.0000 W".
    char text[64];
    std::snprintf(text, sizeof text, "%.4f %c %.4f %c", std::fabs(station.latitude),
                  station.latitude < 0 ? 'S' : 'N', std::fabs(station.longitude),
                  station.longitude < 0 ? 'W' : 'E');
    return text;
}

// The status line's spelling; the names of Body.h are the options'.
std::string bodyTitle(Body body) {
    // Each listed body gets its status-line spelling. Any other enumerator value falls through to
    // the option name from bodyName.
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
    return std::string(bodyName(body));
}

}  // namespace

double systemUtcSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds plus nanoseconds scaled to seconds: tv_sec 100 and tv_nsec 500000000 give
    // 100.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

StationSource::StationSource(Station station, Body body, UtcClock clock)
    : station_(station), body_(body), clock_(std::move(clock)) {}

std::optional<AzEl> StationSource::position() {
    // Computed again from the clock at every call, so the result follows the body across the sky
    // and is never empty.
    const HorizonPosition p = bodyFromStation(body_, station_, clock_());
    return AzEl{p.azimuth, p.elevation};
}

std::string StationSource::description() const {
    return "Sending " + bodyTitle(body_) + " for " + placeText(station_);
}

RotatorSource::RotatorSource(std::function<Clock::time_point()> clock, RotatorMotion motion)
    : clock_(std::move(clock)),
      motion_(motion),
      server_(std::make_unique<RotctldServer>(*this, "beamlink " BEAMLINK_VERSION)) {}

RotatorSource::~RotatorSource() = default;

bool RotatorSource::listen(const QHostAddress& address, quint16 port, QString& error) {
    return server_->listen(address, port, error);
}

bool RotatorSource::adopt(int listeningSocket, QString& error) {
    return server_->adopt(listeningSocket, error);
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
    // Brackets keep the port's colon apart from the address's own colons, as in "[::1]:4533".
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        host = "[" + host + "]";
    }
    return "Sending what tracking programs set on rotator port " + host + ":" +
           std::to_string(server_->port());
}

std::string RotatorSource::condition() const {
    // The age is cut to whole seconds. 59 s reads "last command 59 s ago", while 60 s or more
    // reads "over a minute ago".
    const int clients = server_->clientCount();
    std::string text = std::to_string(clients) + (clients == 1 ? " client" : " clients");
    if (const auto last = server_->lastCommandAt()) {
        const auto age =
            std::chrono::duration_cast<std::chrono::seconds>(RotctldServer::Clock::now() - *last)
                .count();
        text += age < 60 ? ", last command " + std::to_string(age) + " s ago"
                         : ", last command over a minute ago";
    }
    if (move_) {
        text += ", moving";
    }
    return text;
}

// Before any position is set, the antenna stays where it last reported (the fixed position
// only when it never did).
std::optional<AzEl> RotatorSource::position() {
    // The order of precedence is: a running move, then a set position, then the antenna's last
    // report. Before any of these it has no position.
    if (move_) {
        return moved(*move_);
    }
    if (set_) {
        return set_;
    }
    return antenna_;
}

void RotatorSource::antennaReported(AzEl antenna) {
    antenna_ = antenna;
    antennaAt_ = clock_();
}

void RotatorSource::setPosition(RotatorPosition position) {
    // Any move is dropped so that position() returns the new target and not a point still
    // drifting. The host then reads it again and takes up control that a tracker's stop ended.
    move_.reset();
    set_ = position;
    if (host() != nullptr) {
        host()->positionChanged();
        host()->resumeControl();
    }
}

std::optional<RotatorPosition> RotatorSource::antennaPosition() const {
    // A report counts only while the link is up and the report is younger than kReportTrusted. A
    // report 11 s old gives none. With a host, the report passes through uncorrectReport with the
    // host's pointing correction.
    if (!linkUp_ || !antenna_ || clock_() - antennaAt_ > kReportTrusted) {
        return std::nullopt;
    }
    return host() != nullptr ? uncorrectReport(host()->correction(), *antenna_) : *antenna_;
}

// The target stays: control taken up again goes back to it. A stop during a move ends only the
// move (CQRLOG sends one when its button is released).
RotatorTarget::StopResult RotatorSource::stop() {
    if (move_) {
        // The move is frozen where it has got to, so the position stays there instead of jumping
        // back to the earlier target.
        set_ = moved(*move_);
        move_.reset();
        return StopResult::done;
    }
    // With no move to end, stopping needs the link and a host to hand the stop to.
    if (!linkUp_ || host() == nullptr) {
        return StopResult::unavailable;
    }
    return host()->stopControl() ? StopResult::done : StopResult::failed;
}

RotatorTarget::Result RotatorSource::park() {
    // A park is a set of the configured park position, so it resumes control just as setPosition
    // does.
    if (!motion_.park) {
        return Result::notAvailable;
    }
    setPosition(*motion_.park);
    return Result::done;
}

// From the antenna's last report as the client sees it, or from the position set when there is
// none to trust.
RotatorTarget::Result RotatorSource::move(MoveDirection direction, int speed) {
    // The starting point falls back in order: the trusted antenna report, then the current point
    // of a running move, then the set position.
    std::optional<AzEl> from = antennaPosition();
    if (!from) {
        from = move_ ? std::optional(moved(*move_)) : set_;
    }
    if (!from) {
        return Result::unavailable;
    }
    // Speed is a percentage of moveRate; dividing by 100.0 avoids integer truncation. For example,
    // moveRate 2 at speed 50 gives 1 degree a second. since is now, and moved() counts from it.
    move_ = Move{*from, direction, motion_.moveRate * speed / 100.0, clock_()};
    if (host() != nullptr) {
        host()->positionChanged();
    }
    return Result::done;
}

AzEl RotatorSource::moved(const Move& m) const {
    // The turn grows linearly with elapsed time: 5 s at 1 degree a second up from 30 degrees gives
    // 35. Elevation stops at kMinElevation or kMaxElevation, while azimuth is folded by
    // foldAzimuth.
    const long double seconds = std::chrono::duration<long double>(clock_() - m.since).count();
    const long double turned = seconds * m.rate;
    AzEl p = m.from;
    switch (m.direction) {
        case MoveDirection::up:
            p.elevation = std::min<long double>(p.elevation + turned, kMaxElevation);
            break;
        case MoveDirection::down:
            p.elevation = std::max<long double>(p.elevation - turned, kMinElevation);
            break;
        case MoveDirection::left:
            p.azimuth = foldAzimuth(p.azimuth - turned);
            break;
        case MoveDirection::right:
            p.azimuth = foldAzimuth(p.azimuth + turned);
            break;
    }
    return p;
}

RotatorLimits RotatorSource::limits() const {
    RotatorLimits limits;
    // The defaults of RotatorLimits stand unless the host's correction limits an axis; each axis
    // is taken on its own.
    if (host() == nullptr) {
        return limits;
    }
    const PointingCorrection& c = host()->correction();
    if (c.azimuthLimits) {
        limits.minAzimuth = c.azimuthLimits->min;
        limits.maxAzimuth = c.azimuthLimits->max;
    }
    if (c.elevationLimits) {
        limits.minElevation = c.elevationLimits->min;
        limits.maxElevation = c.elevationLimits->max;
    }
    return limits;
}

AzelSource::AzelSource(std::string path, AzelLine line, UtcClock clock)
    : path_(std::move(path)), line_(line), clock_(std::move(clock)) {}

std::optional<AzEl> AzelSource::position() {
    // The file is a few hundred bytes; anything much larger is not azel.dat.
    constexpr std::size_t kMaxSize = 4096;
    // The order is read, then parse, then age. Any failure records why and returns lastGood_,
    // which is empty before the first good read.
    const SmallFile file = readSmallFile(path_, kMaxSize);
    if (file.status != SmallFile::Status::read) {
        state_ = State::missing;
        return lastGood_;
    }
    const AzelRead read = readAzelText(file.text, line_);
    if (read.status != AzelRead::Status::ok) {
        state_ = State::halfWritten;
        return lastGood_;
    }
    struct stat st {};
    // When stat fails, the age test is skipped and a parsed position is still taken.
    if (::stat(path_.c_str(), &st) == 0) {
        // Modification time as Unix seconds, like clock_. Written at 1000.0 and read at 1011.0
        // gives 11 > 10, so it counts as stale.
        const double modified =
            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
        if (clock_() - modified > kStale) {
            state_ = State::stale;
            return lastGood_;
        }
    }
    state_ = State::ok;
    // Only a read that passes every test replaces the held position.
    lastGood_ = read.position;
    return lastGood_;
}

std::string AzelSource::description() const {
    const char* line = line_ == AzelLine::moon ? "moon" : line_ == AzelLine::sun ? "sun" : "source";
    return std::string("Sending the ") + line + " line of " + path_;
}

std::string AzelSource::condition() const {
    // The suffix appears only once some read has succeeded.
    const std::string holding = lastGood_ ? ", holding the last good position" : "";
    switch (state_) {
        case State::unread:
        case State::ok:
            return {};
        case State::missing:
            return "file missing" + holding;
        case State::halfWritten:
            return "file half-written" + holding;
        case State::stale:
            return "file older than " + std::to_string(static_cast<int>(kStale)) + " s" + holding;
    }
    return {};
}

std::unique_ptr<PositionSource> makePositionSource(const CommandLineOptions& options,
                                                   std::string& error, int listeningSocket) {
    // Cleared first, so a null result with an empty error means that no source was chosen.
    error.clear();
    // The options are checked in order: station, then azel file, then rotator port. The first one
    // present decides the source.
    if (options.station) {
        return std::make_unique<StationSource>(*options.station,
                                               options.target.value_or(Body::moon));
    }
    if (options.tracker.azel) {
        // The default is the moon line when no body is given.
        const AzelBody body = options.tracker.azelBody.value_or(AzelBody::moon);
        return std::make_unique<AzelSource>(*options.tracker.azel,
                                            body == AzelBody::sun      ? AzelLine::sun
                                            : body == AzelBody::source ? AzelLine::source
                                                                       : AzelLine::moon);
    }
    if (options.rotctld) {
        auto source = std::make_unique<RotatorSource>(
            RotatorSource::Clock::now,
            RotatorMotion{options.tracker.park,
                          options.tracker.moveRate.value_or(kDefaultMoveRate)});
        const QString host = QString::fromStdString(options.rotctld->host);
        // QHostAddress parses address literals, so the name localhost is mapped to the IPv4
        // loopback by hand.
        const QHostAddress address = host == QStringLiteral("localhost")
                                         ? QHostAddress(QHostAddress::LocalHost)
                                         : QHostAddress(host);
        QString message;
        // A passed socket takes precedence; the configured host and port are then used for
        // nothing.
        if (listeningSocket >= 0) {
            if (!source->adopt(listeningSocket, message)) {
                error =
                    "cannot serve rotator clients on the socket passed by the service "
                    "manager: " +
                    message.toStdString();
                return nullptr;
            }
            return source;
        }
        if (!source->listen(address, options.rotctld->port, message)) {
            error = "cannot listen for rotator clients on " + options.rotctld->host + ":" +
                    std::to_string(options.rotctld->port) + ": " + message.toStdString();
            return nullptr;
        }
        return source;
    }
    // No source option was given, so the caller keeps the fixed position.
    return nullptr;
}

}  // namespace beamlink
