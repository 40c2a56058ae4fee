#!/usr/bin/env bash
# Renders the application icon pictures from public/icon.svg and draws the four demo
# covers. Output goes to public/ (ignored by git); the build runs this first.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert (imagemagick).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
public="$here/public"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in rsvg-convert convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "render-assets: '$tool' is missing (Debian packages librsvg2-bin and imagemagick)" >&2
    exit 1
  fi
done

# Application icon: the mark at 512 px, transparent (PNG) and on the app's darkest colour (JPEG).
rsvg-convert -w 512 -h 512 "$public/icon.svg" -o "$work/icon-512.png"
mv "$work/icon-512.png" "$public/icon-512.png"
convert "$public/icon-512.png" -background '#0d0f12' -flatten -quality 88 "$work/icon-512.jpg"
mv "$work/icon-512.jpg" "$public/icon-512.jpg"

# Demo covers: abstract artwork drawn here, one per demo track.
mkdir -p "$public/covers"

cover() { # name, svg body (400 x 400)
  local name="$1" body="$2"
  printf '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400" viewBox="0 0 400 400">%s</svg>\n' \
    "$body" >"$work/$name.svg"
  rsvg-convert -w 400 -h 400 "$work/$name.svg" -o "$work/$name.png"
  convert "$work/$name.png" -background black -flatten -quality 82 "$work/$name.jpg"
  mv "$work/$name.jpg" "$public/covers/$name.jpg"
}

# Apex Velocity: diagonal speed lines over a hot gradient.
lines=""
for i in $(seq 0 11); do
  x=$((i * 40 - 120))
  lines+="<line x1=\"$x\" y1=\"400\" x2=\"$((x + 260))\" y2=\"0\" stroke=\"#ffb84d\" stroke-opacity=\"0.$((2 + i % 6))\" stroke-width=\"$((3 + i % 4 * 3))\"/>"
done
cover cover-apex-velocity "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"#2a0b3d\"/><stop offset=\"1\" stop-color=\"#ff6a3d\"/></linearGradient></defs><rect width=\"400\" height=\"400\" fill=\"url(#g)\"/>$lines<polygon points=\"200,70 330,330 70,330\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"6\"/>"

# Neon Pressure: concentric neon rings.
rings=""
for r in 30 60 90 120 150 180; do
  rings+="<circle cx=\"200\" cy=\"200\" r=\"$r\" fill=\"none\" stroke=\"#a78bfa\" stroke-opacity=\"$(awk "BEGIN{print 1 - $r/220}")\" stroke-width=\"5\"/>"
done
cover cover-neon-pressure "<defs><radialGradient id=\"g\"><stop offset=\"0\" stop-color=\"#3b1d6e\"/><stop offset=\"1\" stop-color=\"#0d0f12\"/></radialGradient></defs><rect width=\"400\" height=\"400\" fill=\"url(#g)\"/>$rings<circle cx=\"200\" cy=\"200\" r=\"12\" fill=\"#00d4c8\"/>"

# Resonance Vector: a standing wave drawn as bars.
bars=""
for i in $(seq 0 24); do
  h=$(awk "BEGIN{printf \"%d\", 30 + 140 * (0.5 + 0.5 * sin($i * 0.52))}")
  bars+="<rect x=\"$((14 + i * 15))\" y=\"$((200 - h / 2))\" width=\"9\" height=\"$h\" rx=\"4\" fill=\"#00d4c8\" fill-opacity=\"0.85\"/>"
done
cover cover-resonance-vector "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#0c2d2b\"/><stop offset=\"1\" stop-color=\"#0d0f12\"/></linearGradient></defs><rect width=\"400\" height=\"400\" fill=\"url(#g)\"/>$bars"

# Sub Zero Pulse: cold horizon with a pulse line.
cover cover-sub-zero-pulse "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#0a1a2f\"/><stop offset=\"0.6\" stop-color=\"#1f4e79\"/><stop offset=\"1\" stop-color=\"#93fff4\"/></linearGradient></defs><rect width=\"400\" height=\"400\" fill=\"url(#g)\"/><polyline points=\"0,250 120,250 145,170 170,320 195,130 220,290 245,250 400,250\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"6\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/><circle cx=\"300\" cy=\"110\" r=\"40\" fill=\"#ffffff\" fill-opacity=\"0.15\"/>"
