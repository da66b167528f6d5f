#!/usr/bin/env bash
# The command line end to end on a one-hour English recording, in one run:
# `kotovane transcribe` with one worker and with one worker per core (probe,
# extraction, recognition, a save per window, the final message), and
# pocketsphinx_continuous on the same audio already decoded to 16 kHz WAV.
# Prints wall times, real-time factors, the speed-up and peak memory (of the whole
# process tree: the program, its decoder process and the decoders, as summed PSS; see
# bench/runner/tree_memory.py), and checks that both runs saved the same words.
#
# Usage: bench/cli/run.sh [BUILD_DIR]     (default: build next to the sources)
#   MINUTES=60  length of the recording
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
minutes="${MINUTES:-60}"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target kotovane kotovane-recognize | grep -v '^\[' || true
kotovane="$build/src/app/kotovane"
cores="$(nproc)"

work="$(mktemp -d "${TMPDIR:-/tmp}/kotovane-cli-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$root/bench/runner/timing.sh"
prepare_recording "$minutes"
echo "recording: $(du -h "$work/recording.mp3" | cut -f1) MP3, ${length} s, $cores cores"

transcribe() {  # name workers
  measure "$1" "$kotovane" transcribe --language en-US --workers "$2" \
    --jobs-dir "$work/jobs-$1" "$work/recording.mp3"
}

# The two one-core runs side by side: each has a core of its own.
transcribe sequential 1 &
first=$!
measure_reference sphinx
wait "$first"
transcribe parallel "$cores"

words() { python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["words"]))' \
  "$work/jobs-$1/$(head -1 "$work/$1.out").json"; }
if [[ "$(words sequential)" == "$(words parallel)" ]]; then same=yes; else same=NO; fi
python3 - "$length" "$cores" "$(wall sequential)" "$(wall parallel)" "$(wall sphinx)" \
  "$(peak sequential)" "$(peak parallel)" "$(peak sphinx)" "$same" <<'PY'
import sys
length, cores, t1, tn, ts = (float(v) for v in sys.argv[1:6])
rss1, rssn, rsss, same = sys.argv[6:10]
print(f"transcribe, 1 worker      {t1:8.1f} s  {length / t1:6.1f}x real time  peak {rss1} MB")
print(f"transcribe, {int(cores):2d} workers    {tn:8.1f} s  {length / tn:6.1f}x real time  peak {rssn} MB")
print(f"pocketsphinx_continuous   {ts:8.1f} s  {length / ts:6.1f}x real time  peak {rsss} MB")
print(f"speed-up {t1 / tn:.2f} = {t1 / tn / cores:.2f} x cores; same words: {same}")
PY
