#!/usr/bin/env bash
# kotovane batch --slurm on a real Slurm cluster of three nodes on this machine: a
# dozen recordings over the nodes with the words of a local batch; a task cancelled
# mid-recording and the batch submitted again; a node whose slurmd is killed mid-run
# and started again; two batches at once over one jobs folder. Needs root.
set -euo pipefail
kotovane=$1
here=$(dirname "$0")
source "$here/../cli/recording.sh"
source "$here/recordings.sh"
source "$here/cluster.sh"

if [[ $(id -u) != 0 ]] || ! command -v slurmctld >/dev/null; then
  echo "skipped: needs root and Debian's slurmctld, slurmd, slurm-client and munge" >&2
  exit 77
fi
work=$(mktemp -d)
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
mkdir -p "$TMPDIR"
chmod 0755 "$work"
trap 'stop_cluster; rm -rf "$work"' EXIT
start_cluster "$work/cluster"
jobs=$work/jobs

# wait_array ID SECONDS: until the job array has left the queue.
wait_array() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    [[ -z $(squeue -h -r -j "$1" -o %i 2>/dev/null) ]] && return 0
    sleep 0.5
  done
  squeue -r -j "$1" >&2 || true
  tail -n 20 "$jobs"/slurm/*/task-*.log >&2 || true
  fail "job $1 still queued after $2 s"
}
# submit ARGS...: kotovane batch --slurm; prints the Slurm job id.
submit() {
  "$kotovane" batch --slurm --language en-US --jobs-dir "$jobs" "$@" 2>>"$work/submit.err"
}
# checkpoint_of FILE: the saved checkpoint of the recording's job (0 without one).
checkpoint_of() {
  python3 - "$jobs" "$1" <<'PY'
import glob, json, os, sys, urllib.parse
for name in glob.glob(os.path.join(sys.argv[1], "*.json")):
    j = json.load(open(name, encoding="utf-8"))
    if urllib.parse.unquote(j["source"][7:]) == os.path.abspath(sys.argv[2]):
        print(j["checkpoint"], j["length"]); sys.exit()
print(0, 1)
PY
}
# wait_started FILE: until the recording's job has saved a window and is not done.
wait_started() {
  for _ in $(seq 1200); do
    read -r done length < <(checkpoint_of "$1")
    if below 1 "$done"; then
      below "$length" "$done" && fail "$1 finished before it could be stopped"
      return 0
    fi
    sleep 0.05
  done
  fail "$1 never saved a window"
}

# ---- the local batch the cluster's words are compared with
make_set "$work/rec"
mkdir -p "$work/long"
make_long "$work/long/cancelled.wav" forward
make_long "$work/long/node.wav" backward
"$kotovane" batch --language en-US --jobs-dir "$work/local" "$work/rec" "$work/long" 2>/dev/null

# ---- a dozen recordings over three nodes, two to a task
started=$SECONDS
id=$(submit --files-per-task 2 --cpus-per-task 5 --export srt "$work/rec")
[[ $id =~ ^[0-9]+$ ]] || { cat "$work/submit.err"; fail "no Slurm job id: $id"; }
wait_array "$id" 300
echo "twelve recordings on the cluster: $((SECONDS - started)) s"
nodes=$(cat "$jobs"/slurm/*/task-*.log | grep -c '^タスク ' || true)
[[ $nodes == 6 ]] || fail "$nodes tasks ran, not 6"
for file in "$work"/rec/*.{wav,mp3,m4a}; do
  [[ $(words_of "$jobs" "$file") == $(words_of "$work/local" "$file") ]] ||
    fail "$(basename "$file"): the cluster's words differ from the local batch's"
  [[ -s ${file%.*}.srt ]] || fail "no export of $file"
done
"$kotovane" batch --status "$jobs" >"$work/status"
grep -q '^完了 12・処理中 0・待機 0・失敗 0' "$work/status" || { cat "$work/status"; fail "status"; }
# Submitted again, nothing is left to do.
again=$(submit --files-per-task 2 "$work/rec")
[[ -z $again ]] || fail "a finished batch was submitted again ($again)"
grep -q '未完了の録音はありません' "$work/submit.err" || fail "no word that all is done"

# ---- a task cancelled mid-recording; the batch submitted again finishes it
id=$(submit --cpus-per-task 1 "$work/long/cancelled.wav")
wait_started "$work/long/cancelled.wav"
scancel "$id"
wait_array "$id" 60
read -r done length < <(checkpoint_of "$work/long/cancelled.wav")
below "$length" "$done" && fail "the cancelled task finished its recording"
"$kotovane" batch --status "$jobs" >"$work/status"
grep -q '^完了 0・処理中 0・待機 1' "$work/status" || { cat "$work/status"; fail "status after scancel"; }
id=$(submit --cpus-per-task 1 "$work/long/cancelled.wav")
wait_array "$id" 300
[[ $(words_of "$jobs" "$work/long/cancelled.wav") == $(words_of "$work/local" "$work/long/cancelled.wav") ]] ||
  fail "after scancel and a new submission the words differ from the local batch's"

# ---- the node fails mid-run: its slurmd, the task's step and the task itself are
# killed at once (nothing of it can save or report); the node is marked down at once,
# as a health check would (Slurm's own SlurmdTimeout would take as long again), Slurm
# requeues the task, which goes on from the last saved window once it runs again.
id=$(submit --cpus-per-task 1 "$work/long/node.wav")
wait_started "$work/long/node.wav"
read -r task node < <(squeue -h -r -j "$id" -o '%A %N' | head -1)
[[ $node =~ ^n[123]$ ]] || fail "the task runs on no node ($node)"
# In one pass, so that the task has no time to save another window meanwhile (a loop
# of greps over /proc takes seconds on a busy machine).
python3 - "$(node_pid "$node")" "$task" "$SLURM_CONF" <<'PY'
import os, signal, sys
slurmd, task, conf = int(sys.argv[1]), sys.argv[2], sys.argv[3]
os.kill(slurmd, signal.SIGKILL)
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        cmdline = open(f"/proc/{pid}/cmdline", "rb").read()
        environ = open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
    except OSError:
        continue
    ours = f"SLURM_CONF={conf}".encode() in environ
    if ours and (f"[{task}.".encode() in cmdline or f"SLURM_JOB_ID={task}".encode() in environ):
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass
PY
scontrol update NodeName="$node" State=DOWN Reason="slurmd killed"
for _ in $(seq 120); do
  [[ $(sinfo -h -n "$node" -o %T) == down* ]] && break
  sleep 0.5
done
[[ $(sinfo -h -n "$node" -o %T) == down* ]] || fail "Slurm did not mark $node down"
start_node "$node"
wait_nodes_idle 3 60 || fail "$node did not come back"
wait_array "$id" 300
runs=$(grep -c '^タスク ' "$jobs"/slurm/*/task-"${id}"_*.log)
[[ $runs == 2 ]] || fail "the task ran $runs times, not twice (requeued once)"
read -r done length < <(checkpoint_of "$work/long/node.wav")
below "$length" "$done" || fail "the requeued task did not finish the recording"
[[ $(words_of "$jobs" "$work/long/node.wav") == $(words_of "$work/local" "$work/long/node.wav") ]] ||
  fail "after the node failed the words differ from the local batch's"

