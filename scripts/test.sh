#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a normal
# optimised build and once under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded tests once more under ThreadSanitizer, then the fuzzers. Any failure fails the
# run; a table of the stages with their times closes every run, passed or failed.
#
# Each C++ build after the first web stages runs beside the tests before it, at the lowest
# priority, so that it only takes the time the tests leave idle (they mostly wait: for
# browsers, the desktop application, encoders); the tests keep the cores whenever they want
# them.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
mkdir -p build/logs

# ---- the stage table -------------------------------------------------------------------
# Each stage's wall time and the CPU time (user + system) of the processes it waited for.
stage_rows=()
stage_name=
stage_note=
stage_start=0
stage_cpu_start=0
run_start=$SECONDS
ticks_per_second=$(getconf CLK_TCK)

# CPU ticks of every finished child of this shell (fields cutime and cstime of its stat).
child_cpu_ticks() {
  local stat fields
  read -r stat </proc/$$/stat
  read -r -a fields <<<"${stat##*) }"
  echo $((fields[13] + fields[14]))
}
begin_stage() {
  stage_name=$1
  stage_note=
  stage_start=$SECONDS
  stage_cpu_start=$(child_cpu_ticks)
  printf '\n==== %s\n' "$stage_name"
}
end_stage() { # end_stage <result>
  local cpu=$((($(child_cpu_ticks) - stage_cpu_start) / ticks_per_second))
  stage_rows+=("$stage_name|$((SECONDS - stage_start))|$cpu|$1|$stage_note")
  stage_name=
}
# stage "<name>" <command>...: runs the command as one stage of the table.
stage() {
  begin_stage "$1"
  shift
  "$@"
  end_stage passed
}
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
print_stages() {
  local status=$? row name wall cpu result note cpu_total=0
  [ -n "$stage_name" ] && end_stage FAILED
  stop_background
  printf '\n%-30s %7s %7s  %-8s %s\n' "stage" "wall" "CPU" "result" ""
  for row in "${stage_rows[@]}"; do
    IFS='|' read -r name wall cpu result note <<<"$row"
    cpu_total=$((cpu_total + cpu))
    printf '%-30s %7s %7s  %-8s %s\n' "$name" "$(minutes "$wall")" "$(minutes "$cpu")" "$result" "$note"
  done
  result=passed
  [ "$status" -eq 0 ] || result="FAILED (exit $status)"
  printf '%-30s %7s %7s  %s\n' "total" "$(minutes $((SECONDS - run_start)))" \
    "$(minutes "$cpu_total")" "$result"
}

# ---- builds beside the tests ---------------------------------------------------------------
# start_beside <name> <function>: starts the build function in the background, in a session of
# its own at the lowest priority (where the kernel groups the CPU time by session, that group
# gets the lowest weight too). Its output goes to build/logs/<name>.log.
declare -A background_pid background_start
start_beside() {
  local name=$1 function=$2
  background_start[$name]=$SECONDS
  setsid --wait bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true
                         exec nice -n 19 bash -c "set -euo pipefail; $1"' _ "$function" \
    >"build/logs/$name.log" 2>&1 </dev/null &
  background_pid[$name]=$!
}
# finish_beside <name>: the stage that waits for a build started beside, then prints its output.
finish_beside() {
  local name=$1 status=0
  begin_stage "$name"
  wait "${background_pid[$name]}" || status=$?
  unset "background_pid[$name]"
  cat "build/logs/$name.log"
  stage_note="ran $(minutes $((SECONDS - background_start[$name]))) beside the stages above"
  [ "$status" -eq 0 ] || return "$status"
  end_stage passed
}
# stop_background: stops, by their session, the builds still running when the run ends early.
stop_background() {
  local name
  for name in "${!background_pid[@]}"; do
    kill -TERM -- "-${background_pid[$name]}" 2>/dev/null || true
  done
}
trap print_stages EXIT

