#!/usr/bin/env bash
# Makes a mixed crate and runs corvantis-bench-crate on it: import, analysis and processing
# through the desktop back end's commands, against one plain ffmpeg transcode per track.
#
#   crate_bench.sh BUILD_DIR [WORK_DIR] [TRACKS_PER_FORMAT] [-- extra bench options]
#
# The crate (in WORK_DIR/crate, made once): TRACKS_PER_FORMAT (default 8) tracks each of
# 16-bit WAV, FLAC, MP3 at 320 kbit/s and M4A (AAC) at 256 kbit/s, 44.1 kHz stereo, lengths
# from 2 to 5.5 minutes, music-like material of different levels (every second track with
# sharp clicks that make a MatchTarget plan engage the limiter), with tags, and a small
# cover picture in the MP3, FLAC and M4A files. With REFERENCE_BUILD=DIR in the environment,
# DIR's corvantis-bench-crate (an older build of the same bench) runs the processing of each
# group and worker count right before this build's, and the script prints this build's
# processing time as a fraction of the reference's from the same run.
set -euo pipefail

build=${1:?usage: crate_bench.sh BUILD_DIR [WORK_DIR] [TRACKS_PER_FORMAT] [-- options]}
work=${2:-$(mktemp -d)}
per_format=${3:-8}
shift $(($# < 3 ? $# : 3))
[ "${1:-}" = "--" ] && shift
tool="$(cd "$build" && pwd)/tools/corvantis-bench-crate"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
crate="$work/crate-$per_format"

lengths=(150 300 210 270 180 240 330 120)
levels=(-8 -14 -11 -17 -9 -13 -20 -10)

make_crate() {
  mkdir -p "$crate.tmp"
  cd "$crate.tmp"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "color=c=0x3366aa:s=300x300" -frames:v 1 cover.jpg
  for ((i = 0; i < per_format; i++)); do
    local seconds=${lengths[i % 8]} level=${levels[i % 8]} tone=$((110 + 37 * i))
    sox -q -n -r 44100 -c 2 -b 16 "base-$i.wav" synth "$seconds" pinknoise synth "$seconds" \
      sine mix "$tone" tremolo "$((1 + i % 3)).5" 60 vol "${level}dB"
    if ((i % 2 == 1)); then
      sox -q -n -r 44100 -c 2 -b 16 click.wav synth 0.004 sine 3000 vol 0.15 pad 0 0.496 \
        repeat $((seconds * 2 - 1))
      sox -q -m "base-$i.wav" click.wav "mixed-$i.wav"
      mv "mixed-$i.wav" "base-$i.wav"
      rm click.wav
    fi
    local tags=(-metadata "title=Track $i" -metadata "artist=Bench Artist" -metadata "album=Crate")
    ffmpeg -nostdin -loglevel error -y -i "base-$i.wav" "${tags[@]}" -c:a pcm_s16le "wav-$i.wav"
    ffmpeg -nostdin -loglevel error -y -i "base-$i.wav" -i cover.jpg -map 0:a -map 1:v \
      -c:v copy -disposition:v:0 attached_pic "${tags[@]}" -c:a flac "flac-$i.flac"
    ffmpeg -nostdin -loglevel error -y -i "base-$i.wav" -i cover.jpg -map 0:a -map 1:v \
      -c:v copy -id3v2_version 3 "${tags[@]}" -c:a libmp3lame -b:a 320k "mp3-$i.mp3"
    ffmpeg -nostdin -loglevel error -y -i "base-$i.wav" -i cover.jpg -map 0:a -map 1:v \
      -c:v copy -disposition:v:0 attached_pic "${tags[@]}" -c:a aac -b:a 256k "m4a-$i.m4a"
    rm "base-$i.wav"
  done
  rm cover.jpg
  cd "$work"
  mv "$crate.tmp" "$crate"
}

[ -d "$crate" ] || make_crate
echo "crate $crate: $(find "$crate" -type f | wc -l) tracks, load $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -z "${REFERENCE_BUILD:-}" ]; then
  exec "$tool" "$@" "$crate" "$work/run"
fi

# This build and the reference, group by group and worker count, processing only (the
# reference first), then this build's floor; each line prefixed with the build's name. A
# bench that ends non-zero (a track that failed its verification does that) is reported and
# the comparison goes on: its times are still figures of the same run.
reference="$(cd "$REFERENCE_BUILD" && pwd)/tools/corvantis-bench-crate"
groups=${GROUPS_TO_RUN:-mixed,wav,flac,mp3,m4a}
workers=${WORKERS_TO_RUN:-1,8}
for group in ${groups//,/ }; do
  for n in ${workers//,/ }; do
    { "$reference" --groups "$group" --workers "$n" --no-floor "$@" "$crate" "$work/reference" ||
      echo "exit status $?"; } | sed 's/^/reference /'
    { "$tool" --groups "$group" --workers "$n" "$@" "$crate" "$work/run" ||
      echo "exit status $?"; } | sed 's/^/this /'
  done
done | tee "$work/crate-bench.log"

# processing wall of this build / the reference's, per group and N
awk '/^(reference|this) SUMMARY/ {
  key = $3 " " $4; for (i = 5; i <= NF; i++) if ($i ~ /^processing_wall=/) {
    v = $i; sub(/processing_wall=/, "", v); sub(/s$/, "", v); wall[$1, key] = v } }
  END { for (k in wall) { split(k, p, SUBSEP); if (p[1] == "this" && wall["reference", p[2]] > 0)
    printf "COMPARE %s this/reference=%.2f (reference %.3fs, this %.3fs)\n", p[2],
      wall["this", p[2]] / wall["reference", p[2]], wall["reference", p[2]], wall["this", p[2]] } }' \
  "$work/crate-bench.log" | sort
