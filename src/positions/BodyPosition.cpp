// SPDX-License-Identifier: MIT
#include "BodyPosition.h"

#include <stdexcept>

namespace beamlink {

HorizonPosition bodyFromStation(Body body, const Station& station, double unixSeconds) {
    if (body == Body::moon) {
        return moonFromStation(station, unixSeconds);
    }
    throw std::logic_error("bodyFromStation: body not computed yet");
}

HorizonPosition bodyFromStation(Body body, const Station& station, double ut1UnixSeconds,
                                double ttMinusUt1Seconds) {
    if (body == Body::moon) {
        return moonFromStation(station, ut1UnixSeconds, ttMinusUt1Seconds);
    }
    throw std::logic_error("bodyFromStation: body not computed yet");
}

}  // namespace beamlink
