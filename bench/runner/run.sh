#!/usr/bin/env bash
# Transcription of a one-hour English recording, in one run:
#   1. builds the recording: the LibriVox clips of pocketsphinx-testdata and espeak-ng
#      speech (a different speed and voice in every block), joined with sox and encoded
#      as a 64 kb/s MP3 with ffmpeg;
#   2. TranscriptionRunner end to end (probe, extraction, recognition, a save per
#      window) on one worker and on one worker per core, under /usr/bin/time -v;
#   3. pocketsphinx_continuous on the same audio already decoded to 16 kHz WAV.
# Prints the times, the speed-up of the parallel run over the sequential one, the
# real-time factors and the peak memory, and checks that both runs found the same words.
#
# Usage: bench/runner/run.sh [BUILD_DIR]
#   MINUTES=60   length of the recording
#   WORKERS=0    workers of the parallel run (0: one per core)
#   OVERLAP=0    1: run the two single-core measurements side by side (saves time on a
#                machine with cores to spare; each still has a core of its own)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-runner-bench}"
minutes="${MINUTES:-60}"
workers="${WORKERS:-0}"
overlap="${OVERLAP:-0}"

cd "$root"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKOTOVANE_BUILD_GUI=OFF -DKOTOVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target kotovane_runner_bench | grep -v '^\[' || true
[[ -x "$build/bench/runner/kotovane_runner_bench" ]]
bench="$build/bench/runner/kotovane_runner_bench"

work="$(mktemp -d "${TMPDIR:-/tmp}/kotovane-runner-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

source "$root/bench/runner/timing.sh"

# ---- the recording (the reference decoder gets it already decoded)
prepare_recording "$minutes"
echo "recording: $(du -h "$work/recording.mp3" | cut -f1) MP3, ${length} s"

# ---- the measurements
if [[ "$overlap" == 1 ]]; then
  measure sequential "$bench" "$work/recording.mp3" 1 "$work/words-1.txt" &
  first=$!
  measure_reference sphinx
  wait "$first"
else
  measure sequential "$bench" "$work/recording.mp3" 1 "$work/words-1.txt"
  measure_reference sphinx
fi
measure parallel "$bench" "$work/recording.mp3" "$workers" "$work/words-n.txt"

tail -n1 "$work/sequential.out"
tail -n1 "$work/parallel.out"
cores="$(sed -n 's/.*workers=\([0-9]*\).*/\1/p' "$work/parallel.out")"
t1="$(sed -n 's/.* seconds=\([0-9.e+-]*\).*/\1/p' "$work/sequential.out")"
tn="$(sed -n 's/.* seconds=\([0-9.e+-]*\).*/\1/p' "$work/parallel.out")"
ts="$(wall sphinx)"
if cmp -s "$work/words-1.txt" "$work/words-n.txt"; then same=yes; else same=NO; fi
python3 - "$length" "$cores" "$t1" "$tn" "$ts" "$(peak sequential)" "$(peak parallel)" \
  "$(peak sphinx)" "$same" "$(wc -l <"$work/words-n.txt")" <<'PY'
import sys
length, cores, t1, tn, ts = (float(v) for v in sys.argv[1:6])
rss1, rssn, rsss, same, words = sys.argv[6], sys.argv[7], sys.argv[8], sys.argv[9], sys.argv[10]
print(f"recording            {length:9.1f} s")
print(f"runner, 1 worker     {t1:9.1f} s  {length / t1:6.1f}x real time  peak {rss1} MB")
print(f"runner, {int(cores):2d} workers   {tn:9.1f} s  {length / tn:6.1f}x real time  peak {rssn} MB")
print(f"pocketsphinx_continuous {ts:6.1f} s  {length / ts:6.1f}x real time  peak {rsss} MB")
print(f"speed-up {t1 / tn:.2f} on {int(cores)} cores = {t1 / tn / cores:.2f} x cores (target >= 0.8)")
print(f"same words in both runs: {same} ({words} words)")
PY
