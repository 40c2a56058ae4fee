#!/usr/bin/env bash
# Outputs and verification records of two builds compared, in one run: every output kind
# (WAV 16/24-bit and float, FLAC, MP3 frame gain, MP3, M4A, ALAC and raw AAC re-encode) in
# PreserveDynamics and MatchTarget, each output's SHA-256 and its record's (the JSON line, which
# holds no times) side by side; an ALAC cut by a stream copy (its edit list starts inside a
# packet) and an MPEG Layer II stream saved as .mp3; and a WAV long enough (14 minutes) to be
# read again for each pass rather than held whole; files whose name or edit list says otherwise
# than what they are, or that are cut short; and an MP3 whose tags and LAME header state its
# level beside frames of ID3v2.4 in a 2.3 tag. A build that fails a track shows "failed".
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
# Files whose name or edit list says otherwise than what they are, and files cut short: MP3 in
# an MP4, an M4A (AAC and ALAC) of two edits with a pause between them, an MP3 stream and an MP4
# named .aac, a FLAC and an MP3 cut short.
if [ ! -f cut.mp3 ]; then
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a libmp3lame -b:a 192k -f mp4 mp3-in.m4a
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a libmp3lame -b:a 192k -f mp3 mp3-named.aac
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a aac -b:a 192k -f ipod mp4-named.aac
  head -c "$(($(stat -c %s src.flac) * 2 / 5))" src.flac >cut.flac
  head -c "$(($(stat -c %s src.mp3) * 3 / 5 + 7))" src.mp3 >cut.mp3
  for pair in src.m4a:edits.m4a alac.m4a:alac-edits.m4a; do
    python3 - "${pair%%:*}" "${pair##*:}" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
def box(path):  # the offset of the first box of `path` (the movie box ends the file)
    start, end, found = 0, len(b), None
    for name in path:
        at, found = start, None
        while at + 8 <= end:
            size = int.from_bytes(b[at:at + 4], 'big')
            if b[at + 4:at + 8] == name.encode():
                found = at
                break
            at += size
        start, end = found + 8, found + int.from_bytes(b[found:found + 4], 'big')
    return found
elst = box(['moov', 'trak', 'edts', 'elst'])
scale = int.from_bytes(b[box(['moov', 'mvhd']) + 20:][:4], 'big')
start = int.from_bytes(b[elst + 20:elst + 24], 'big')
def entry(ms, media):  # ms of the movie, from the media's frame `media` (-1: a pause)
    return (ms * scale // 1000).to_bytes(4, 'big') + (media & 0xFFFFFFFF).to_bytes(4, 'big') + \
        (0x10000).to_bytes(4, 'big')
edits = entry(10000, start) + entry(500, -1) + entry(8000, start + 15 * 44100)
for path in (['moov', 'trak', 'edts', 'elst'], ['moov', 'trak', 'edts'], ['moov', 'trak'], ['moov']):
    at = box(path)
    b[at:at + 4] = (int.from_bytes(b[at:at + 4], 'big') + len(edits) - 12).to_bytes(4, 'big')
b[elst + 12:elst + 16] = (3).to_bytes(4, 'big')
b[elst + 16:elst + 28] = edits
open(sys.argv[2], 'wb').write(b)
PY
  done
fi
# A FLAC and a WAV named as lossy files, and an MP3 whose ID3v2.3 tag holds frames only 2.4
# knows (TMOO, TPRO) beside ReplayGain, Sound Check and mp3gain items, whose APE tag holds
# mp3gain's records, and whose LAME header states a ReplayGain level.
if [ ! -f level-tagged.mp3 ]; then
  cp src.flac flac-named.mp3
  cp src.flac flac-named.aac
  cp src16.wav wav-named.aac
  ffmpeg -nostdin -loglevel error -y -i src16.wav -c:a libmp3lame -b:a 192k -id3v2_version 0 \
    untagged.mp3
  python3 - untagged.mp3 level-tagged.mp3 <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
def crc16(data):  # the LAME header's checksum
    crc = 0
    for x in data:
        crc ^= x
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
lame = 4 + 32 + 8 + 4 + 4 + 100 + 4  # an MPEG-1 stereo Info frame with every field
b[lame + 11:lame + 19] = bytes.fromhex('008000002c4b4c4b')  # peak, radio and audiophile gain
b[lame + 34:lame + 36] = crc16(b[:lame + 34]).to_bytes(2, 'big')
def frame(name, body):
    return name.encode() + struct.pack('>I', len(body)) + b'\0\0' + body
frames = frame('TIT2', b'\0Night Drive') + frame('TMOO', b'\0Dark') + \
    frame('TXXX', b'\0REPLAYGAIN_TRACK_GAIN\0+3.48 dB') + frame('TPRO', b'\0' + b'2020 Corvid') + \
    frame('COMM', b'\0engiTunNORM\0 00000A2C 00000A2C') + frame('TXXX', b'\0MP3GAIN_MINMAX\x00101,210')
size = len(frames) + 64
tag = b'ID3\3\0\0' + bytes((size >> s) & 0x7F for s in (21, 14, 7, 0)) + frames + bytes(64)
items = b''.join(struct.pack('<II', len(v), 0) + k + b'\0' + v for k, v in
                 ((b'MP3GAIN_UNDO', b'+002,+002,N'), (b'Artist', b'Corvid')))
def ape(flags):
    return b'APETAGEX' + struct.pack('<IIII', 2000, len(items) + 32, 2, flags) + bytes(8)
open(sys.argv[2], 'wb').write(tag + b + ape(0xA0000000) + items + ape(0x80000000))
PY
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
  src.aac layer2.mp3 long.wav mp3-in.m4a edits.m4a alac-edits.m4a mp3-named.aac mp4-named.aac \
  cut.flac cut.mp3 flac-named.mp3 flac-named.aac wav-named.aac level-tagged.mp3; do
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
