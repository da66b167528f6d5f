#!/usr/bin/env bash
# The job store against Python's json module, in one run:
#   library load: 200 job files of 10,000 words, loadJobs vs json.load of each file
#   save: one job of 500,000 words, saveJob (with its fsyncs) vs json.dumps + write
# Prints both timings and the ratios. Usage: bench/store/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-bench}"
cd "$root"
if [[ ! -x "$build/bench/store/kotovane_store_bench" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOTOVANE_BUILD_GUI=OFF \
    -DKOTOVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target kotovane_store_bench >/dev/null
bench="$build/bench/store/kotovane_store_bench"

work="$(mktemp -d "${TMPDIR:-/tmp}/kotovane-store-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
repeats=5

"$bench" generate "$work/library" 200 10000
"$bench" generate "$work/big" 1 500000
big="$(ls "$work"/big/*.json)"

ours_load="$("$bench" load "$work/library" "$repeats")"
ours_save="$("$bench" save "$big" "$work/out" "$repeats")"

python_out="$(python3 - "$work/library" "$big" "$work/pyout.json" "$repeats" <<'PY'
import json, os, sys, time
library, big, out, repeats = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def runs(work):
    seconds = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        seconds.append(time.perf_counter() - start)
    seconds.sort()
    return seconds

def load():
    jobs = []
    for name in os.listdir(library):
        if name.endswith(".json"):
            with open(os.path.join(library, name), "rb") as f:
                jobs.append(json.load(f))
    jobs.sort(key=lambda job: job["created"], reverse=True)

with open(big, "rb") as f:
    job = json.load(f)

def save():
    data = json.dumps(job)
    with open(out, "w") as f:
        f.write(data)

for what, work in (("load", load), ("save", save)):
    s = runs(work)
    print(f"{what} best={s[0]:.6f} median={s[len(s) // 2]:.6f}")
PY
)"

field() { grep "^$1 " <<<"$2" | sed -n "s/.*$3=\([0-9.]*\).*/\1/p"; }
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "$ours_load" | grep '^loaded'
echo "$ours_save" | grep '^saved'
for what in load save; do
  ours="$( [[ $what == load ]] && echo "$ours_load" || echo "$ours_save")"
  ob="$(field "$what" "$ours" best)"; om="$(field "$what" "$ours" median)"
  pb="$(field "$what" "$python_out" best)"; pm="$(field "$what" "$python_out" median)"
  printf '%-5s kotovane best %.3f s median %.3f s | python best %.3f s median %.3f s | ratio (median) %.1fx\n' \
    "$what" "$ob" "$om" "$pb" "$pm" "$(python3 -c "print($pm / $om)")"
done
printf 'encode alone (no write): best %.3f s median %.3f s\n' \
  "$(field encode "$ours_save" best)" "$(field encode "$ours_save" median)"
