#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a normal
# optimised build and once under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded tests once more under ThreadSanitizer, then the fuzzers. Any failure fails the
# run; a table of the stages with their times closes every run, passed or failed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# ---- the stage table -------------------------------------------------------------------
# Each stage's wall time and the CPU time (user + system) of the processes it ran.
stage_rows=()
stage_name=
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
  stage_start=$SECONDS
  stage_cpu_start=$(child_cpu_ticks)
  printf '\n==== %s\n' "$stage_name"
}
end_stage() { # end_stage <result>
  local cpu=$((($(child_cpu_ticks) - stage_cpu_start) / ticks_per_second))
  stage_rows+=("$stage_name|$((SECONDS - stage_start))|$cpu|$1")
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
  local status=$? row name wall cpu result cpu_total=0
  [ -n "$stage_name" ] && end_stage FAILED
  printf '\n%-34s %8s %8s  %s\n' "stage" "wall" "CPU" "result"
  for row in "${stage_rows[@]}"; do
    IFS='|' read -r name wall cpu result <<<"$row"
    cpu_total=$((cpu_total + cpu))
    printf '%-34s %8s %8s  %s\n' "$name" "$(minutes "$wall")" "$(minutes "$cpu")" "$result"
  done
  result=passed
  [ "$status" -eq 0 ] || result="FAILED (exit $status)"
  printf '%-34s %8s %8s  %s\n' "total" "$(minutes $((SECONDS - run_start)))" \
    "$(minutes "$cpu_total")" "$result"
}
trap print_stages EXIT

# ---- the stages --------------------------------------------------------------------------
stage "setup" scripts/setup.sh

# Every C++ file in the project's style (.clang-format).
stage "format check" scripts/format-check.sh

# The web front end first: its packages, Vitest, the production build and the browser tests in
# Debian's chromium (browser simulation mode). The C++ builds below embed that build.
stage "web: npm ci" scripts/web.sh install
stage "web: Vitest" scripts/web.sh vitest
stage "web: build" scripts/web.sh build
stage "web: browser tests" scripts/web.sh browser
stage "web: mixer audio tests" scripts/web.sh audio

# configure <build dir> <cmake options...>
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCORVANTIS_WERROR=ON "$@"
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
stage "optimised build" build_release
stage "optimised tests" run_ctest build/release

# The sanitizer build, with clang and only the line tables its reports name frames with, leaves
# the desktop processes out: WebKit's own processes are not built with the sanitizers, and one
# optimised end-to-end run is enough. So only the test programs are built.
build_sanitize() {
  CC=clang CXX=clang++ configure build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANTIS_DEBUG_INFO=lines -DCORVANTIS_SANITIZE=ON -DCORVANTIS_BUILD_BENCHMARKS=OFF
  cmake --build build/sanitize -j "$jobs" --target test_programs
}
stage "sanitizer build" build_sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  stage "sanitizer tests" run_ctest build/sanitize -LE desktop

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
stage "ThreadSanitizer build" build_tsan
stage "ThreadSanitizer tests" run_tsan

# Every parser of outside files and texts under libFuzzer: over the committed regression
# inputs, then for a bounded time each.
stage "fuzz build" scripts/fuzz.sh --build-only
stage "fuzz runs" scripts/fuzz.sh --run-only
