#!/usr/bin/env bash
# The processing of one track against what it must do, on one core, in one run: a plain ffmpeg
# decode + gain + encode (the floor), PreserveDynamics (gain and verification) and MatchTarget
# (the limiter engaged), for a 4-minute WAV and FLAC (FORMATS picks others: wav, flac, m4a);
# optionally a second build measured in the same run (before and after a change).
#
#   processing_cost_bench.sh BUILD_DIR [OTHER_BUILD_DIR] [WORK_DIR]
#
# The figures are processor seconds (user and system, encoder processes included) on the one
# core every run is bound to: on a shared machine they vary far less than the time on the wall,
# which also counts the waits for the core. CORE picks the core (default 0), RUNS the runs per
# figure (default 5; the smallest counts; the runs of all figures alternate, so a busy moment of
# the machine spreads over all of them). SECONDS_OF_MATERIAL sets the track's length (default
# 240; a short one shows the cost per track that does not grow with its length), LEVEL_DB its
# level (default -10, about -19 LUFS; -2.8 makes it about -12 LUFS). WARM=1 measures
# each of our runs as a batch's worker processes its second track and on: the whole-track
# buffers lent from an earlier processing of the same track, so the system no longer zeroes
# fresh pages for them (both builds must know `--warm`).
set -euo pipefail

build=$(realpath "${1:?usage: processing_cost_bench.sh BUILD_DIR [OTHER_BUILD_DIR] [WORK_DIR]}")
other=${2:+$(realpath "$2")}
work=${3:-$(mktemp -d)}
core=${CORE:-0}
runs=${RUNS:-5}
seconds=${SECONDS_OF_MATERIAL:-240}
level=${LEVEL_DB:--10}
formats=${FORMATS:-wav flac}
warm=()
[ "${WARM:-0}" = 1 ] && warm=(--warm)
tools=("$build/tools/corvantis-bench-normalize")
names=("this")
if [ -n "$other" ]; then
  tools+=("$other/tools/corvantis-bench-normalize")
  names+=("other")
fi
mkdir -p "$work"
cd "$work"

# Music-like material: pink noise shaped by a slow tremolo, with a tone on top.
material=track
[ "$seconds" = 240 ] || material=track-$seconds
[ "$level" = -10 ] || material=$material-at$level
if [ ! -f $material.wav ]; then
  sox -q -n -r 44100 -c 2 -b 16 $material.wav synth "$seconds" pinknoise synth "$seconds" sine \
    mix 220 tremolo 1.5 60 vol "${level}dB"
  ffmpeg -nostdin -loglevel error -y -i $material.wav -c:a flac $material.flac
  ffmpeg -nostdin -loglevel error -y -i $material.wav -c:a aac -b:a 256k $material.m4a
fi

declare -A best
note() { # note KEY SECONDS: keeps the smallest
  if [ -z "${best[$1]:-}" ] || (($(echo "$2 < ${best[$1]}" | bc -l))); then best[$1]=$2; fi
}

floor() { # floor EXT CODEC...
  local ext=$1
  shift
  local seconds
  seconds=$(/usr/bin/time -f '%U + %S' taskset -c "$core" ffmpeg -nostdin -loglevel error -y \
    -i "$material.$ext" -af volume=3dB "$@" "floor.$ext" 2>&1 >/dev/null | tail -1 | bc -l)
  note "floor $ext" "$seconds"
}

ours() { # ours INDEX EXT MODE
  rm -f "out.$2"
  local seconds
  seconds=$(taskset -c "$core" "${tools[$1]}" normalize --target -8 --ceiling -1 --mode "$3" \
    "${warm[@]}" "$material.$2" "out.$2" | sed -n 's/^process_cpu_seconds=//p')
  note "${names[$1]} $3 $2" "$seconds"
}

echo "material in $work ($seconds s), core $core, $runs runs per figure"
declare -A floor_codec=([wav]="-c:a pcm_s16le" [flac]="-c:a flac -sample_fmt s16"
  [m4a]="-c:a aac -b:a 256k")
for _ in $(seq "$runs"); do
  for ext in $formats; do
    # shellcheck disable=SC2086
    floor "$ext" ${floor_codec[$ext]}
  done
  for i in "${!tools[@]}"; do
    for ext in $formats; do
      ours "$i" "$ext" PreserveDynamics
      ours "$i" "$ext" MatchTarget
    done
  done
done

ratio() { echo "$1 / $2" | bc -l; }
printf '%-6s %-6s %9s %9s %9s %7s %9s %9s\n' build format floor PD MT MT/PD PD/floor MT/floor
for name in "${names[@]}"; do
  for ext in $formats; do
    fl=${best["floor $ext"]}
    pd=${best["$name PreserveDynamics $ext"]}
    mt=${best["$name MatchTarget $ext"]}
    printf '%-6s %-6s %8.3fs %8.3fs %8.3fs %7.2f %9.2f %9.2f\n' "$name" "$ext" "$fl" "$pd" "$mt" \
      "$(ratio "$mt" "$pd")" "$(ratio "$pd" "$fl")" "$(ratio "$mt" "$fl")"
  done
done
