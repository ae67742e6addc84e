// SPDX-License-Identifier: MIT
#pragma once
// Where the position sent comes from, beyond the fixed one: a body for a station, or a rotator
// port that tracking programs drive. The window asks its source right before each cycle that
// sends and tells it of each antenna report and of the port's condition. A source knows no
// window: what it may ask of one goes through PositionHost, which the window implements.
// Everything here runs on the main thread.

#include <optional>
#include <string>

namespace beamlink {

// Degrees: azimuth from north through east, elevation above the horizon.
struct AzEl {
    long double azimuth = 0;
    long double elevation = 0;
};

struct PointingCorrection;

// What a source may ask of the window that asks it.
class PositionHost {
public:
    virtual ~PositionHost() = default;
    // The source's position changed between cycles (a tracking program set one): the window
    // asks for it at once, so the Moon row and the sky view show it.
    virtual void positionChanged() = 0;
    // Stops steering the beam as the operator would: with "Send data and control beam"
    // selected, selects "Send data to beam unit", whose action arms the stop-control record
    // for the next cycle; with any other mode does nothing. False when the mode action raised
    // an error, which the window has then shown as it shows errors raised by line events.
    virtual bool stopControl() = 0;
    // A tracking program set a position: control that a stopControl() ended is taken up again
    // (the operator's own selection of "Send data to beam unit" is never overridden).
    virtual void resumeControl() = 0;
    // The pointing corrections in force, which the antenna's reports are given back through.
    virtual const PointingCorrection& correction() const = 0;
};

class PositionSource {
public:
    virtual ~PositionSource() = default;

    // Set by the window when it takes the source, cleared when it lets it go.
    void setHost(PositionHost* host) { host_ = host; }

    // The position to send now. Asked right before each cycle that sends, at activation, when
    // the source is taken, and once a second for the Moon row. None keeps the position in
    // force (the fixed one, until a tracking program sets one).
    virtual std::optional<AzEl> position() = 0;
    // The position() is the antenna's own last report, held where it is: sent as it came on
    // the wire, no correction applied.
    virtual bool holdsReport() const { return false; }
    // Each accepted antenna report.
    virtual void antennaReported(AzEl /*antenna*/) {}
    // Whether the port is open and not lost: told when the source is taken and at each change.
    virtual void linkChanged(bool /*up*/) {}
    // What is sent, for the status line ("moon for 52.2000 N 5.1000 E", "rotator port ...").
    virtual std::string description() const = 0;
    // What changes while it runs ("2 rotator clients, last command 3 s ago"); empty for none.
    virtual std::string condition() const { return {}; }

protected:
    PositionHost* host() const { return host_; }

private:
    PositionHost* host_ = nullptr;
};

}  // namespace beamlink
