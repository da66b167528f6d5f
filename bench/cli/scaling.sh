#!/usr/bin/env bash
# How `kotovane transcribe` scales with the cores it is given: the benchmark recording
# (bench/runner/make_recording.sh, 20 minutes by default) with one worker on one core,
# then with N workers on N cores (taskset, cores FIRST..FIRST+N-1) for every N of CORES.
# The runs go one after another, each alone on the machine: side by side on distinct
# cores they would share the memory bus and the last-level cache (the decoders' search
# trees and the language model do not fit in it), which slows the larger runs more
# and biases the ratios. For every run: the load average just before it, wall time,
# real-time factor, CPU seconds of the process tree (and per hour of speech), peak
# memory of the tree (summed PSS, bench/runner/tree_memory.py) and the word error rate
# against what the recording says; then the speed-up over the one-core run as a share
# of N (the target is at least 0.9) and whether every run saved the same words.
#
# Usage: bench/cli/scaling.sh [BUILD_DIR]   (default: build next to the sources)
#   MINUTES=20     length of the recording (about 9.5 minutes in all on an idle machine)
#   CORES="2 4"    the core counts measured against one core
#   FIRST=0        the first core used
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
minutes="${MINUTES:-20}"
cores="${CORES-2 4}"
first="${FIRST:-0}"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target kotovane kotovane-recognize | grep -v '^\[' || true
kotovane="$build/src/cli/kotovane"

work="$(mktemp -d "${TMPDIR:-/tmp}/kotovane-scaling-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$root/bench/runner/timing.sh"
prepare_recording "$minutes"
echo "recording: $(du -h "$work/recording.mp3" | cut -f1) MP3, ${length} s, $(nproc) cores"

rows=()
for n in 1 $cores; do
  name="cores-$n"
  load="$(cut -d' ' -f1 /proc/loadavg)"
  measure "$name" taskset -c "$first-$((first + n - 1))" "$kotovane" transcribe \
    --language en-US --workers "$n" --jobs-dir "$work/jobs-$name" "$work/recording.mp3"
  job="$work/jobs-$name/$(head -1 "$work/$name.out").json"
  python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["words"]))' \
    "$job" >"$work/$name.words"
  rows+=("$n $(wall "$name") $(cpu "$name") $(peak "$name") $(wer "$job" | cut -d' ' -f1) $load")
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

same=yes
for n in $cores; do
  cmp -s "$work/cores-1.words" "$work/cores-$n.words" || same="NO (cores-$n differs)"
done
printf '%s\n' "${rows[@]}" | python3 -c '
import sys
length, same = float(sys.argv[1]), sys.argv[2]
rows = [line.split() for line in sys.stdin]
one = float(rows[0][1])
for n, wall, cpu, peak, wer, load in rows:
    n, wall, cpu = int(n), float(wall), float(cpu)
    line = (f"{n:2d} core(s) (load {load:>5s})  {wall:7.1f} s {length / wall:6.1f}x real time  "
            f"cpu {cpu:7.1f} s ({cpu * 3600 / length:5.0f} s per hour)  peak {peak} MB  WER {wer}")
    if n > 1:
        ratio = one / wall / n
        verdict = "met" if ratio >= 0.9 else "NOT met"
        line += f"  speed-up {one / wall:.2f} = {ratio:.3f} x cores ({verdict})"
    print(line)
print(f"same words in every run: {same}")
' "$length" "$same"
