#!/usr/bin/env bash
# Sets up, builds and runs Kotovane.
#   With a display: opens the window (arguments are passed on, e.g. a file to open).
#   Without one (or with --sample): transcribes the LibriVox sample recordings that Debian ships with
#   the default engine and prints the transcript as SRT.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target kotovane kotovane-diarize >&2
kotovane=build/src/cli/kotovane

# "--sample" asks for the sample run even with a display; any other arguments go to
# the program (a file for the window, or a subcommand for the terminal).
if [[ "${1:-}" == --sample ]]; then
  shift
elif [[ $# -gt 0 || -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$kotovane" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clips=(/usr/share/pocketsphinx/test/data/librivox/*.wav)
sox "${clips[@]}" "$work/sense-and-sensibility.wav"
echo "No display: transcribing ${#clips[@]} LibriVox clips ($(soxi -d "$work/sense-and-sensibility.wav"))" >&2
id=$("$kotovane" transcribe --language en-US --jobs-dir "$work/jobs" "$work/sense-and-sensibility.wav")
"$kotovane" export "$id" --format srt --jobs-dir "$work/jobs"
