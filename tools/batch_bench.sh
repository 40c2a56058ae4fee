#!/usr/bin/env bash
# Runs corvantis-bench-batch on generated material: N tracks at once on N threads of one
# process, for N = 1, 2, 4, 8, in WAV, FLAC, MP3 re-encode and MP3 frame gain, with the
# memcpy and arithmetic references of the same run.
#
#   batch_bench.sh BUILD_DIR [WORK_DIR] [SECONDS] [CORES] [-- extra bench options]
#
# SECONDS of 44.1 kHz stereo music-like material (default 300), pinned with taskset to
# CORES (default 0-7). The figures are only as good as the cores are free: the bench prints
# the load average before and after, and the arithmetic reference shows how many cores the
# other programs left.
set -euo pipefail

build=${1:?usage: batch_bench.sh BUILD_DIR [WORK_DIR] [SECONDS] [CORES] [-- options]}
work=${2:-$(mktemp -d)}
seconds=${3:-300}
cores=${4:-0-7}
shift $(($# < 4 ? $# : 4))
[ "${1:-}" = "--" ] && shift
tool="$(cd "$build" && pwd)/tools/corvantis-bench-batch"
mkdir -p "$work"
cd "$work"

if [ ! -f "src-$seconds.wav" ]; then
  sox -q -n -r 44100 -c 2 -b 16 "src-$seconds.wav" synth "$seconds" pinknoise synth "$seconds" \
    sine mix 220 tremolo 1.5 60 vol -10dB
  ffmpeg -nostdin -loglevel error -y -i "src-$seconds.wav" -c:a flac "src-$seconds.flac"
  ffmpeg -nostdin -loglevel error -y -i "src-$seconds.wav" -c:a libmp3lame -b:a 320k \
    "src-$seconds.mp3"
fi

taskset -c "$cores" "$tool" "$@" "$work/run" "wav=src-$seconds.wav" "flac=src-$seconds.flac" \
  "mp3=src-$seconds.mp3" "mp3gain=src-$seconds.mp3"
