// SPDX-License-Identifier: MIT
#pragma once
// The sources of the position sent that the command line can choose: the moon for a station,
// or a rotator port that tracking programs drive. Each lives on the main thread and only sets
// the window's moon position through its hooks.

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MoonPosition.h"
#include "RotatorProtocol.h"

namespace beamlink {

class TForm1;
class RotctldServer;
struct CommandLineOptions;

// UTC as seconds since 1970-01-01.
using UtcClock = std::function<double()>;
double systemUtcSeconds();

class StationSource : public QObject {
public:
    StationSource(TForm1& form, Station station, UtcClock clock = systemUtcSeconds);
    ~StationSource() override;
    // The moon now, into the window.
    void update();

private:
    TForm1& form_;
    Station station_;
    UtcClock clock_;
    QTimer labels_;
};

class RotatorSource : public QObject, public RotatorTarget {
public:
    explicit RotatorSource(TForm1& form);
    ~RotatorSource() override;
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const;

    void setPosition(RotatorPosition position) override;
    std::optional<RotatorPosition> antennaPosition() const override { return antenna_; }

private:
    TForm1& form_;
    std::optional<RotatorPosition> set_;
    std::optional<RotatorPosition> antenna_;
    std::unique_ptr<RotctldServer> server_;
};

// The source the options choose, attached to the window, or none. Fails with a message when
// the rotator port cannot be opened.
std::unique_ptr<QObject> attachPositionSource(TForm1& form, const CommandLineOptions& options,
                                              std::string& error);

}  // namespace beamlink
