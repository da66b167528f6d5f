#!/usr/bin/env bash
# The command line end to end on a one-hour English recording, in one run:
# `kotovane transcribe` with one worker, with 2 and 4 (on that many cores, taskset) and
# with one worker per core (probe, extraction, recognition, a save per window, the
# final message), and pocketsphinx_continuous on the same audio already decoded to
# 16 kHz WAV. Prints for each the wall time, the real-time factor, the CPU seconds of
# the whole process tree (and per hour of speech), peak memory (of the tree: the
# program, its decoder process and the decoders, as summed PSS; see
# bench/runner/tree_memory.py) and the word error rate against what the recording says;
# then the speed-ups against the one-core run and whether every run saved the same words.
#
# Usage: bench/cli/run.sh [BUILD_DIR]     (default: build next to the sources)
#   MINUTES=60   length of the recording
#   SCALING="2 4"  the core counts measured between one and all (empty: none); on the
#                  hour they take about 12 minutes more: bench/cli/scaling.sh measures
#                  them on 20 minutes in about 9.5 minutes in all
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
minutes="${MINUTES:-60}"
scaling="${SCALING-2 4}"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target kotovane kotovane-recognize | grep -v '^\[' || true
kotovane="$build/src/cli/kotovane"
cores="$(nproc)"

work="$(mktemp -d "${TMPDIR:-/tmp}/kotovane-cli-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$root/bench/runner/timing.sh"
prepare_recording "$minutes"
echo "recording: $(du -h "$work/recording.mp3" | cut -f1) MP3, ${length} s, $cores cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

transcribe() {  # name workers [cpu list]
  local pin=()
  [[ -n "${3:-}" ]] && pin=(taskset -c "$3")
  measure "$1" "${pin[@]}" "$kotovane" transcribe --language en-US --workers "$2" \
    --jobs-dir "$work/jobs-$1" "$work/recording.mp3"
}

# The two one-core runs side by side: each has a core of its own.
transcribe sequential 1 0 &
first=$!
measure_reference sphinx taskset -c 1
wait "$first"
runs=(sequential)
for n in $scaling; do
  transcribe "cores-$n" "$n" "0-$((n - 1))"
  runs+=("cores-$n")
done
transcribe parallel "$cores"
runs+=(parallel)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

job() { echo "$work/jobs-$1/$(head -1 "$work/$1.out").json"; }
words() { python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["words"]))' \
  "$(job "$1")"; }
same=yes
for run in "${runs[@]}"; do
  [[ "$(words sequential)" == "$(words "$run")" ]] || same="NO ($run differs)"
done
report() {  # name workers
  printf '%s %s %s %s %s %s\n' "$1" "$2" "$(wall "$1")" "$(cpu "$1")" "$(peak "$1")" \
    "$(wer "$3" | cut -d' ' -f1)"
}
{
  report sequential 1 "$(job sequential)"
  for n in $scaling; do report "cores-$n" "$n" "$(job "cores-$n")"; done
  report parallel "$cores" "$(job parallel)"
  report sphinx 1 "$work/sphinx.out"
} >"$work/rows"
python3 - "$work/rows" "$length" "$same" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
length, same = float(sys.argv[2]), sys.argv[3]
one = float(rows[0][2])
for name, n, wall, cpu, peak, wer in rows:
    n, wall, cpu = int(n), float(wall), float(cpu)
    label = "pocketsphinx_continuous" if name == "sphinx" else f"transcribe, {n:2d} worker(s)"
    line = (f"{label:26s} {wall:8.1f} s {length / wall:6.1f}x real time  "
            f"cpu {cpu:7.1f} s ({cpu * 3600 / length:6.0f} s per hour)  peak {peak} MB  WER {wer}")
    if name != "sphinx" and n > 1:
        line += f"  speed-up {one / wall:.2f} = {one / wall / n:.2f} x cores"
    print(line)
sphinx = float(rows[-1][2])
print(f"all cores against the command on the same audio: {sphinx / float(rows[-2][2]):.1f}x")
ours, command = float(rows[-2][5].rstrip("%")), float(rows[-1][5].rstrip("%"))
print(f"word error rate against the command's on the same audio: {ours:.1f} % / {command:.1f} % "
      f"= {ours / command:.2f}x")
print(f"same words in every run: {same}")
PY
