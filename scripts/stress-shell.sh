#!/usr/bin/env bash
# A long session against the real window under AddressSanitizer and UndefinedBehaviorSanitizer:
# builds `corvantis` in the sanitizer build (build/sanitize, as scripts/test.sh configures it),
# then runs apps/desktop/e2e/shell_stress.py under Xvfb: a few hundred generated tracks, rounds
# of a batch with clicks on rows, the inspector, the waveform, the Audit and the Mixer, and a
# reload in the middle of each batch. Fails on a sanitizer report, an allocator panic, a GLib
# critical warning, or a program that ends before its close.
#   scripts/stress-shell.sh [--tracks N] [--rounds N] [--seed N]   (defaults 200, 3, 1)
#   CORVANTIS_STRESS_PROGRAM=<corvantis> scripts/stress-shell.sh    another program, not built here
# Logs, the program's standard error and shell_stress.json go to build/stress-shell/.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${CORVANTIS_STRESS_PROGRAM:-}
if [ -z "$program" ]; then
  [ -d apps/desktop/web/dist ] || scripts/web.sh install build
  CC=clang CXX=clang++ cmake -S . -B build/sanitize -G Ninja -DCORVANTIS_WERROR=ON \
    -DCORVANTIS_PRECOMPILED_HEADERS=ON -DCORVANTIS_WEB_DIST="$PWD/apps/desktop/web/dist" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_DEBUG_INFO=lines -DCORVANTIS_SANITIZE=ON \
    -DCORVANTIS_BUILD_BENCHMARKS=OFF -DCORVANTIS_TEST_HOOKS=ON >/dev/null
  cmake --build build/sanitize -j "$(nproc)" --target corvantis
  program=build/sanitize/apps/desktop/shell/corvantis
fi

out=build/stress-shell
mkdir -p "$out"
source scripts/sanitizer-env.sh
exec xvfb-run -a -s "-screen 0 1440x1024x24" /usr/bin/python3 apps/desktop/e2e/shell_stress.py \
  "$program" "$out" "$@"
