// SPDX-License-Identifier: MIT
#include "PositionSources.h"

#include <time.h>

#include "CommandLine.h"
#include "Main.h"
#include "RotctldServer.h"

namespace beamlink {

namespace {

constexpr int kLabelPeriodMs = 1000;

}  // namespace

double systemUtcSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

StationSource::StationSource(TForm1& form, Station station, UtcClock clock)
    : form_(form), station_(station), clock_(std::move(clock)) {
    form_.setPositionHooks({[this] { update(); }, {}});
    labels_.setInterval(kLabelPeriodMs);
    QObject::connect(&labels_, &QTimer::timeout, this, [this] { update(); });
    labels_.start();
}

StationSource::~StationSource() {
    form_.setPositionHooks({});
}

void StationSource::update() {
    const HorizonPosition moon = moonFromStation(station_, clock_());
    form_.setMoonPosition(moon.azimuth, moon.elevation);
}

RotatorSource::RotatorSource(TForm1& form)
    : form_(form), server_(std::make_unique<RotctldServer>(*this, "beamlink " BEAMLINK_VERSION)) {
    form_.setPositionHooks({[this] {
                                // Activation sets the fixed position; a client's stands.
                                if (set_) {
                                    form_.setMoonPosition(set_->azimuth, set_->elevation);
                                }
                            },
                            [this](long double az, long double el) {
                                antenna_ = RotatorPosition{az, el};
                            }});
}

RotatorSource::~RotatorSource() {
    form_.setPositionHooks({});
}

bool RotatorSource::listen(const QHostAddress& address, quint16 port, QString& error) {
    return server_->listen(address, port, error);
}

quint16 RotatorSource::port() const {
    return server_->port();
}

void RotatorSource::setPosition(RotatorPosition position) {
    set_ = position;
    form_.setMoonPosition(position.azimuth, position.elevation);
}

std::unique_ptr<QObject> attachPositionSource(TForm1& form, const CommandLineOptions& options,
                                              std::string& error) {
    if (options.station) {
        return std::make_unique<StationSource>(form, *options.station);
    }
    if (options.rotctld) {
        auto source = std::make_unique<RotatorSource>(form);
        const QString host = QString::fromStdString(options.rotctld->host);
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
