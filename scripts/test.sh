#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a normal
# optimised build and once under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded tests once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCORVANTIS_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_SANITIZE=ON \
  -DCORVANTIS_BUILD_BENCHMARKS=OFF

# The tests of the threads inside the engine (decode-ahead, streamed samples, encoding,
# process_track) once more under ThreadSanitizer: only their two test programs are built and
# only those tests run. The analyzer's per-instruction-set resolvers compile out in this build.
# setarch -R: the sanitizer's memory layout does not survive full address randomisation.
tsan_flags=-fsanitize=thread
cmake -S . -B build/tsan -G Ninja -DCORVANTIS_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANTIS_BUILD_BENCHMARKS=OFF -DCMAKE_C_FLAGS="$tsan_flags" -DCMAKE_CXX_FLAGS="$tsan_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$tsan_flags"
cmake --build build/tsan -j "$jobs" --target media_io_tests processor_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
  build/tsan/libs/media-io/media_io_tests \
  --gtest_filter='DecodeAhead*:StreamedSamples*:EncodeOutput*:DetectAacEncoder.HungProbe*'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
  build/tsan/libs/processor/processor_tests \
  --gtest_filter='ProcessTrack*:MeasureOutput*:LyingLength*'

# Every parser of outside files and texts under libFuzzer for a bounded time.
scripts/fuzz.sh
