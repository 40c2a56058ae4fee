#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once under
# AddressSanitizer + UndefinedBehaviorSanitizer, with the fuzzers, and once in a normal
# optimised build, then the threaded tests once more under ThreadSanitizer. The desktop
# application's end-to-end modules run once, with the program built with the sanitizers (its
# process and start-up tests with both programs, the library of thousands of tracks with the
# optimised one). Any failure fails the run; a table of the stages with their times closes
# every run, passed or failed, with the slowest tests of each ctest run beside their timeouts.
#
# The three C++ builds run one after another in the background from the moment the front end
# is built, so that they take the time the tests leave idle (the tests mostly wait: for
# browsers, the desktop application, encoders). Each suite starts once its build is done.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
mkdir -p build/logs
rm -f build/logs/ctest-*

# ---- the stage table -------------------------------------------------------------------
# Each stage's wall time and the CPU time (user + system) of the processes it waited for.
stage_rows=()
stage_name=
stage_note=
stage_start=0
stage_cpu_start=0
stage_began_beside_builds=false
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
  stage_began_beside_builds=false
  builds_not_reaped && stage_began_beside_builds=true
  printf '\n==== %s\n' "$stage_name"
}
end_stage() { # end_stage <result> [<CPU seconds, when not those of the children waited for>]
  local cpu=${2:-$((($(child_cpu_ticks) - stage_cpu_start) / ticks_per_second))}
  # The builds' CPU reaches this shell's count when their sequence is reaped, whichever stage
  # runs then; it has rows of its own.
  if [ -z "${2:-}" ] && $stage_began_beside_builds && ! builds_not_reaped; then
    cpu=$((cpu - $(builds_cpu_seconds)))
    [ "$cpu" -ge 0 ] || cpu=0
  fi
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
  print_slowest
}

# ---- the builds beside the tests ---------------------------------------------------------
# start_builds <name>...: runs build_<name> for each name in turn in the background, in a
# session of its own: where the kernel shares the CPU between sessions, the tests keep half of
# it however many compilers run. The builds are not lowered in priority: work from outside on
# the same cores would starve them. Each build's output goes to build/logs/<name>.log
# and, once it ends, "<exit status> <CPU seconds> <wall seconds>" to build/logs/<name>.status;
# the first build that fails ends the sequence.
builds_pid=
start_builds() {
  rm -f build/logs/*.status
  setsid --wait bash -c "set -euo pipefail; build_in_turn $*" \
    >build/logs/builds.log 2>&1 </dev/null &
  builds_pid=$!
}
build_in_turn() {
  local name start ticks status
  for name in "$@"; do
    start=$SECONDS
    ticks=$(child_cpu_ticks)
    status=0
    bash -c "set -euo pipefail; build_$name" >"build/logs/$name.log" 2>&1 || status=$?
    echo "$status $((($(child_cpu_ticks) - ticks) / ticks_per_second)) $((SECONDS - start))" \
      >"build/logs/$name.status.new"
    mv "build/logs/$name.status.new" "build/logs/$name.status"
    [ "$status" -eq 0 ] || return "$status"
  done
}
# builds_not_reaped: the builds' sequence is running, or has ended and not yet been reaped.
builds_not_reaped() { [ -n "$builds_pid" ] && [ -e "/proc/$builds_pid" ]; }
# builds_cpu_seconds: the CPU seconds of the builds that have ended.
builds_cpu_seconds() {
  local file status cpu wall total=0
  for file in build/logs/*.status; do
    [ -f "$file" ] || continue
    read -r status cpu wall <"$file"
    total=$((total + cpu))
  done
  echo "$total"
}
running() { # running <pid>: the process exists and has not ended
  local stat
  read -r stat 2>/dev/null </proc/"$1"/stat || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# wait_build <name> "<stage name>": the stage that waits for build_<name> and prints its output.
wait_build() {
  local name=$1 status cpu wall
  begin_stage "$2"
  while [ ! -f "build/logs/$name.status" ] && running "$builds_pid"; do sleep 1; done
  cat "build/logs/$name.log" 2>/dev/null || true
  if [ ! -f "build/logs/$name.status" ]; then
    echo "test: the builds ended before $name was built (build/logs/builds.log):" >&2
    cat build/logs/builds.log >&2
    return 1
  fi
  read -r status cpu wall <"build/logs/$name.status"
  stage_note="built in $(minutes "$wall") beside the stages above"
  [ "$status" -eq 0 ] || return "$status"
  end_stage passed "$cpu"
}
# stop_background: stops the builds, by their session, when the run ends before them.
stop_background() {
  if [ -n "$builds_pid" ] && running "$builds_pid"; then
    kill -TERM -- "-$builds_pid" 2>/dev/null || true
  fi
}
trap print_stages EXIT
trap "exit 130" INT
trap "exit 143" TERM

# configure <build dir> <cmake options...>: the C++ builds embed the front end that the web
# stage built, and precompile the heavy headers (with clang for every target of many units, with
# gcc for the test programs alone).
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCORVANTIS_WERROR=ON -DCORVANTIS_PRECOMPILED_HEADERS=ON \
    -DCORVANTIS_WEB_DIST="$PWD/apps/desktop/web/dist" "$@"
}
# run_ctest <build dir> <ctest options...>: one test more than the cores, as the desktop
# program's tests (one at a time) mostly wait for the program. The tests' timeouts and their
# times go to build/logs/ctest-<build>.json and .xml, for the closing table.
default_timeout=900
run_ctest() {
  local dir=$1 logs="$PWD/build/logs/ctest-${1##*/}"
  shift
  ctest --test-dir "$dir" --show-only=json-v1 "$@" >"$logs.json"
  ctest --test-dir "$dir" --output-on-failure -j "$((jobs + 1))" --timeout "$default_timeout" \
    --output-junit "$logs.xml" "$@"
}
# print_slowest: the slowest tests of each ctest run, against their timeouts.
print_slowest() {
  local results
  for results in build/logs/ctest-*.xml; do
    [ -f "$results" ] || continue
    results=${results%.xml}
    printf '\n'
    python3 scripts/slowest-tests.py "build/${results##*/ctest-}" "$results.json" "$results.xml" \
      "$default_timeout" || true
  done
}

