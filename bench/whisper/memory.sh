#!/usr/bin/env bash
# Memory of the whole process tree with three windows in flight: Kotovane's job
# (--workers 3: one kotovane-whisper, one model, three whisper states) against three
# whisper-cli processes at once, one per five-minute window (three models).
#
#   memory.sh KOTOVANE MODEL WHISPER_CLI [SECONDS]
#
# Makes 15 minutes of speech with pauses from the LibriVox clips of pocketsphinx-testdata,
# installs MODEL as "base" through a test catalogue in a scratch data folder, runs each
# side for SECONDS (default 90: model load, states and the first encoder passes) and
# prints the peak of the summed resident memory of its processes (sampled every 0.2 s)
# with the load average; then stops it.
set -euo pipefail

kotovane=$(realpath "$1")
model=$(realpath "$2")
cli=$(realpath "$3")
seconds=${4:-90}
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/speech.sh"
make_speech "$work" 900
for i in 0 1 2; do sox "$work/talk.wav" "$work/window$i.wav" trim $((i * 300)) 300; done
install_model "$work" "$model"
size=$(stat -L -c %s "$model")

# Runs the command line in a session of its own for $seconds; prints the peak in MB.
peak() (
    setsid bash -c "$1" > /dev/null 2> "$work/stderr.txt" &
    local leader=$! top=0 end=$((SECONDS + seconds))
    trap 'kill -- -"$leader" 2> /dev/null || true' EXIT
    while (( SECONDS < end )) && kill -0 "$leader" 2> /dev/null; do
        local sum
        sum=$(ps -s "$leader" -o rss= | awk '{s += $1} END {print s + 0}')
        (( sum > top )) && top=$sum
        sleep 0.2
    done
    echo $((top / 1024))
)

echo "model: $model ($size bytes); $seconds s each; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
mb=$(peak "XDG_DATA_HOME='$work/data' KOTOVANE_MODEL_CATALOG='$work/catalog.json' \
    '$kotovane' transcribe '$work/talk.wav' --language ja-JP --workers 3 --jobs-dir '$work/jobs'")
echo "kotovane --workers 3: peak ${mb} MB (load $(cut -d' ' -f1-3 /proc/loadavg))"
threads=$(( (cores + 2) / 3 ))
mb=$(peak "for i in 0 1 2; do '$cli' -m '$model' -f '$work/window'\$i.wav -l ja -t $threads -np -nt & done; wait")
echo "3 x whisper-cli -t $threads: peak ${mb} MB (load $(cut -d' ' -f1-3 /proc/loadavg))"
