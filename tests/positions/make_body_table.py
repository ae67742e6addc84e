#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes data/bodies_pyephem.csv: the topocentric azimuth and elevation of the sun and the four
radio sources from PyEphem (python3-ephem: its own solar theory, its own precession, nutation,
aberration and light deflection) for a fixed set of moments and stations, as the independent
reference for the ephemeris test. Run once with Debian's /usr/bin/python3; the output is kept.

The moments and stations are drawn as for the moon's table (make_moon_table.py). PyEphem's alt/az
are apparent; pressure = 0 turns refraction off, so its elevation is the geometric one. The radio
sources are fixed bodies at their J2000 catalogue positions with epoch J2000. Its TT-UT is its own
delta-T model; the table carries it so the test can use the same one, and UT is the given UTC.
"""
import math
import os
import random
import sys

import ephem

sys.dont_write_bytecode = True  # importing the moon's table leaves no cache in the tree
from make_moon_table import END, START, STATIONS

MOMENTS = 300

# name as Body.h spells it, right ascension and declination at J2000
RADIO_SOURCES = [
    ("cas-a", "23:23:24.0", "58:48:54"),
    ("cyg-a", "19:59:28.36", "40:44:02.1"),
    ("tau-a", "05:34:31.94", "22:00:52.2"),
    ("vir-a", "12:30:49.42", "12:23:28.0"),
]


def bodies():
    yield "sun", ephem.Sun()
    for name, ra, dec in RADIO_SOURCES:
        body = ephem.FixedBody()
        body._ra = ephem.hours(ra)
        body._dec = ephem.degrees(dec)
        body._epoch = ephem.J2000
        yield name, body


def main():
    rng = random.Random(20261213)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "bodies_pyephem.csv")
    with open(out, "w") as f:
        f.write("# PyEphem %s, pressure 0; "
                "body,unix_utc,lat,lon,height_m,tt_minus_ut_s,az_deg,el_deg\n" % ephem.__version__)
        for i in range(MOMENTS):
            _, lat, lon, height = STATIONS[i % len(STATIONS)]
            t = rng.randint(START, END)
            obs = ephem.Observer()
            obs.lat = str(lat)
            obs.lon = str(lon)
            obs.elevation = height
            obs.pressure = 0
            obs.date = ephem.Date((ephem.Date("1970/1/1") + t / 86400.0))
            dt = ephem.delta_t(obs.date)
            for name, body in bodies():
                body.compute(obs)
                f.write("%s,%d,%.6f,%.6f,%.1f,%.6f,%.9f,%.9f\n" % (
                    name, t, lat, lon, height, dt, math.degrees(body.az), math.degrees(body.alt)))


if __name__ == "__main__":
    main()
