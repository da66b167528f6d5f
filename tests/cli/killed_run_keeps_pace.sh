#!/usr/bin/env bash
# A stop keeps the work: an hour-long job on every core this test may use is killed
# (SIGKILL) at random moments, and each time the job file already holds all but about
# a window of what the run had recognised. What the run had recognised is the share its
# progress line showed last before the kill; what it kept is the checkpoint of the job
# file after it. The bound is one window (300 s) plus what the engine works on at once:
# for PocketSphinx one segment (at most 40 s) per decoder, one decoder per core; for
# whisper.cpp one window per 4 cores. It holds however the machine's load delays one
# decoder or window against the others: the decoders look no further ahead than the
# windows that keep them busy, and whisper.cpp is handed only the windows it works on.
#
# Usage: killed_run_keeps_pace.sh KOTOVANE [WHISPER_MODEL [SEED]]
# Without WHISPER_MODEL the built-in PocketSphinx runs; with it (a ggml file, installed
# as the model "base" through a catalogue of its own) the bundled whisper.cpp does.
# The kill moments come from SEED, else $KOTOVANE_KILL_SEED, else a fresh one; it is
# printed, so that a failing sequence can be run again.
set -euo pipefail
kotovane=$1
model=${2:-}
seed=${3:-${KOTOVANE_KILL_SEED:-$(date +%s%N)}}
here=$(dirname "$0")
source "$here/recording.sh"

scratch_dir

cores=$(nproc)
if [[ -n $model ]]; then
  engine="whisper.cpp"
  language=ja-JP
  mkdir -p "$XDG_DATA_HOME/Kotovane/Models"
  cp "$model" "$XDG_DATA_HOME/Kotovane/Models/ggml-test.bin"
  printf '[{"name":"base","file":"ggml-test.bin","url":"ggml-test.bin","size":%s,"sha1":"%s"}]\n' \
    "$(stat -c %s "$model")" "$(sha1sum "$model" | cut -d' ' -f1)" >"$work/catalog.json"
  export KOTOVANE_MODEL_CATALOG=$work/catalog.json
  bound=$((600 + 300 * ((cores + 3) / 4)))
else
  engine="PocketSphinx"
  language=en-US
  bound=$((600 + 40 * cores))
fi
echo "killed run keeps pace ($engine, $cores cores): seed $seed, bound $bound s"

make_recording "$work/hour.mp3" 50 72 # an hour: twelve windows

mapfile -t targets < <(python3 -c "
import random
r = random.Random($seed)
first = r.randint(30, 70)
print(first)
# Not past 90 %: the last window begins at 92 %, and a kill that should land in it could
# come only after the run has ended when the machine is busy.
print(r.randint(first + 10, 90))")

# The share (percent) that the last progress line of the file showed.
last_share() {
  grep -o '\] [0-9]*% ' "$1" | tail -n 1 | tr -dc '0-9' || true
}

jobs=$work/jobs
id=""
for target in "${targets[@]}"; do
  if [[ -z $id ]]; then
    "$kotovane" transcribe --language "$language" --jobs-dir "$jobs" "$work/hour.mp3" \
      >"$work/id" 2>"$work/progress" &
  else
    "$kotovane" resume "$id" --jobs-dir "$jobs" >/dev/null 2>"$work/progress" &
  fi
  pid=$!
  # Killed once the progress line shows the target share; a run that ends first has
  # nothing left to test.
  while kill -0 "$pid" 2>/dev/null; do
    shown=$(last_share "$work/progress")
    if [[ -n $shown ]] && ((shown >= target)); then
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.05
  done
  status=0
  wait "$pid" 2>/dev/null || status=$?
  ((status == 128 + 9)) || fail "the run ended ($status) before it reached $target %"
  [[ -z $id ]] && id=$(cat "$work/id")
  [[ -n $id ]] || for f in "$jobs"/*.json; do id=$(basename "$f" .json); done
  shown=$(last_share "$work/progress")
  kept=0
  python3 - "$jobs/$id.json" "$shown" "$bound" <<'PY' || kept=$?
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    job = json.load(f)
length, saved = job["length"], job["checkpoint"]
# The line shows whole percents, truncated.
recognized = int(sys.argv[2]) / 100 * length
print(f"  killed at {sys.argv[2]} % recognised ({recognized:.0f} s): {saved:.0f} s saved")
assert saved >= recognized - float(sys.argv[3]), (saved, recognized)
PY
  if ((kept != 0)); then
    tail -n 4 "$work/progress" >&2
    fail "the saved part lags behind (seed $seed)"
  fi
done
echo "killed run keeps pace ($engine): ok (seed $seed)"
