#!/usr/bin/env bash
# Whether a slow progress consumer holds up recognition: `kotovane transcribe` on the
# benchmarks' English recording, three times at once with the same workers:
#   none  standard error to /dev/null (no terminal: the plain log, nobody reads it);
#   fast  standard error on a terminal that is read as fast as it can be;
#   slow  standard error on a terminal that stalls: its output is stopped (as by
#         Ctrl-S) for STALL seconds at a time and let through for 0.1 s in between.
# On a terminal the progress line is redrawn at every report, so a terminal that takes
# its output slowly makes the writes of the command line's owner thread wait. Prints the wall
# and CPU time of each and checks that all three saved the same words.
#
# Usage: bench/cli/progress.sh [BUILD_DIR]
#   MINUTES=10  length of the recording;  WORKERS=4;  STALL=2
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
minutes="${MINUTES:-10}"
workers="${WORKERS:-4}"
stall="${STALL:-2}"

cmake --build "$build" --target kotovane kotovane-recognize | grep -v '^\[' || true
kotovane="$build/src/cli/kotovane"

work="$(mktemp -d "${TMPDIR:-/tmp}/kotovane-progress-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$root/bench/runner/make_recording.sh" "$work/recording.mp3" "$minutes"
echo "recording: ${minutes} min, --workers $workers, terminal stalled ${stall} s of every $(python3 -c "print($stall + 0.1)") s"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

transcribe() {  # name rate|none
  local args=(transcribe --language en-US --workers "$workers" --jobs-dir "$work/jobs-$1"
    "$work/recording.mp3")
  if [[ "$2" == none ]]; then
    local start end
    start="$(date +%s.%N)"
    /usr/bin/time -f "%U %S" -o "$work/$1.time" "$kotovane" "${args[@]}" \
      >"$work/$1.out" 2>/dev/null
    end="$(date +%s.%N)"
    awk -v s="$start" -v e="$end" '{printf "wall %.1f cpu %.1f exit 0\n", e - s, $1 + $2}' \
      "$work/$1.time"
  else
    python3 "$root/bench/cli/slow_terminal.py" "$2" "$work/$1.log" -- "$kotovane" "${args[@]}"
    cp "$work/$1.log.out" "$work/$1.out"
  fi
}

# Side by side, so that all three share whatever else the machine is doing.
for run in none:none fast:0 slow:stall:"$stall"; do
  name="${run%%:*}"
  transcribe "$name" "${run#*:}" >"$work/$name.figures" &
done
wait
for name in none fast slow; do printf '%-5s %s\n' "$name" "$(cat "$work/$name.figures")"; done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "progress bytes written to the terminals: fast $(wc -c <"$work/fast.log"), slow $(wc -c <"$work/slow.log")"

words() { python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["words"]))' \
  "$work/jobs-$1/$(head -1 "$work/$1.out").json"; }
if [[ "$(words none)" == "$(words fast)" && "$(words none)" == "$(words slow)" ]]; then
  echo "same words: yes"
else
  echo "same words: NO"
fi
