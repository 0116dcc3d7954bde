#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the 256 px PNG of the icon from its SVG. The PNG is committed, so the
# build needs no SVG renderer; run this after every change to the SVG.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/icons"
for svg in *.svg; do
    rsvg-convert --width 256 --height 256 --output "${svg%.svg}.png" "$svg"
done
