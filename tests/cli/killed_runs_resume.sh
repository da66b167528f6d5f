#!/usr/bin/env bash
# Crash safety: a recording of several windows is transcribed with runs killed by
# SIGKILL at random moments and resumed each time. Every job file stays decodable, the
# checkpoint only ever holds window ends, and the finished words equal, word for word
# and time for time, those of a run that was never interrupted.
#
# The kill moments come from a seed: the second argument, else $KOTOVANE_KILL_SEED,
# else a fresh one. It is printed, so that a failing sequence can be run again.
set -euo pipefail
trap 'echo "ERR line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
kotovane=$1
seed=${2:-${KOTOVANE_KILL_SEED:-$(date +%s%N)}}
echo "killed runs resume: seed $seed"
here=$(dirname "$0")
source "$here/recording.sh"

scratch_dir

make_recording "$work/meeting.mp3" 50 14   # about 12 minutes: three windows

started=$(date +%s.%N)
"$kotovane" transcribe --language en-US --jobs-dir "$work/reference" "$work/meeting.mp3" \
  >"$work/reference.id" 2>"$work/reference.err" || { cat "$work/reference.err" >&2; exit 1; }
reference=$(cat "$work/reference.id")
# Kills land anywhere from the start to a little past a whole uninterrupted run; the
# first one inside the first four fifths of it, so that at least one run is cut.
whole=$(python3 -c "import time; print(max(1.0, time.time() - $started))")
mapfile -t delays < <(python3 -c "
import random
r = random.Random($seed)
print(round(r.uniform(0.1, 0.8 * $whole), 2))
for _ in range(29): print(round(r.uniform(0.1, 1.2 * $whole), 2))")
job_field "$work/reference" "$reference" 'json.dumps(j["words"])' >"$work/reference.words"

check_file() {  # the job file decodes and its checkpoint is a window end
  python3 - "$1" <<'PY' || fail "bad job file $1"
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    j = json.load(f)
c, length = j["checkpoint"], j["length"]
assert c == length or (c % 300 == 0 and 0 <= c < length), c
PY
}

# One sequence of kills and resumes from a fresh jobs folder, the delays scaled by $1.
run_sequence() {
  local scale=$1
  jobs=$work/jobs
  rm -rf "$jobs"
  id=""
  kills=0
  checkpoints=()
  for attempt in $(seq 30); do
    if [[ -z $id ]]; then
      "$kotovane" transcribe --language en-US --jobs-dir "$jobs" "$work/meeting.mp3" \
        >"$work/id" 2>/dev/null &
    else
      "$kotovane" resume "$id" --jobs-dir "$jobs" >/dev/null 2>&1 &
    fi
    pid=$!
    sleep "$(python3 -c "print(${delays[attempt - 1]} * $scale)")"
    kill -KILL "$pid" 2>/dev/null || true
    # Only a run that the signal ended counts: one that had finished just before exits 0.
    status=0
    wait "$pid" 2>/dev/null || status=$?
    if ((status == 128 + 9)); then kills=$((kills + 1)); fi
    [[ -z $id ]] && id=$(cat "$work/id")
    # Killed after it recorded the job but before it printed the id: the job is there.
    if [[ -z $id ]]; then
      for f in "$jobs"/*.json; do [[ -e $f ]] && id=$(basename "$f" .json); done
    fi
    for f in "$jobs"/*.json; do [[ -e $f ]] && check_file "$f"; done
    if [[ -n $id && -e $jobs/$id.json ]]; then
      checkpoints+=("$(job_field "$jobs" "$id" 'j["checkpoint"]')")
      [[ $(job_field "$jobs" "$id" 'j["checkpoint"] >= j["length"]') == True ]] && break
    fi
  done
}

# A machine whose load falls after the reference run can finish a run before its kill
# lands; then the same sequence runs again, faster, until a run is cut.
for scale in 1 0.5 0.25 0.125; do
  run_sequence "$scale"
  ((kills > 0)) && break
  echo "killed runs resume: no run was cut at scale $scale; again with shorter delays"
done
[[ -n $id ]] || fail "no job was ever recorded"
((kills > 0)) || fail "no run was killed (seed $seed): nothing was tested"
if [[ $(job_field "$jobs" "$id" 'j["checkpoint"] >= j["length"]') != True ]]; then
  "$kotovane" resume "$id" --jobs-dir "$jobs" >/dev/null 2>&1 || fail "final resume"
fi
[[ $(ls "$jobs"/*.json | wc -l) == 1 ]] || fail "a killed run left a second job"
job_field "$jobs" "$id" 'json.dumps(j["words"])' >"$work/resumed.words"
cmp -s "$work/reference.words" "$work/resumed.words" || fail "words differ after $kills kills"
echo "killed runs resume: ok (seed $seed; $kills kills; checkpoints seen: ${checkpoints[*]})"