# configure <build dir> <cmake options...>: the C++ builds embed the front end that the web
# stage built.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCORVANTIS_WERROR=ON \
    -DCORVANTIS_WEB_DIST="$PWD/apps/desktop/web/dist" "$@"
}
# run_ctest <build dir> <ctest options...>
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 "$@"
}

# The optimised build, without debug information (nothing reads it here; code generation is
# the same), also runs the desktop application end to end under Xvfb (label "desktop"), with
# the test-only commands built in.
build_release() {
  configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_DEBUG_INFO=none \
    -DCORVANTIS_TEST_HOOKS=ON
  cmake --build build/release -j "$jobs"
}
# The sanitizer build, with clang and only the line tables its reports name frames with, leaves
# the desktop processes out: WebKit's own processes are not built with the sanitizers, and one
# optimised end-to-end run is enough. So only the test programs are built.
build_sanitize() {
  CC=clang CXX=clang++ configure build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANTIS_DEBUG_INFO=lines -DCORVANTIS_SANITIZE=ON -DCORVANTIS_BUILD_BENCHMARKS=OFF
  cmake --build build/sanitize -j "$jobs" --target test_programs
}
# The tests of the threads inside the engine (decode-ahead, streamed samples, encoding,
# process_track and its thread budgets) and of the desktop back end's pool inside one job
# (the import and the restore reading files side by side) once more under ThreadSanitizer:
# only their three test programs are built and only those tests run. The analyzer's
# per-instruction-set resolvers compile out in this build.
build_tsan() {
  CC=clang CXX=clang++ configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANTIS_DEBUG_INFO=lines -DCORVANTIS_THREAD_SANITIZER=ON -DCORVANTIS_BUILD_BENCHMARKS=OFF
  cmake --build build/tsan -j "$jobs" --target media_io_tests processor_tests desktop_core_tests
}
build_fuzz() { scripts/fuzz.sh --build-only; }
export jobs
export -f configure build_release build_sanitize build_tsan build_fuzz

# setarch -R: the sanitizer's memory layout does not survive full address randomisation.
tsan_run() { # tsan_run <program> <gtest filter>
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
    "$1" --gtest_filter="$2"
}
run_tsan() {
  tsan_run build/tsan/libs/media-io/media_io_tests \
    'DecodeAhead*:StreamedSamples*:EncodeOutput*:DetectAacEncoder.HungProbe*:GrowingFile*'
  tsan_run build/tsan/libs/processor/processor_tests \
    'ProcessTrack*:MeasureOutput*:LyingLength*:ThreadBudget*:TrackBuffers*'
  tsan_run build/tsan/apps/desktop/core/desktop_core_tests \
    'ForEachInOrder*:DiscoverSourceFiles*:DiscoverFilesCommands*:LibrarySession*:StoredFingerprints*'
}

# ---- the stages --------------------------------------------------------------------------
stage "setup" scripts/setup.sh

# Every C++ file in the project's style (.clang-format).
stage "format check" scripts/format-check.sh

# The web front end first: its packages and the production build, which the C++ builds embed;
# then Vitest and the browser tests in Debian's chromium (browser simulation mode) while the
# optimised build runs beside them.
stage "web: npm ci" scripts/web.sh install
stage "web: build" scripts/web.sh build
start_beside "optimised build" build_release
stage "web: Vitest" scripts/web.sh vitest
stage "web: browser tests" scripts/web.sh browser
stage "web: mixer audio tests" scripts/web.sh audio
finish_beside "optimised build"

start_beside "sanitizer build" build_sanitize
stage "optimised tests" run_ctest build/release
finish_beside "sanitizer build"

start_beside "ThreadSanitizer build" build_tsan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  stage "sanitizer tests" run_ctest build/sanitize -LE desktop
finish_beside "ThreadSanitizer build"

# Every parser of outside files and texts under libFuzzer: over the committed regression
# inputs, then for a bounded time each.
start_beside "fuzz build" build_fuzz
stage "ThreadSanitizer tests" run_tsan
finish_beside "fuzz build"
stage "fuzz runs" scripts/fuzz.sh --run-only
