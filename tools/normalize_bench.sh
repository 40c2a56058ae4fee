#!/usr/bin/env bash
# Times corvantis-bench-normalize against reference tools on the same material in one run
# and prints the ratios.
#
#   normalize_bench.sh BUILD_DIR [WORK_DIR]
#
# Material: 5 minutes of 44.1 kHz stereo (WAV, FLAC, MP3 at 320 kbit/s) and 60 minutes of
# 44.1 kHz stereo WAV for the memory figure, generated with sox into WORK_DIR.
set -euo pipefail

build=${1:?usage: normalize_bench.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
tool="$build/tools/corvantis-bench-normalize"
mkdir -p "$work"
cd "$work"

# Music-like material: pink noise shaped by a slow tremolo, with a tone on top.
if [ ! -f src.wav ]; then
  sox -q -n -r 44100 -c 2 -b 16 src.wav synth 300 pinknoise synth 300 sine mix 220 \
    tremolo 1.5 60 vol -10dB
  ffmpeg -nostdin -loglevel error -y -i src.wav -c:a flac src.flac
  ffmpeg -nostdin -loglevel error -y -i src.wav -c:a libmp3lame -b:a 320k src.mp3
fi
if [ ! -f long.wav ]; then
  sox -q -n -r 44100 -c 2 -b 16 long.wav synth 3600 pinknoise synth 3600 sine mix 220 \
    tremolo 1.5 60 vol -10dB
fi

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# Best of three runs of a command, in seconds.
best_of_3() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1 d
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    d=$(elapsed "$t0" "$t1")
    if [ -z "$best" ] || (($(echo "$d < $best" | bc -l))); then best=$d; fi
  done
  echo "$best"
}

ours() { # ours EXT MODE TARGET
  rm -f "out.$1"
  "$tool" normalize --target "$3" --ceiling -1 --mode "$2" "src.$1" "out.$1"
}

loudnorm_two_pass() { # loudnorm_two_pass EXT CODEC
  local measured
  measured=$(ffmpeg -nostdin -hide_banner -i "src.$1" -af loudnorm=I=-14:TP=-1:LRA=11:print_format=json \
    -f null - 2>&1 | sed -n '/^{/,/^}/p')
  local mi mtp mlra mth off
  mi=$(echo "$measured" | sed -n 's/.*"input_i" : "\(.*\)".*/\1/p')
  mtp=$(echo "$measured" | sed -n 's/.*"input_tp" : "\(.*\)".*/\1/p')
  mlra=$(echo "$measured" | sed -n 's/.*"input_lra" : "\(.*\)".*/\1/p')
  mth=$(echo "$measured" | sed -n 's/.*"input_thresh" : "\(.*\)".*/\1/p')
  off=$(echo "$measured" | sed -n 's/.*"target_offset" : "\(.*\)".*/\1/p')
  ffmpeg -nostdin -loglevel error -y -i "src.$1" -af \
    "loudnorm=I=-14:TP=-1:LRA=11:measured_I=$mi:measured_TP=$mtp:measured_LRA=$mlra:measured_thresh=$mth:offset=$off:linear=true" \
    -ar 44100 -c:a "$2" "ref.$1"
}

mp3_reencode() { ffmpeg -nostdin -loglevel error -y -i src.mp3 -c:a libmp3lame -b:a 320k ref.mp3; }
mp3gain_copy() { cp src.mp3 ref-gain.mp3 && mp3gain -q -c -r ref-gain.mp3; }

report() { # report NAME OURS REFERENCE
  printf '%-34s ours %7.3f s  reference %7.3f s  reference/ours %5.2f  ours/reference %5.2f\n' \
    "$1" "$2" "$3" "$(echo "$3 / $2" | bc -l)" "$(echo "$2 / $3" | bc -l)"
}

echo "material in $work"
rm -f out.mp3
"$tool" normalize --target -8 --ceiling -1 --mode MatchTarget src.mp3 out.mp3 | tail -2
report "WAV->WAV vs loudnorm 2-pass" "$(best_of_3 ours wav PreserveDynamics -14)" \
  "$(best_of_3 loudnorm_two_pass wav pcm_s16le)"
report "FLAC->FLAC vs loudnorm 2-pass" "$(best_of_3 ours flac PreserveDynamics -14)" \
  "$(best_of_3 loudnorm_two_pass flac flac)"
report "MP3 re-encode+limiter vs ffmpeg" "$(best_of_3 ours mp3 MatchTarget -8)" \
  "$(best_of_3 mp3_reencode)"
report "MP3 frame gain vs mp3gain" "$(best_of_3 ours mp3 PreserveDynamics -14)" \
  "$(best_of_3 mp3gain_copy)"

# Peak memory of a 60-minute track through the limiter, against its decoded f32 size.
rm -f out-long.wav
peak=$("$tool" normalize --target -8 --ceiling -1 --mode MatchTarget long.wav out-long.wav |
  sed -n 's/^peak_rss_mib=//p')
decoded=$(echo "3600 * 44100 * 2 * 4 / 1048576" | bc -l)
printf '60-minute WAV (limiter): peak %.0f MiB, decoded f32 %.0f MiB, allowed %.0f MiB, ratio to decoded %.2f\n' \
  "$peak" "$decoded" "$(echo "2.2 * $decoded + 64" | bc -l)" "$(echo "$peak / $decoded" | bc -l)"
