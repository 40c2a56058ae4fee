#!/usr/bin/env bash
# Hunts flaky tests: runs the slow layers again and again and stops at the first failure,
# saying which repeat and which layer failed.
#   CORVANTIS_REPEAT=K scripts/repeat.sh [build folder]
# K defaults to 10, the build folder to build/release (configured with tests, built). The
# layers, in this order each repeat: the browser tests (apps/desktop/web/e2e/run.mjs), the
# mixer audio tests (e2e/audio/run.mjs) and the desktop layer (ctest -L desktop: the program
# as a process and the whole application under Xvfb). CORVANTIS_REPEAT_LAYERS picks some of
# "browser audio desktop". Load the machine beside it to hunt what only a busy machine shows,
# for example: taskset -c 0,1 scripts/repeat.sh, with a build running on the same two cores.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web="$root/apps/desktop/web"
build="$(cd "${1:-$root/build/release}" 2>/dev/null && pwd)" || {
  echo "repeat: no build folder ${1:-build/release}; configure and build one first" >&2
  exit 2
}
repeats="${CORVANTIS_REPEAT:-10}"
layers="${CORVANTIS_REPEAT_LAYERS:-browser audio desktop}"
case "$repeats" in
  '' | *[!0-9]* | 0) echo "repeat: CORVANTIS_REPEAT must be a count of 1 or more" >&2; exit 2 ;;
esac
for layer in $layers; do
  case "$layer" in
    browser | audio | desktop) ;;
    *) echo "repeat: unknown layer '$layer' (browser, audio, desktop)" >&2; exit 2 ;;
  esac
done
if [ ! -f "$build/CTestTestfile.cmake" ] && [[ " $layers " == *" desktop "* ]]; then
  echo "repeat: $build holds no CTest suite; build it with the tests first" >&2
  exit 2
fi
if [ ! -f "$web/dist/index.html" ] && [[ " $layers " == *" browser "* ]]; then
  "$root/scripts/web.sh" --build-only
fi

# run_owned <command...>: runs a test runner and stops it by its PID if we are interrupted.
run_owned() {
  "$@" &
  local runner=$! status=0
  trap 'kill "$runner" 2>/dev/null || true' EXIT INT TERM
  wait "$runner" || status=$?
  trap - EXIT INT TERM
  return "$status"
}

run_layer() {
  case "$1" in
    browser) (cd "$web" && run_owned node e2e/run.mjs) ;;
    audio) (cd "$web" && run_owned node e2e/audio/run.mjs) ;;
    desktop) run_owned ctest --test-dir "$build" -L desktop --output-on-failure ;;
  esac
}

begun=$SECONDS
for ((i = 1; i <= repeats; i++)); do
  started=$SECONDS
  for layer in $layers; do
    printf '\n== repeat %d of %d: %s\n' "$i" "$repeats" "$layer"
    if ! run_layer "$layer"; then
      printf '\nrepeat: repeat %d of %d failed in the %s layer (after %d s)\n' \
        "$i" "$repeats" "$layer" "$((SECONDS - begun))" >&2
      exit 1
    fi
  done
  printf '\n== repeat %d of %d passed in %d s\n' "$i" "$repeats" "$((SECONDS - started))"
done
printf '\nrepeat: all %d repeats of %s passed in %d s\n' "$repeats" "$layers" "$((SECONDS - begun))"
