#!/usr/bin/env bash
# The two-pass loudnorm reference of a crate: every track measured by one ffmpeg run and
# normalised by a second (linear, -14 LUFS, -1 dBTP), into its own format with the encoder
# settings of the crate bench's floor, WORKERS tracks at once. Prints the wall time of the
# whole crate, to set beside the crate bench's import + analysis + processing of it.
#
#   crate_loudnorm.sh CRATE_DIR WORK_DIR [WORKERS]
#
# CORES picks the cores (default 2-7).
set -euo pipefail

crate=$(realpath "${1:?usage: crate_loudnorm.sh CRATE_DIR WORK_DIR [WORKERS]}")
work=${2:?usage: crate_loudnorm.sh CRATE_DIR WORK_DIR [WORKERS]}
workers=${3:-8}
cores=${CORES:-2-7}
mkdir -p "$work"
work=$(realpath "$work")

one_track() { # one_track SOURCE OUTPUT_DIR
  local source=$1 codec
  case "${source##*.}" in
  wav) codec=(-c:a pcm_s16le) ;;
  flac) codec=(-c:a flac) ;;
  mp3) codec=(-c:a libmp3lame -b:a 320k) ;;
  m4a) codec=(-c:a aac -b:a 256k) ;;
  *) return 0 ;;
  esac
  local measured
  measured=$(ffmpeg -nostdin -hide_banner -i "$source" -map 0:a \
    -af loudnorm=I=-14:TP=-1:LRA=11:print_format=json -f null - 2>&1 | sed -n '/^{/,/^}/p')
  field() { echo "$measured" | sed -n "s/.*\"$1\" : \"\(.*\)\".*/\1/p"; }
  local filter="loudnorm=I=-14:TP=-1:LRA=11:measured_I=$(field input_i)"
  filter+=":measured_TP=$(field input_tp):measured_LRA=$(field input_lra)"
  filter+=":measured_thresh=$(field input_thresh):offset=$(field target_offset):linear=true"
  ffmpeg -nostdin -loglevel error -y -i "$source" -map 0:a -af "$filter" -ar 44100 \
    "${codec[@]}" "$2/$(basename "$source")"
}
export -f one_track

start=$(date +%s.%N)
find "$crate" -maxdepth 1 -type f | sort |
  taskset -c "$cores" xargs -P "$workers" -I{} bash -c 'one_track "$1" "$2"' _ {} "$work"
end=$(date +%s.%N)
printf 'LOUDNORM tracks=%d workers=%d wall=%.3fs\n' "$(find "$work" -type f | wc -l)" "$workers" \
  "$(echo "$end - $start" | bc -l)"
