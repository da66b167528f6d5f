#!/usr/bin/env bash
# The batch on the local three-node Slurm cluster of the tests (5 CPUs a node): the same
# recordings on one node and on three, the time from submission to the first task, and
# the per-file costs simulate.py starts from. Needs root (the cluster's daemons).
#
#   bench/batch/run.sh [BUILD_DIR]     # RECORDINGS=30, SECONDS_EACH=120, FILES_PER_TASK=2
set -euo pipefail
build=${1:-build}
kotovane=$(realpath "$build/src/cli/kotovane")
here=$(cd "$(dirname "$0")" && pwd)
tests=$here/../../tests
source "$tests/cli/recording.sh"
source "$tests/batch/recordings.sh"
source "$tests/batch/cluster.sh"
count=${RECORDINGS:-30}
each=${SECONDS_EACH:-120}
per_task=${FILES_PER_TASK:-2}

work=$(mktemp -d)
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
mkdir -p "$TMPDIR"
chmod 0755 "$work"
trap 'stop_cluster; rm -rf "$work"' EXIT
start_cluster "$work/cluster"

# RECORDINGS recordings of SECONDS_EACH seconds: consecutive stretches of the LibriVox
# clips strung together over and over, 1.5 s between them, as 64 kb/s MP3s.
mkdir -p "$work/base"
sox -n -r 16000 -c 1 -b 16 "$work/base/gap.wav" trim 0 1.5
ids=(0870 0880 0890 0920 0930)
parts=() length=0 k=0
while below "$length" "$((count * each + 10))"; do
  for id in "${ids[@]}"; do parts+=("$(clip_file "$id")" "$work/base/gap.wav"); done
  length=$(python3 -c "print($length + 24.73 + 5 * 1.5)")
done
sox "${parts[@]}" "$work/base/all.wav"
for ((i = 0; i < count; i++)); do
  sox "$work/base/all.wav" "$work/base/r$i.wav" trim "$((i * each))" "$each"
  ffmpeg -nostdin -loglevel error -y -i "$work/base/r$i.wav" -b:a 64k "$work/base/r$i.mp3"
  rm "$work/base/r$i.wav"
done
rm "$work/base/gap.wav" "$work/base/all.wav"
audio=$((count * each))

# run NAME PARTITION: the set (a fresh copy) on the partition; prints the figures.
run() {
  local name=$1 partition=$2 jobs=$work/jobs-$1
  cp -r "$work/base" "$work/rec-$name"
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  local start first end id
  start=$(date +%s.%N)
  id=$("$kotovane" batch --slurm --language en-US --partition "$partition" --cpus-per-task 5 \
    --files-per-task "$per_task" --jobs-dir "$jobs" "$work/rec-$name" 2>/dev/null)
  first=""
  while [[ -n $(squeue -h -r -j "$id" -o %i) ]]; do
    if [[ -z $first ]] && compgen -G "$jobs/slurm/*/task-*.log" >/dev/null; then
      first=$(date +%s.%N)
    fi
    sleep 0.05
  done
  end=$(date +%s.%N)
  local done
  done=$("$kotovane" batch --status "$jobs" | head -1)
  python3 - "$name" "$start" "$first" "$end" "$audio" "$load" "$done" <<'PY'
import sys
name, start, first, end, audio, load, done = sys.argv[1:]
wall = float(end) - float(start)
print(f"{name}: {wall:.1f} s for {int(audio) / 3600:.2f} h of audio: {int(audio) / wall:.1f}x real time; "
      f"submission to first task {float(first) - float(start):.2f} s; load average before {load}; {done}")
PY
  python3 -c "print(float('$end') - float('$start'))" >"$work/wall-$name"
}

uptime
run one-node one
run three-nodes test
python3 -c "
one, three = float(open('$work/wall-one-node').read()), float(open('$work/wall-three-nodes').read())
print(f'3 nodes against 1: {one / three:.2f}x ({one / three / 3 * 100:.0f} % efficiency)')"

# Per-file costs for the simulation: CPU-seconds of a local batch (the same code a task
# runs) per audio second, and the job file's saves and size.
cp -r "$work/base" "$work/rec-local"
/usr/bin/time -f '%e %U %S' -o "$work/time" "$kotovane" batch --language en-US --workers 5 \
  --jobs-dir "$work/jobs-local" "$work/rec-local" 2>/dev/null
read -r wall user system <"$work/time"
python3 - "$work/jobs-local" "$audio" "$wall" "$user" "$system" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import glob, json, os, sys
jobs, audio, wall, user, system, load = sys.argv[1:]
files = glob.glob(os.path.join(jobs, "*.json"))
words = sum(len(json.load(open(f))["words"]) for f in files)
size = sum(os.path.getsize(f) for f in files)
cpu = float(user) + float(system)
print(f"local batch, 5 windows at once: {float(wall):.1f} s wall, {cpu:.1f} CPU-s for {audio} s of audio "
      f"= {cpu / int(audio):.4f} CPU-s per audio second; load average after {load}")
print(f"job files: {size / words:.1f} bytes per word, {words / int(audio):.2f} words per audio second")
PY
