#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a normal
# optimised build and once under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded tests once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)

# Every C++ file in the project's style (.clang-format).
scripts/format-check.sh

# The web front end first: its packages, Vitest, the production build and the browser tests in
# Debian's chromium (browser simulation mode). The C++ builds below embed that build.
scripts/web.sh
# run_suite <build dir> "<ctest options>" <cmake options...>
run_suite() {
  local dir=$1 ctest_options=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCORVANTIS_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  # shellcheck disable=SC2086
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 $ctest_options
}

# The optimised build also runs the desktop application end to end under Xvfb (label
# "desktop"), with the test-only commands built in.
run_suite build/release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_TEST_HOOKS=ON
# The sanitizer build leaves the desktop processes out: WebKit's own processes are not
# built with the sanitizers, and one optimised end-to-end run is enough.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/sanitize "-LE desktop" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_SANITIZE=ON \
  -DCORVANTIS_BUILD_BENCHMARKS=OFF

# The tests of the threads inside the engine (decode-ahead, streamed samples, encoding,
# process_track and its thread budgets) and of the desktop back end's pool inside one job
# (the import and the restore reading files side by side) once more under ThreadSanitizer:
# only their three test programs are built and only those tests run. The analyzer's
# per-instruction-set resolvers compile out in this build.
# setarch -R: the sanitizer's memory layout does not survive full address randomisation.
tsan_flags=-fsanitize=thread
cmake -S . -B build/tsan -G Ninja -DCORVANTIS_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANTIS_BUILD_BENCHMARKS=OFF -DCMAKE_C_FLAGS="$tsan_flags" \
  -DCMAKE_CXX_FLAGS="$tsan_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$tsan_flags"
cmake --build build/tsan -j "$jobs" --target media_io_tests processor_tests desktop_core_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
  build/tsan/libs/media-io/media_io_tests \
  --gtest_filter='DecodeAhead*:StreamedSamples*:EncodeOutput*:DetectAacEncoder.HungProbe*:GrowingFile*'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
  build/tsan/libs/processor/processor_tests \
  --gtest_filter='ProcessTrack*:MeasureOutput*:LyingLength*:ThreadBudget*:TrackBuffers*'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
  build/tsan/apps/desktop/core/desktop_core_tests \
  --gtest_filter='ForEachInOrder*:DiscoverSourceFiles*:DiscoverFilesCommands*:LibrarySession*:StoredFingerprints*'

# Every parser of outside files and texts under libFuzzer for a bounded time.
scripts/fuzz.sh
