#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes data/moon_pyephem.csv: the moon's topocentric azimuth and elevation from PyEphem
(python3-ephem, its own lunar theory) for a fixed set of moments and stations, as the independent
reference for the ephemeris test. Run once with Debian's /usr/bin/python3; the output is kept.

PyEphem's alt/az are apparent; pressure = 0 turns refraction off, so its elevation is the
geometric one. Its TT-UT is its own delta-T model; the table carries it so the test can use the
same one, and UT is the given UTC.
"""
import calendar
import math
import os
import random

import ephem

STATIONS = [
    # name, latitude, longitude, height (m)
    ("equator-greenwich", 0.0, 0.0, 0.0),
    ("mid-north", 52.2, 5.1, 0.0),
    ("mid-south", -33.9, 18.4, 0.0),
    ("andes", -24.6, -70.4, 3000.0),
    ("rockies", 39.8, -105.0, 3000.0),
    ("high-north", 78.2, 15.6, 0.0),
    ("high-south", -77.8, 166.7, 0.0),
    ("dateline-east", -17.0, 179.9, 0.0),
    ("dateline-west", 65.0, -179.9, 3000.0),
    ("tibet", 30.0, 91.0, 3000.0),
]

START = calendar.timegm((1990, 1, 1, 0, 0, 0))
END = calendar.timegm((2100, 12, 31, 23, 59, 59))
ROWS = 300


def main():
    rng = random.Random(20261212)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "moon_pyephem.csv")
    with open(out, "w") as f:
        f.write("# PyEphem %s, pressure 0; unix_utc,lat,lon,height_m,tt_minus_ut_s,az_deg,el_deg\n"
                % ephem.__version__)
        for i in range(ROWS):
            _, lat, lon, height = STATIONS[i % len(STATIONS)]
            t = rng.randint(START, END)
            obs = ephem.Observer()
            obs.lat = str(lat)
            obs.lon = str(lon)
            obs.elevation = height
            obs.pressure = 0
            obs.date = ephem.Date((ephem.Date("1970/1/1") + t / 86400.0))
            moon = ephem.Moon(obs)
            dt = ephem.delta_t(obs.date)
            f.write("%d,%.6f,%.6f,%.1f,%.6f,%.9f,%.9f\n" % (
                t, lat, lon, height, dt, math.degrees(moon.az), math.degrees(moon.alt)))


if __name__ == "__main__":
    main()
