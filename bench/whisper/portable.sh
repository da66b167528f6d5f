#!/usr/bin/env bash
# The whisper.cpp of a portable build (ggml's processor libraries, the best one loaded
# at run time) against a build for this processor alone (KOTOVANE_NATIVE_CPU=ON): the
# same whole job (job.sh) on each, as interleaved pairs (portable, native, portable,
# native, …) so that the machine's drift falls on both alike; prints each run and the
# medians of wall and CPU seconds, with the load average.
#
#   portable.sh PORTABLE_KOTOVANE NATIVE_KOTOVANE MODEL [MINUTES] [PAIRS]
#
# MINUTES of speech (default 5), PAIRS pairs (default 5). Run it under
# flock /tmp/kotovane-bench.lock on a shared machine.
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
python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    build, wall, cpu = line.split()
    runs.setdefault(build, []).append((float(wall), float(cpu)))
median = {b: (statistics.median(w for w, _ in r), statistics.median(c for _, c in r)) for b, r in runs.items()}
for b in ("portable", "native"):
    print(f"{b}: median {median[b][0]:.2f} s wall, {median[b][1]:.2f} CPU-s over {len(runs[b])} runs")
print(f"portable / native: wall {median['portable'][0] / median['native'][0]:.3f}, "
      f"CPU {median['portable'][1] / median['native'][1]:.3f}")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
