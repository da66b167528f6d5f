#!/usr/bin/env bash
# The whisper.cpp of a portable build (ggml's processor libraries, the best one loaded
# at run time) against a build for this processor alone (KOTOVANE_NATIVE_CPU=ON): the
# same whole job (job.sh) on each, as interleaved pairs (portable, native, portable,
# native, …) so that the machine's drift falls on both alike; prints each run and the
# medians of wall and CPU seconds, with the load average. Then, as the whole job's
# figures drift with a busy machine's other work, the helpers alone: kotovane-whisper
# of each build decoding one 30 s stretch on one thread (tests/support/decode_once.py),
# SEGMENT_PAIRS interleaved pairs (default 9), the medians of their CPU seconds.
#
#   portable.sh PORTABLE_KOTOVANE NATIVE_KOTOVANE MODEL [MINUTES] [PAIRS]
#
# MINUTES of speech (default 5), PAIRS pairs (default 5; 0 for the helpers alone). Run
# it under flock /tmp/kotovane-bench.lock on a shared machine.
set -euo pipefail
here=$(dirname "$0")
portable=$1
native=$2
model=$3
minutes=${4:-5}
pairs=${5:-5}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((i = 1; i <= pairs; i++)); do
  for build in portable native; do
    program=$portable
    [[ $build == native ]] && program=$native
    line=$(bash "$here/job.sh" "$program" "$model" "$minutes" | grep '^kotovane')
    # "kotovane: W s wall, C CPU-s, peak M MB (load …)"
    read -r wall cpu < <(sed -E 's/^kotovane: ([0-9.]+) s wall, ([0-9.]+) CPU-s.*/\1 \2/' <<<"$line")
    echo "$build $wall $cpu" >>"$results"
    echo "pair $i, $build: $line"
  done
done
medians() {
  python3 - "$1" "$2" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    build, wall, cpu = line.split()
    runs.setdefault(build, []).append((float(wall), float(cpu)))
if not runs:
    sys.exit()
median = {b: (statistics.median(w for w, _ in r), statistics.median(c for _, c in r)) for b, r in runs.items()}
for b in ("portable", "native"):
    print(f"{sys.argv[2]}, {b}: median {median[b][0]:.2f} s wall, {median[b][1]:.2f} CPU-s over {len(runs[b])} runs")
print(f"{sys.argv[2]}, portable / native: wall {median['portable'][0] / median['native'][0]:.3f}, "
      f"CPU {median['portable'][1] / median['native'][1]:.3f}")
PY
}
medians "$results" "whole job"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The helpers alone, beside each program: one 30 s stretch of LibriVox speech, one thread.
work=$(mktemp -d)
trap 'rm -f "$results"; rm -rf "$work"' EXIT
clips=(/usr/share/pocketsphinx/test/data/librivox/*.wav)
sox "${clips[@]}" "${clips[@]}" -r 16000 -c 1 -b 16 "$work/speech.wav" trim 0 30
: >"$work/segments"
for ((i = 1; i <= ${SEGMENT_PAIRS:-9}; i++)); do
  for build in portable native; do
    program=$portable
    [[ $build == native ]] && program=$native
    helper=$(dirname "$(realpath "$program")")/../../libexec/kotovane/kotovane-whisper
    /usr/bin/time -f "%e %U %S" -o "$work/time" python3 "$here/../../tests/support/decode_once.py" \
      "$work/speech.wav" 0 480000 -- "$helper" 1 1 ja "$model" >/dev/null
    read -r wall user system <"$work/time"
    echo "$build $wall $(echo "$user + $system" | bc)" >>"$work/segments"
  done
done
medians "$work/segments" "one stretch, one thread"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
