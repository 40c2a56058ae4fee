#!/usr/bin/env bash
# Draws the application icons from app-icon.svg (the logo mark on a dark tile):
# 32x32.png, 128x128.png, 128x128@2x.png (256 px) and icon.png (512 px).
# Needs rsvg-convert (Debian librsvg2-bin). Run after changing the SVG; commit the PNGs.
set -euo pipefail
cd "$(dirname "$0")"
draw() { rsvg-convert --width "$1" --height "$1" --output "$2" app-icon.svg; }
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
draw 512 icon.png
