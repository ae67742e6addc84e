// SPDX-License-Identifier: MIT
#pragma once
// Where a body a station may point at stands on its sky: the moon, the sun, or one of the
// radio sources of Body.h.

#include "Body.h"
#include "MoonPosition.h"

namespace beamlink {

// Topocentric azimuth (from north through east) and geometric elevation (no refraction).
// Time scales as for moonFromStation: `unixSeconds` is UTC, UT1 taken equal to it.
HorizonPosition bodyFromStation(Body body, const Station& station, double unixSeconds);

// The same for a given TT-UT1 in seconds.
HorizonPosition bodyFromStation(Body body, const Station& station, double ut1UnixSeconds,
                                double ttMinusUt1Seconds);

}  // namespace beamlink
