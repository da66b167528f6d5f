#!/usr/bin/env bash
# Transcription of a one-hour English recording, in one run:
#   1. builds the recording: the LibriVox clips of pocketsphinx-testdata and espeak-ng
#      speech (a different speed and voice in every block), joined with sox and encoded
#      as a 64 kb/s MP3 with ffmpeg;
#   2. TranscriptionRunner end to end (probe, extraction, recognition, a save per
#      window) on one worker and on one worker per core, under /usr/bin/time -v;
#   3. pocketsphinx_continuous on the same audio already decoded to 16 kHz WAV.
# Prints the times, the speed-up of the parallel run over the sequential one, the
# real-time factors, the CPU seconds of the process tree (also per hour of speech), the
# peak memory and the word error rate against what the recording says, and checks that
# every run found the same words. Between one worker and all, SCALING gives the core
# counts also measured (each on that many cores, taskset).
#
# Usage: bench/runner/run.sh [BUILD_DIR]
#   MINUTES=60   length of the recording
#   WORKERS=0    workers of the parallel run (0: one per core)
#   SCALING=""   e.g. "2 4"
#   OVERLAP=0    1: run the two single-core measurements side by side (saves time on a
#                machine with cores to spare; each still has a core of its own)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-runner-bench}"
minutes="${MINUTES:-60}"
workers="${WORKERS:-0}"
overlap="${OVERLAP:-0}"
scaling="${SCALING:-}"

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
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ "$overlap" == 1 ]]; then
  measure sequential taskset -c 0 "$bench" "$work/recording.mp3" 1 "$work/words-sequential.txt" &
  first=$!
  measure_reference sphinx taskset -c 1
  wait "$first"
else
  measure sequential taskset -c 0 "$bench" "$work/recording.mp3" 1 "$work/words-sequential.txt"
  measure_reference sphinx taskset -c 0
fi
runs=(sequential)
for n in $scaling; do
  measure "cores-$n" taskset -c "0-$((n - 1))" "$bench" "$work/recording.mp3" "$n" \
    "$work/words-cores-$n.txt"
  runs+=("cores-$n")
done
measure parallel "$bench" "$work/recording.mp3" "$workers" "$work/words-parallel.txt"
runs+=(parallel)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

same=yes
for run in "${runs[@]}"; do
  cmp -s "$work/words-sequential.txt" "$work/words-$run.txt" || same="NO ($run differs)"
done
{
  for run in "${runs[@]}"; do
    tail -n1 "$work/$run.out" >&2
    cut -d' ' -f3- "$work/words-$run.txt" >"$work/text-$run.txt"
    printf '%s %s %s %s %s %s\n' "$run" \
      "$(sed -n 's/.*windows=\([0-9]*\).*/\1/p' "$work/$run.out")" \
      "$(sed -n 's/.* seconds=\([0-9.e+-]*\).*/\1/p' "$work/$run.out")" \
      "$(cpu "$run")" "$(peak "$run")" "$(wer "$work/text-$run.txt" | cut -d' ' -f1)"
  done
  printf 'sphinx 1 %s %s %s %s\n' "$(wall sphinx)" "$(cpu sphinx)" "$(peak sphinx)" \
    "$(wer "$work/sphinx.out" | cut -d' ' -f1)"
} >"$work/rows"
python3 - "$work/rows" "$length" "$same" "$(wc -l <"$work/words-parallel.txt")" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
length, same, words = float(sys.argv[2]), sys.argv[3], sys.argv[4]
one = float(rows[0][2])
print(f"recording            {length:9.1f} s")
for name, n, wall, cpu, peak, wer in rows:
    n, wall, cpu = int(n), float(wall), float(cpu)
    label = "pocketsphinx_continuous" if name == "sphinx" else f"runner, {n:2d} worker(s)"
    line = (f"{label:24s} {wall:8.1f} s {length / wall:6.1f}x real time  "
            f"cpu {cpu:7.1f} s ({cpu * 3600 / length:6.0f} s per hour)  peak {peak} MB  WER {wer}")
    if name != "sphinx" and n > 1:
        line += f"  speed-up {one / wall:.2f} = {one / wall / n:.2f} x cores"
    print(line)
print(f"all cores against the command on the same audio: {float(rows[-1][2]) / float(rows[-2][2]):.1f}x")
ours, command = float(rows[-2][5].rstrip("%")), float(rows[-1][5].rstrip("%"))
print(f"word error rate against the command's on the same audio: {ours:.1f} % / {command:.1f} % "
      f"= {ours / command:.2f}x")
print(f"same words in every run: {same} ({words} words)")
PY
