#!/usr/bin/env bash
# Installs the Debian packages Kotovane needs.
#   scripts/install-deps.sh            everything to build, test, benchmark and run
#   scripts/install-deps.sh --runtime  only what building and running the program needs
# Idempotent: when everything is present it only asks dpkg and returns. The package
# tool's output goes to standard error, so a caller's standard output stays its own.
set -euo pipefail

runtime=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # Qt 6
  qt6-base-dev qt6-multimedia-dev libxkbcommon-dev qt6-qpa-plugins
  # media
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libsoundtouch-dev
  # speech
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  # model downloads and their checksums
  libcurl4-openssl-dev libssl-dev
  # json, unicode, maths
  libsimdjson-dev libicu-dev libeigen3-dev libfftw3-dev
  # the window's Japanese text
  fonts-noto-cjk
  # Qt's own Japanese texts (file dialogs, context menus, standard buttons)
  qt6-translations-l10n
  # playback in the window (Qt Multimedia on GStreamer: MP4/MOV demuxing, AAC and H.264)
  gstreamer1.0-plugins-good gstreamer1.0-libav
)
development=(
  # second compiler, sanitizer and fuzzer runtimes, formatting
  clang clang-format libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fixtures, scoring, screenshots, the reference decoder and its sample recordings
  ffmpeg sox espeak-ng sctk xvfb xauth imagemagick python3 time bc
  # the speaker space's training material and its evaluation recordings
  python3-numpy python3-scipy
  pocketsphinx pocketsphinx-testdata
  # the player's pitch at each speed: a sound server of the test's own and its recorder
  pulseaudio pulseaudio-utils
  # the batch's Slurm cluster of three nodes on this machine (its tests start the daemons)
  slurmctld slurmd slurm-client munge
  # checks of the desktop entry, the catalogue entry, the manual page and the completion
  desktop-file-utils appstream man-db bash-completion
  # the package check: a fresh Debian root, lintian, and older processors emulated
  debootstrap lintian qemu-user
)

case "${1:-}" in
  "") packages=("${runtime[@]}" "${development[@]}") ;;
  --runtime) packages=("${runtime[@]}") ;;
  *)
    echo "usage: install-deps.sh [--runtime]" >&2
    exit 2
    ;;
esac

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
# sudo resets the environment, so the setting travels on the command line.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
