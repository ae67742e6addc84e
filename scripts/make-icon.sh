#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders packaging/beamlink.svg into the committed 256 px PNG; run it after changing the SVG
# (rsvg-convert is in the Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
rsvg-convert -w 256 -h 256 packaging/beamlink.svg -o packaging/beamlink-256.png
