#!/usr/bin/env bash
# The windows in flight on a machine of little memory: Kotovane's whole job with MODEL
# and the default windows, in a memory control group of LIMIT GiB (default 5), which
# stands in for a machine of that much memory (the program reads the group's room as
# the memory available). Prints the windows kotovane-whisper was started with, the peak
# of the summed resident memory of the process tree (sampled every 0.2 s), the group's
# out-of-memory kills and how the job ended, with the load average.
#
#   windows.sh KOTOVANE MODEL [LIMIT] [SECONDS]
#
# Makes 15 minutes of speech with pauses from the LibriVox clips of pocketsphinx-testdata,
# installs MODEL as "base" through a test catalogue in a scratch data folder and runs
# the job for SECONDS (default 90: model load, states and the first encoder passes).
# Needs a writable memory controller (cgroup v1 or v2, as root); exits 77 otherwise.
set -euo pipefail

kotovane=$(realpath "$1")
model=$(realpath "$2")
limit=${3:-5}
seconds=${4:-90}

# This process's memory group, and a group of our own below it.
if line=$(grep -m1 ':memory:' /proc/self/cgroup); then
    parent=/sys/fs/cgroup/memory${line#*:memory:}
    max=memory.limit_in_bytes events=memory.oom_control
else
    parent=/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)
    max=memory.max events=memory.events
fi
group=$parent/kotovane-windows-$$
mkdir "$group" 2> /dev/null || { echo "no writable memory group under $parent" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"; rmdir "$group" 2> /dev/null || true' EXIT
echo $((limit * 1024 * 1024 * 1024)) > "$group/$max"

source "$(dirname "$0")/speech.sh"
make_speech "$work" 900
install_model "$work" "$model"
size=$(stat -L -c %s "$model")

echo "model: $model ($size bytes); group limit $limit GiB; $seconds s; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
setsid bash -c "echo \$\$ > '$group/cgroup.procs' && exec env XDG_DATA_HOME='$work/data' \
    KOTOVANE_MODEL_CATALOG='$work/catalog.json' '$kotovane' transcribe '$work/talk.wav' \
    --language ja-JP --jobs-dir '$work/jobs'" > /dev/null 2> "$work/stderr.txt" &
leader=$!
top=0 windows=? end=$((SECONDS + seconds))
while (( SECONDS < end )) && kill -0 "$leader" 2> /dev/null; do
    # (ps fails once the session has ended)
    sum=$(ps -s "$leader" -o rss= | awk '{s += $1} END {print s + 0}' || true)
    (( sum > top )) && top=$sum
    started=$(ps -s "$leader" -o args= | awk '$1 == "kotovane-whisper" {print $2; exit}' || true)
    [ -n "$started" ] && windows=$started
    sleep 0.2
done
if kill -0 "$leader" 2> /dev/null; then
    ended="running after $seconds s"
    kill -- -"$leader" 2> /dev/null || true
else
    wait "$leader" && ended="finished" || ended="ended with $?: $(tail -c 300 "$work/stderr.txt" | tr '\r\n' '  ')"
fi
sleep 0.5
kills=$(awk '$1 == "oom_kill" {print $2}' "$group/$events")
echo "windows in flight: $windows; peak $((top / 1024)) MB; out-of-memory kills: ${kills:-?}; $ended (load $(cut -d' ' -f1-3 /proc/loadavg))"