# The optimised build, without debug information (nothing reads it here; code generation is
# the same), with the test-only commands built in. No test runs a benchmark, so none is built.
# The test programs' own code is not optimised (the libraries they test are): it costs the
# build most and their tests little.
build_release() {
  configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_DEBUG_INFO=none \
    -DCORVANTIS_TEST_HOOKS=ON -DCORVANTIS_BUILD_BENCHMARKS=OFF \
    -DCORVANTIS_TEST_PROGRAM_OPTIMISATION=-O0
  cmake --build build/release -j "$jobs"
}
# The sanitizer build, with clang and only the line tables its reports name frames with: the
# test programs, the headless host's among them (with the test-only commands it needs), the
# desktop program, whose shell and back end run the end-to-end modules under the sanitizers
# (WebKit's own libraries and processes stay as they are), and the fuzz targets, whose coverage
# the libraries they reach carry here, so that those libraries are compiled once for both. The
# test programs' own code is not optimised here: instrumented, it costs the build most, and
# their tests mostly run the libraries' code (the same holds for the ThreadSanitizer build).
build_sanitize() {
  CC=clang CXX=clang++ configure build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANTIS_DEBUG_INFO=lines -DCORVANTIS_SANITIZE=ON -DCORVANTIS_FUZZ=ON \
    -DCORVANTIS_BUILD_BENCHMARKS=OFF -DCORVANTIS_TEST_HOOKS=ON \
    -DCORVANTIS_TEST_PROGRAM_OPTIMISATION=-O0
  cmake --build build/sanitize -j "$jobs" --target test_programs corvantis fuzzers
}
# The tests of the threads inside the engine (decode-ahead, streamed samples, encoding,
# process_track and its thread budgets, the render passes and their spill), of the desktop
# back end's pool inside one job (the import and the restore reading files side by side, the
# restore's looks at shares) and
# of the headless host (its intake, its library-session calls, its main loop and signal
# watcher driving the back end at once, with the test-only holds) once more under
# ThreadSanitizer: only their four test programs are built, each from the files of those tests
# alone (THREADED_TESTS in the modules' lists), and only those tests run. The analyzer's
# per-instruction-set resolvers compile out in this build.
build_tsan() {
  CC=clang CXX=clang++ configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANTIS_DEBUG_INFO=lines -DCORVANTIS_THREAD_SANITIZER=ON -DCORVANTIS_BUILD_BENCHMARKS=OFF \
    -DCORVANTIS_TEST_HOOKS=ON -DCORVANTIS_TEST_PROGRAM_OPTIMISATION=-O0
  cmake --build build/tsan -j "$jobs" --target media_io_tests processor_tests desktop_core_tests \
    desktop_host_tests
}
export jobs ticks_per_second
export -f configure build_release build_sanitize build_tsan build_in_turn \
  child_cpu_ticks

