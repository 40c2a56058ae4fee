#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the application need.
# Idempotent: when everything is present it only checks and returns. Node.js, which the web
# front end's build needs in a newer version than Debian 12 has, is checked first: without it
# nothing is installed and the message says where it comes from.
set -euo pipefail

source "$(dirname "$0")/need-node.sh"
need_node setup || exit 1

packages=(
  # toolchain
  cmake g++ pkg-config ninja-build git
  # libraries
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libssl-dev nlohmann-json3-dev libexpected-dev libfmt-dev
  libtag1-dev libsqlite3-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libnotify-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  clang libclang-rt-14-dev clang-format
  # the desktop application under a virtual X server, driven by WebKit's web driver
  xvfb xauth webkit2gtk-driver python3-selenium python3-xlib imagemagick
  # a session bus the taskbar test starts, and the listener that records the dock's signal
  dbus-daemon dbus-bin
  # the application icons and the front end's pictures
  librsvg2-bin
  # the user guide's pictures (WebP forms) and the fonts they and the page are drawn with
  # (Noto CJK for Japanese, Chinese and Korean file names and tags)
  webp fonts-jetbrains-mono fonts-dejavu-core fonts-noto-cjk
  # media playback in the web view (WAV, FLAC, MP3 from "good", AAC/M4A from libav)
  gstreamer1.0-plugins-good gstreamer1.0-libav
  # the front end's browser tests
  chromium
  # encoder and fixture generation
  ffmpeg sox libsox-fmt-all
  # benchmark reference for the cache store
  sqlite3
  # benchmark reference for the MP3 frame gain
  mp3gain
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
