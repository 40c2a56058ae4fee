#!/usr/bin/env bash
# Installs what is missing, builds the application (no tests) and starts it. Without a
# display ($DISPLAY or $WAYLAND_DISPLAY) it runs on a virtual X server (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# The build also builds the web front end (Node.js 20.19 or newer) and compiles it in. Its build
# type and flags are those of the optimised build that scripts/test.sh tests, so the program
# started here is compiled as the tested one is.
build=build/app
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_DEBUG_INFO=none \
  -DCORVANTIS_BUILD_TESTS=OFF -DCORVANTIS_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)" --target corvantis

app="$build/apps/desktop/shell/corvantis"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running Corvantis on a virtual X server (xvfb-run); nothing is shown."
  exec xvfb-run -a -s "-screen 0 1440x1024x24" "$app" "$@"
fi
exec "$app" "$@"