# The four programs run side by side (their tests mostly wait: for encoders, bounds, the host),
# each into a log of its own, printed in turn once all have ended. setarch -R: the sanitizer's
# memory layout does not survive full address randomisation.
tsan_start() { # tsan_start <program> <gtest filter>: starts it; its PID goes to tsan_pids
  local log="build/logs/tsan-$(basename "$1").log"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
    "$1" --gtest_filter="$2" >"$log" 2>&1 &
  tsan_pids+=("$!")
  tsan_logs+=("$log")
}
run_tsan() {
  local tsan_pids=() tsan_logs=() i status=0
  tsan_start build/tsan/libs/media-io/media_io_tests \
    'DecodeAhead*:StreamedSamples*:EncodeOutput*:DetectAacEncoder.HungProbe*:GrowingFile*'
  tsan_start build/tsan/libs/processor/processor_tests \
    'ProcessTrack*:MeasureOutput*:LyingLength*:ThreadBudget*:TrackBuffers*:RenderPasses*:SpilledTrack*'
  tsan_start build/tsan/apps/desktop/core/desktop_core_tests \
    'CheckOpens*:ForEachInOrder*:DiscoverSourceFiles*:DiscoverFilesCommands*:LibrarySession*:StoredFingerprints*:RestoreReads*:ReachableMounts*:FileLooks*:StaleTemporaries*:UnlessLetGo*'
  # The host runs as a child process: it inherits the options and halts on a report. Every
  # command given a path on a share that does not answer runs there too.
  tsan_start build/tsan/apps/desktop/core/desktop_host_tests 'Host*:DeadShare*'
  for i in "${!tsan_pids[@]}"; do
    wait "${tsan_pids[$i]}" || status=$?
    cat "${tsan_logs[$i]}"
  done
  return "$status"
}

# ---- the stages --------------------------------------------------------------------------
stage "setup" scripts/setup.sh

# Every C++ file in the project's style (.clang-format).
stage "format check" scripts/format-check.sh

# The web front end first: its packages and the production build, which the C++ builds embed;
# then, with the builds under way beside them, Vitest and the browser tests in Debian's
# chromium (browser simulation mode).
stage "web: npm ci" scripts/web.sh install
stage "web: build" scripts/web.sh build
# The sanitizer build first: its tests and the fuzz runs take the longest after it, and run
# while the optimised build compiles. The ThreadSanitizer build comes last, as its tests take
# the least time after it.
start_builds sanitize release tsan
stage "web: Vitest" scripts/web.sh vitest
stage "web: browser tests" scripts/web.sh browser
stage "web: mixer audio tests" scripts/web.sh audio

wait_build sanitize "sanitizer build"
# Every test but the library of thousands of tracks, which the optimised build runs.
sanitized() { (source scripts/sanitizer-env.sh && "$@"); }
stage "sanitizer tests" sanitized run_ctest build/sanitize -LE scale
# Every parser of outside files and texts under libFuzzer: over the committed regression
# inputs, then for a bounded time each.
FUZZ_BUILD=build/sanitize stage "fuzz runs" scripts/fuzz.sh --run-only

wait_build release "optimised build"
# The library session's rules against the real back end: its headless host, from this build.
CORVANTIS_HOST="$PWD/build/release/apps/desktop/core/corvantis-host" \
  stage "web: sessions against the back end" scripts/web.sh host
# Every test but the end-to-end modules, which the sanitizer build runs.
stage "optimised tests" run_ctest build/release -LE e2e

wait_build tsan "ThreadSanitizer build"
wait "$builds_pid"
stage "ThreadSanitizer tests" run_tsan
