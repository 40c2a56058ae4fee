#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one: first over
# its committed regression inputs, then for FUZZ_SECONDS (default 30) from a seed corpus
# made of small valid files of each format, as many targets at once as there are cores. Any
# crash, sanitizer report, timeout or file left behind in the temporary folder fails the run.
#   scripts/fuzz.sh               build and run
#   scripts/fuzz.sh --build-only  build only
#   scripts/fuzz.sh --run-only    run what an earlier --build-only built
# FUZZ_BUILD names the build folder (default build/fuzz): any clang build configured with
# -DCORVANTIS_SANITIZE=ON -DCORVANTIS_FUZZ=ON whose target fuzzers is built, such as the sanitizer
# build of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build_step=1
run_step=1
case "${1:-}" in
  "") ;;
  --build-only) run_step=0 ;;
  --run-only) build_step=0 ;;
  *) echo "usage: $0 [--build-only | --run-only]" >&2; exit 2 ;;
esac

seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD:-build/fuzz}
if [ "$build_step" -eq 1 ]; then
  # The libraries and the fuzz targets alone, with line tables only: enough for the frames of a
  # report.
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANTIS_DEBUG_INFO=lines -DCORVANTIS_PRECOMPILED_HEADERS=ON -DCORVANTIS_SANITIZE=ON \
    -DCORVANTIS_FUZZ=ON -DCORVANTIS_BUILD_TESTS=OFF -DCORVANTIS_BUILD_DESKTOP=OFF \
    -DCORVANTIS_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target fuzzers
fi
[ "$run_step" -eq 1 ] || exit 0

seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{media,decode_fuzz,mp3_fuzz,mp4_fuzz,wav_chunks_fuzz,tags_fuzz,probe_fuzz,playable_range_fuzz}
media=$seeds/media
# Small valid files of each format.
sox -q -n -r 44100 -c 2 -b 16 "$media/tone.wav" synth 0.05 sine 440 vol -6dB
sox -q -n -r 44100 -c 1 -b 24 "$media/tone.aiff" synth 0.05 sine 440 vol -6dB
sox -q -n -r 44100 -c 2 "$media/tone.flac" synth 0.05 sine 440 vol -6dB
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y -i "$media/tone.wav")
"${ff[@]}" -metadata title=T -metadata artist=A -c:a libmp3lame -b:a 32k "$media/tone.mp3"
"${ff[@]}" -metadata title=T -c:a aac -b:a 32k "$media/tone.m4a"
"${ff[@]}" -c:a libvorbis -q:a 0 "$media/tone.ogg"
"${ff[@]}" -metadata title=T -metadata comment=C -c:a pcm_s16le "$media/tagged.wav"
# A WAV with an "ID3 " chunk (an ID3v2.3 tag: TXXX REPLAYGAIN_TRACK_GAIN and TIT2) at its
# end, for the copy that leaves ReplayGain out.
{
  cat "$media/tone.wav"
  printf 'ID3 \076\000\000\000ID3\003\000\000\000\000\000\064'
  printf 'TXXX\000\000\000\036\000\000\000REPLAYGAIN_TRACK_GAIN\000-6.2 dB'
  printf 'TIT2\000\000\000\002\000\000\000T'
} >"$media/gain.wav"

seed() { # seed <target> <name> <prefix-bytes-as-printf> <file>...
  local target=$1 name=$2 prefix=$3
  shift 3
  { printf "$prefix"; cat "$@"; } >"$seeds/$target/$name"
}
# decode: first byte picks the extension (index into the target's table).
seed decode_fuzz wav '\000' "$media/tone.wav"
seed decode_fuzz aiff '\002' "$media/tone.aiff"
seed decode_fuzz flac '\003' "$media/tone.flac"
seed decode_fuzz mp3 '\004' "$media/tone.mp3"
seed decode_fuzz m4a '\005' "$media/tone.m4a"
seed decode_fuzz ogg '\010' "$media/tone.ogg"
seed mp3_fuzz plus2 '\002' "$media/tone.mp3"
seed mp3_fuzz minus3 '\375' "$media/tone.mp3"
# playable ranges: the first byte picks MP3 (0) or MP4 (1), four give the sample rate of an
# MP4; an MP3 header frame with nothing before it, and whole files.
"${ff[@]}" -c:a libmp3lame -b:a 32k -write_id3v2 0 "$seeds/bare.mp3"
seed playable_range_fuzz header_frame '\000\000\000\000\000' "$seeds/bare.mp3"
seed playable_range_fuzz mp3 '\000\000\000\000\000' "$media/tone.mp3"
seed playable_range_fuzz m4a '\001\000\000\254\104' "$media/tone.m4a"
# mp4 and wav chunks: two bytes give where the source ends.
m4a_size=$(stat -c %s "$media/tone.m4a")
seed mp4_fuzz pair "$(printf '\\%03o\\%03o' $(((m4a_size >> 8) & 0x7f)) $((m4a_size & 0xff)))" \
  "$media/tone.m4a" "$media/tone.m4a"
