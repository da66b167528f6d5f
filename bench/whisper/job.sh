#!/usr/bin/env bash
# Kotovane's whole whisper.cpp job against whisper-cli run once on the whole file.
#
#   job.sh KOTOVANE MODEL [MINUTES] [WHISPER_CLI] [THREADS...]
#
# Makes a recording of MINUTES (default 12) of speech with pauses from the LibriVox
# clips of pocketsphinx-testdata (each clip, then 2 s of silence, over and over),
# installs MODEL as the model "base" through a test catalogue in a scratch data folder,
# and times `kotovane transcribe --language ja-JP` on it: wall seconds, CPU seconds
# (user + system of the whole process tree) and the peak of the tree's summed resident
# memory (sampled every 0.2 s). With WHISPER_CLI it then times whisper-cli on the whole
# file once per thread count (default 4 8 15). The load average is printed with the
# figures. KOTOVANE_ARGS adds options to the kotovane command (e.g. "--workers 3");
# CLIPS (16 kHz mono WAV files, separated by spaces) replaces the LibriVox clips.
set -euo pipefail

kotovane=$(realpath "$1")
model=$(realpath "$2")
minutes=${3:-12}
cli=${4:-}
shift $(( $# < 4 ? $# : 4 ))
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(4 8 15)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${CLIPS:-}" ]; then
    read -r -a clips <<<"$CLIPS"
else
    clips=(/usr/share/pocketsphinx/test/data/librivox/*.wav)
fi
sox -n -r 16000 -c 1 -b 16 "$work/pause.wav" trim 0 2
list=()
total=0
while (( $(echo "$total < $minutes * 60" | bc) )); do
    for clip in "${clips[@]}"; do
        list+=("$clip" "$work/pause.wav")
        total=$(echo "$total + $(soxi -D "$clip") + 2" | bc)
    done
done
sox "${list[@]}" -r 16000 -c 1 -b 16 "$work/talk.wav" trim 0 $((minutes * 60))

mkdir -p "$work/data/Kotovane/Models"
cp "$model" "$work/data/Kotovane/Models/ggml-bench.bin"
size=$(stat -c %s "$model")
sha1=$(sha1sum "$model" | cut -d' ' -f1)
printf '[{"name":"base","file":"ggml-bench.bin","url":"ggml-bench.bin","size":%s,"sha1":"%s"}]\n' \
    "$size" "$sha1" > "$work/catalog.json"

# Runs a command; prints "wall cpu peak-MB" of its whole process tree.
measure() (
    set +e  # ps finds no children at times
    local out="$work/time.txt"
    /usr/bin/time -f "%e %U %S" -o "$out" "$@" > /dev/null 2> "$work/stderr.txt" &
    local top=$! peak=0
    # Nothing is left running when this ends early.
    trap 'kill $(ps -o pid= --ppid "$top") "$top" 2> /dev/null' EXIT
    while kill -0 "$top" 2> /dev/null; do
        local pids sum
        pids=$(ps -o pid= --ppid "$top"; for p in $(ps -o pid= --ppid "$top"); do
                   ps -o pid= --ppid "$p"; for q in $(ps -o pid= --ppid "$p"); do ps -o pid= --ppid "$q"; done; done)
        sum=0
        for p in $pids; do
            local rss
            rss=$(awk '/^VmRSS/ {print $2}' /proc/"$p"/status 2> /dev/null || true)
            sum=$((sum + ${rss:-0}))
        done
        if (( sum > peak )); then peak=$sum; fi
        sleep 0.2
    done
    if ! wait "$top"; then
        cat "$work/stderr.txt" >&2
        exit 1
    fi
    read -r wall user sys < "$out"
    printf '%s %s %s\n' "$wall" "$(echo "$user + $sys" | bc)" "$((peak / 1024))"
)

echo "recording: ${minutes} min; model: $model ($size bytes)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r wall cpu peak < <(XDG_DATA_HOME="$work/data" KOTOVANE_MODEL_CATALOG="$work/catalog.json" \
    measure "$kotovane" transcribe "$work/talk.wav" --language ja-JP --jobs-dir "$work/jobs" \
    ${KOTOVANE_ARGS:-})
echo "kotovane${KOTOVANE_ARGS:+ $KOTOVANE_ARGS}: ${wall} s wall, ${cpu} CPU-s, peak ${peak} MB (load $(cut -d' ' -f1-3 /proc/loadavg))"
if [ -n "$cli" ]; then
    for t in "${threads[@]}"; do
        read -r wall cpu peak < <(measure "$cli" -m "$model" -f "$work/talk.wav" -l ja -t "$t" -np -nt)
        echo "whisper-cli -t $t: ${wall} s wall, ${cpu} CPU-s, peak ${peak} MB (load $(cut -d' ' -f1-3 /proc/loadavg))"
    done
fi