# ---- two batches at once over one jobs folder never run one job twice
make_set "$work/twice"
first=$(submit --cpus-per-task 2 "$work/twice")
second=$(submit --cpus-per-task 2 "$work/twice")
wait_array "$first" 300
wait_array "$second" 300
python3 - "$jobs" "$work/twice" <<'PY' || fail "a recording ran twice or not at all"
import collections, glob, json, os, sys, urllib.parse
jobs, folder = sys.argv[1], sys.argv[2]
made = collections.Counter()
for name in glob.glob(os.path.join(jobs, "*.json")):
    j = json.load(open(name, encoding="utf-8"))
    path = urllib.parse.unquote(j["source"][7:])
    if path.startswith(folder + "/"):
        assert j["checkpoint"] >= j["length"], path
        made[path] += 1
assert len(made) == 12 and set(made.values()) == {1}, made
finished = collections.Counter()
for name in glob.glob(os.path.join(jobs, "slurm", "*", "outcomes", "*.tsv")):
    for line in open(name, encoding="utf-8"):
        status, url = line.rstrip("\n").split("\t")
        if status == "finished" and urllib.parse.unquote(url[7:]).startswith(folder + "/"):
            finished[url] += 1
assert len(finished) == 12 and set(finished.values()) == {1}, finished
PY
echo "batch on Slurm: all checks passed"