wav_size=$(stat -c %s "$media/tagged.wav")
seed wav_chunks_fuzz pair "$(printf '\\%03o\\%03o' $(((wav_size >> 8) & 0xff)) $((wav_size & 0xff)))" \
  "$media/tagged.wav" "$media/tone.wav"
gain_size=$(stat -c %s "$media/gain.wav")
seed wav_chunks_fuzz gain "$(printf '\\%03o\\%03o' $(((gain_size >> 8) & 0xff)) $((gain_size & 0xff)))" \
  "$media/gain.wav" "$media/tone.wav"
for f in "$media"/*; do
  ext=${f##*.}
  case $ext in wav) i='\000' ;; aiff) i='\002' ;; flac) i='\003' ;; mp3) i='\004' ;; m4a) i='\005' ;; ogg) i='\010' ;; esac
  seed tags_fuzz "$(basename "$f")" "$i" "$f"
  seed probe_fuzz "$(basename "$f")" "$i" "$f"
done

# The same files with each length or count field of their container lying far beyond the
# end (FLAC total samples, WAV/AIFF sizes, MP4 mdhd/stsz/stco, MP3 Xing, Ogg granule).
"$build/fuzz/lying_lengths_seed" "$media"/tone.{wav,aiff,flac,mp3,m4a,ogg} -o "$seeds/lying" >/dev/null
for f in "$seeds"/lying/*; do
  case ${f##*.} in wav) i='\000' ;; aiff) i='\002' ;; flac) i='\003' ;; mp3) i='\004' ;; m4a) i='\005' ;; ogg) i='\010' ;; esac
  seed decode_fuzz "$(basename "$f")" "$i" "$f"
  seed probe_fuzz "$(basename "$f")" "$i" "$f"
done

# fuzz_one <binary>: its regression inputs, then the timed run; prints what it found.
fuzz_one() {
  local binary=$1 target corpus committed tmp status=0 leftovers
  target=$(basename "$binary")
  corpus=$build/corpus/$target
  mkdir -p "$corpus" "$build/artifacts"
  cp -n "$seeds/$target"/* "$corpus/" 2>/dev/null || true
  committed=fuzz/corpus/$target
  tmp=$(mktemp -d)
  echo "== $target: ${seconds}s"
  local args=(-timeout=20 -rss_limit_mb=4096 -artifact_prefix="$build/artifacts/$target-"
              -print_final_stats=0)
  if [ -d "$committed" ] && [ -n "$(ls -A "$committed")" ]; then
    TMPDIR=$tmp "$binary" "${args[@]}" -runs=0 "$committed" >"$build/$target.regression.log" 2>&1 || status=$?
  fi
  if [ $status -eq 0 ]; then
    local dirs=("$corpus")
    [ -d "$committed" ] && dirs+=("$committed")
    TMPDIR=$tmp "$binary" "${args[@]}" -max_total_time="$seconds" "${dirs[@]}" \
      >"$build/$target.log" 2>&1 || status=$?
  fi
  # The target's own working folder is the only thing it may leave in TMPDIR.
  rm -rf "$tmp"/corvantis-fuzz-*
  leftovers=$(ls -A "$tmp")
  rm -rf "$tmp"
  if [ $status -ne 0 ]; then
    echo "!! $target failed (exit $status):"
    tail -n 40 "$build/$target.regression.log" "$build/$target.log" 2>/dev/null || true
    return 1
  elif [ -n "$leftovers" ]; then
    echo "!! $target left files in the temporary folder: $leftovers"
    return 1
  fi
  grep -E "^#[0-9]+.*(DONE|pulse)" "$build/$target.log" | tail -n 1 || true
}

# Each target is one process on one core: as many run side by side as there are cores, each
# for its full time. Their reports are printed in order once all have ended.
parallel=$(nproc)
binaries=("$build"/fuzz/*_fuzz)
pids=()
statuses=()
wait_for() { # wait_for <index>: its exit status into statuses
  local status=0
  wait "${pids[$1]}" || status=$?
  statuses[$1]=$status
}
for i in "${!binaries[@]}"; do
  if [ "$i" -ge "$parallel" ]; then
    wait_for $((i - parallel))
  fi
  fuzz_one "${binaries[$i]}" >"$build/$(basename "${binaries[$i]}").summary" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!binaries[@]}"; do
  [ -n "${statuses[$i]:-}" ] || wait_for "$i"
  [ "${statuses[$i]}" -eq 0 ] || failed=1
  cat "$build/$(basename "${binaries[$i]}").summary"
done
exit $failed
