#!/usr/bin/env bash
# Peak resident memory of long tracks: corvantis-bench-batch on generated 10-, 60- and
# 180-minute tracks, one and four at once, with the same run of an older build beside it when
# REFERENCE_BUILD is set; prints a table of the peak per track and the wall time, and whether
# the outputs and records of both builds are the same.
#
#   long_track_bench.sh BUILD_DIR [WORK_DIR] [MINUTES] [KINDS]
#
# MINUTES: the lengths (default "10 60 180"); KINDS: corvantis-bench-batch kinds (default
# "mp3 mp3pd": MP3 re-encoded under MatchTarget with the limiter engaged, and under
# PreserveDynamics). The material is 44.1 kHz stereo music-like noise as 192 kbit/s MP3, made
# once for 10 minutes and joined without re-encoding for the longer ones (a 180-minute MP3 takes
# 260 MB; the bench copies it once per worker). "flac" and "wav" work too, but a 180-minute WAV
# takes 1.9 GB per copy. A length whose reference run would need more memory than the machine
# has (the older build holds whole tracks) is left out with REFERENCE_SKIP="180x4" and so on.
set -euo pipefail

build=${1:?usage: long_track_bench.sh BUILD_DIR [WORK_DIR] [MINUTES] [KINDS]}
work=${2:-$(mktemp -d)}
minutes=${3:-10 60 180}
kinds=${4:-mp3 mp3pd}
reference=${REFERENCE_BUILD:-}
skip=${REFERENCE_SKIP:-}
tool="$(cd "$build" && pwd)/tools/corvantis-bench-batch"
ref_tool=""
[ -n "$reference" ] && ref_tool="$(cd "$reference" && pwd)/tools/corvantis-bench-batch"
mkdir -p "$work"
cd "$work"

if [ ! -f src-10.mp3 ]; then
  sox -q -n -r 44100 -c 2 -b 16 -t wav - synth 600 pinknoise synth 600 sine mix 220 \
    tremolo 1.5 60 vol -10dB |
    ffmpeg -nostdin -loglevel error -y -i - -c:a libmp3lame -b:a 192k src-10.mp3
fi
for m in $minutes; do
  if [ ! -f "src-$m.mp3" ]; then
    : >"list-$m.txt"
    for _ in $(seq $((m / 10))); do echo "file 'src-10.mp3'" >>"list-$m.txt"; done
    ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i "list-$m.txt" -c copy "src-$m.mp3"
  fi
  for k in $kinds; do
    case $k in
      flac | wav)
        [ -f "src-$m.$k" ] || ffmpeg -nostdin -loglevel error -y -i "src-$m.mp3" "src-$m.$k"
        ;;
    esac
  done
done

usage_of() { "$1" 2>&1 || true; }
empty_record=$(echo -n "" | sha256sum | cut -c1-16)

source_of() { # source_of KIND MINUTES
  case $1 in
    flac | wav) echo "src-$2.$1" ;;
    *) echo "src-$2.mp3" ;;
  esac
}

# run_one TOOL LABEL KIND MINUTES WORKERS: prints "peak_mib wall_s sha256 record" of one run.
run_one() {
  local out="$work/log-$2-$3-$4-$5.txt"
  local extra=()
  [[ $(usage_of "$1") == *--no-analysis* ]] && extra=(--no-analysis)
  "$1" --runs 1 --workers "$5" --no-references "${extra[@]}" "$work/run-$2" \
    "$3=$(source_of "$3" "$4")" >"$out" 2>&1 || true
  local summary peak wall digest record
  summary=$(grep "^SUMMARY $3 " "$out" | head -1)
  peak=$(echo "$summary" | sed -n 's/.*peak_rss_median=\([0-9]*\)MiB.*/\1/p')
  wall=$(echo "$summary" | sed -n 's/.*wall_min=\([0-9.]*\)s.*/\1/p')
  digest=$(sed -n "s/^$3 output sha256 //p" "$out")
  record=$(sed -n "s/^$3 record //p" "$out" | sha256sum | cut -c1-16)
  rm -rf "$work/run-$2"
  echo "${peak:-failed} ${wall:-failed} ${digest:-none} ${record}"
}

printf '%-6s %-4s %-3s | %14s %9s | %14s %9s | %s\n' kind min N "ref MiB/track" "ref s" \
  "new MiB/track" "new s" "output, record"
for k in $kinds; do
  for m in $minutes; do
    for n in 1 4; do
      read -r new_peak new_wall new_digest new_record < <(run_one "$tool" new "$k" "$m" "$n")
      ref_peak=- ref_wall=- same=-
      if [ -n "$ref_tool" ] && ! [[ " $skip " == *" ${m}x${n} "* ]] &&
        [[ $(usage_of "$ref_tool") =~ [\ ]${k}[,\)] ]]; then
        read -r ref_peak ref_wall ref_digest ref_record < <(run_one "$ref_tool" ref "$k" "$m" "$n")
        # An older bench prints no record: the output's digest (a field of the record) then.
        if [ "$ref_digest" = "$new_digest" ] &&
          { [ "$ref_record" = "$empty_record" ] || [ "$ref_record" = "$new_record" ]; }; then
          same=same
        else
          same=DIFFERENT
        fi
      fi
      per_track() { [[ $1 =~ ^[0-9]+$ ]] && echo $(($1 / n)) || echo "$1"; }
      printf '%-6s %-4s %-3s | %14s %9s | %14s %9s | %s\n' "$k" "$m" "$n" "$(per_track "$ref_peak")" \
        "$ref_wall" "$(per_track "$new_peak")" "$new_wall" "$same"
    done
  done
done
