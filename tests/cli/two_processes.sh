#!/usr/bin/env bash
# One job, two processes: while a run holds a job (here during a speaker separation
# that waits for a go-ahead), rename-speaker, delete and a second resume are refused
# and change nothing. Unclean ends: SIGHUP stops a run like SIGTERM; a run killed with
# SIGKILL takes its speaker engine with it, and the next start removes its work folder.
set -euo pipefail
kotovane=$1
here=$(dirname "$0")
source "$here/recording.sh"

work=$(mktemp -d)
cleanup() {
  [[ -n ${pid:-} ]] && kill -KILL "$pid" 2>/dev/null
  touch "$work/go"
  rm -rf "$work"
}
trap cleanup EXIT
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
mkdir -p "$TMPDIR"
jobs=$work/jobs
in_use='この作業はほかの Kotovane が処理中です。'

# The speaker script: says it started, waits for the go-ahead, then answers.
cat >"$work/speakers.sh" <<SH
echo \$\$ > "$work/engine.pid"
touch "$work/started"
while [[ ! -e "$work/go" ]]; do sleep 0.05; done
echo '[{"start":0,"end":4,"speaker":1},{"start":4,"end":8,"speaker":2}]'
SH
export KOTOVANE_DIARIZATION_SCRIPT=$work/speakers.sh

make_recording "$work/talk.mp3" 4 2

wait_for() {  # wait_for FILE: until it exists (or the run has ended)
  for _ in $(seq 600); do
    [[ -e $1 ]] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
start_run() {  # start_run COMMAND...: in the background, the speaker script not yet let go
  rm -f "$work/started" "$work/go" "$work/engine.pid"
  "$kotovane" "$@" --jobs-dir "$jobs" >"$work/out" 2>"$work/err" &
  pid=$!
  wait_for "$work/started" || { cat "$work/err"; fail "the run never reached its speakers"; }
}
finish_run() {  # finish_run EXPECTED_STATUS
  set +e
  wait "$pid"
  local status=$?
  set -e
  pid=""
  [[ $status == "$1" ]] || { cat "$work/err"; fail "run exit status $status, not $1"; }
}
refused() {  # refused COMMAND...: exits 1 saying the job is in use
  set +e
  "$kotovane" "$@" --jobs-dir "$jobs" >/dev/null 2>"$work/refusal"
  local status=$?
  set -e
  [[ $status == 1 ]] || fail "$* exited $status while the job was held"
  grep -q "$in_use" "$work/refusal" || { cat "$work/refusal"; fail "$*: no in-use message"; }
}

# ---- a run holds its job
start_run transcribe --language en-US --speakers 2 "$work/talk.mp3"
id=$(ls "$jobs" | sed -n 's/\.json$//p')
[[ -n $id ]] || fail "no job file"
before=$(cat "$jobs/$id.json")
refused rename-speaker "$id" 1 Alice
refused delete "$id"
refused resume "$id"
[[ $(cat "$jobs/$id.json") == "$before" ]] || fail "a refused command changed the job file"
touch "$work/go"
finish_run 0
[[ $(job_field "$jobs" "$id" 'j.get("names", {})') == "{}" ]] || fail "a name came through"
[[ $(job_field "$jobs" "$id" 'len(j["turns"])') == 2 ]] || fail "the run did not finish"
"$kotovane" list --jobs-dir "$jobs" | grep -q "^$id" || fail "the job is not listed"
# Once the run has ended, the same commands work.
"$kotovane" rename-speaker "$id" 1 Alice --jobs-dir "$jobs"
[[ $(job_field "$jobs" "$id" 'j["names"]') == "{'1': 'Alice'}" ]] || fail "rename after the run"
[[ -z $(ls -A "$jobs" | grep -v '\.json$') ]] || fail "a lock file stayed: $(ls -A "$jobs")"

# ---- SIGKILL during the speakers: the engine goes too, the work folder is reclaimed
start_run transcribe --language en-US --speakers 2 "$work/talk.mp3"
killed=$(ls -t "$jobs" | sed -n 's/\.json$//p' | head -1)
engine=$(cat "$work/engine.pid")
kill -KILL "$pid"
finish_run 137
for _ in $(seq 100); do kill -0 "$engine" 2>/dev/null || break; sleep 0.02; done
kill -0 "$engine" 2>/dev/null && fail "the speaker engine outlived the killed run"
[[ -n $(ls -A "$TMPDIR") ]] || fail "the killed run left no work folder to reclaim"
"$kotovane" list --jobs-dir "$jobs" >/dev/null
[[ -z $(ls -A "$TMPDIR") ]] || fail "the dead run's work folder stayed: $(ls -A "$TMPDIR")"
# A live run's folder is never taken.
start_run resume "$killed"
"$kotovane" list --jobs-dir "$jobs" >/dev/null
[[ -n $(ls -A "$TMPDIR") ]] || fail "a running job's work folder was removed"

# ---- two resumes of one job: the second is refused while the first runs
refused resume "$killed"
touch "$work/go"
finish_run 0
[[ $(job_field "$jobs" "$killed" 'len(j["turns"])') == 2 ]] || fail "the resume did not finish"

# ---- delete once the run has ended
"$kotovane" delete "$killed" --jobs-dir "$jobs"
"$kotovane" list --jobs-dir "$jobs" | grep -q "^$killed" && fail "a deleted job is listed"

# ---- SIGHUP (the terminal closed) stops a run like SIGTERM; stopped in its speaker
# matching, the job has its words saved and only the matching is done again
for signal in HUP TERM; do
  start_run transcribe --language en-US --speakers 2 "$work/talk.mp3"
  kill -"$signal" "$pid"
  finish_run 130
  grep -q '中断しました。文字起こしは保存済みです。再開すると話者の照合をやり直します。' "$work/err" ||
    fail "SIG$signal: no message"
  [[ -z $(ls -A "$TMPDIR") ]] || fail "SIG$signal left the work folder: $(ls -A "$TMPDIR")"
done
echo "two processes: all passed"
