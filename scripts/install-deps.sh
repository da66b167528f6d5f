#!/usr/bin/env bash
# Installs every Debian package Kotovane needs to build, test and run.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  # Qt 6
  qt6-base-dev qt6-multimedia-dev libxkbcommon-dev qt6-qpa-plugins
  # media
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  # speech
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us pocketsphinx pocketsphinx-testdata
  # model downloads and their checksums
  libcurl4-openssl-dev libssl-dev
  # json, unicode, maths
  libsimdjson-dev libicu-dev libeigen3-dev libfftw3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fixtures, scoring, screenshots
  ffmpeg sox espeak-ng sctk xvfb xauth imagemagick fonts-noto-cjk python3 time bc
  # playback in the window (Qt Multimedia on GStreamer: MP4/MOV demuxing, AAC and H.264)
  gstreamer1.0-plugins-good gstreamer1.0-libav
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
else
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
