#!/usr/bin/env bash
# Outputs and verification records of two builds compared, in one run: every output kind
# (WAV 16/24-bit and float, FLAC, MP3 frame gain, MP3, M4A, ALAC and raw AAC re-encode) in
# PreserveDynamics and MatchTarget, each output's SHA-256 and its record's (the JSON line, which
# holds no times) side by side; an ALAC cut by a stream copy (its edit list starts inside a
# packet) and an MPEG Layer II stream saved as .mp3; and a WAV long enough (14 minutes) to be
# read again for each pass rather than held whole. A build that fails a track shows "failed".
#
#   output_identity_check.sh BUILD_DIR OTHER_BUILD_DIR [WORK_DIR]
#
# Exit code 0 when every pair is the same, 1 otherwise. CORES picks the cores (default 2-7).
set -euo pipefail

this=$(realpath "${1:?usage: output_identity_check.sh BUILD_DIR OTHER_BUILD_DIR [WORK_DIR]}")
other=$(realpath "${2:?usage: output_identity_check.sh BUILD_DIR OTHER_BUILD_DIR [WORK_DIR]}")
work=${3:-$(mktemp -d)}
cores=${CORES:-2-7}
mkdir -p "$work"
cd "$work"

# Music-like material (pink noise under a slow tremolo, a tone on top), loud enough that
# MatchTarget engages the limiter, in every source kind.
if [ ! -f src16.wav ]; then
  sox -q -n -r 44100 -c 2 -b 16 src16.wav synth 30 pinknoise synth 30 sine mix 220 \
    tremolo 1.5 60 vol -10dB
  sox -q src16.wav -b 24 src24.wav
  sox -q src16.wav -e floating-point -b 32 srcf32.wav
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a flac src.flac
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a libmp3lame -b:a 192k src.mp3
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a aac -b:a 192k src.m4a
fi
if [ ! -f src.aac ]; then
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a alac alac.m4a
  ffmpeg -nostdin -loglevel error -y -ss 1.62 -i alac.m4a -c copy alac-cut.m4a
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a mp2 -b:a 192k -f mp2 layer2.mp3
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a aac -b:a 192k src.aac
fi
if [ ! -f long.wav ]; then
  sox -q -n -r 44100 -c 2 -b 16 long.wav synth 840 pinknoise synth 840 sine mix 220 \
    tremolo 1.5 60 vol -10dB
fi

run() { # run BUILD SOURCE MODE OUTPUT: prints the output's hash and the record's
  rm -f "$4"
  local record
  if ! record=$(taskset -c "$cores" "$1/tools/corvantis-bench-normalize" normalize --target -8 \
    --ceiling -1 --mode "$3" "$2" "$4" 2>/dev/null | head -1) || [ ! -f "$4" ]; then
    echo "failed failed"
    return
  fi
  echo "$(sha256sum <"$4" | cut -c1-16) $(printf '%s' "$record" | sha256sum | cut -c1-16)"
}

different=0
printf '%-12s %-17s %-16s %-16s %-16s %-16s %s\n' source mode "output(this)" "output(other)" \
  "record(this)" "record(other)" same
for source in src16.wav src24.wav srcf32.wav src.flac src.mp3 src.m4a alac.m4a alac-cut.m4a \
  src.aac layer2.mp3 long.wav; do
  ext=${source##*.}
  for mode in PreserveDynamics MatchTarget; do
    read -r out_this rec_this <<<"$(run "$this" "$source" "$mode" "this.$ext")"
    read -r out_other rec_other <<<"$(run "$other" "$source" "$mode" "other.$ext")"
    same=yes
    if [ "$out_this" != "$out_other" ] || [ "$rec_this" != "$rec_other" ]; then
      same=NO
      different=1
    fi
    printf '%-12s %-17s %-16s %-16s %-16s %-16s %s\n' "$source" "$mode" "$out_this" \
      "$out_other" "$rec_this" "$rec_other" "$same"
  done
done
exit "$different"
