#!/bin/bash
# Whether whisper-cli gets through several five-minute windows sooner one window at a
# time with every thread, or several windows at once with fewer threads each.
# Usage: threads.sh WHISPER_CLI MODEL [CORES] [WINDOWS]
# Each window is a 300 s, 16 kHz mono WAV cut from the sample speech of whisper.cpp
# (or from SPEECH=FILE); each layout runs the same windows and prints its wall time.
set -euo pipefail
program=$1
model=$2
cores=${3:-$(nproc)}
windows=${4:-3}
speech=${SPEECH:-$(dirname "$program")/../../samples/jfk.wav}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((w = 0; w < windows; w++)); do
  ffmpeg -loglevel error -y -stream_loop -1 -i "$speech" -ar 16000 -ac 1 -c:a pcm_s16le \
    -t 300 "$work/window-$w.wav"
done

run_layout() {  # parallel windows, threads each
  local parallel=$1 threads=$2 start end
  start=$(date +%s.%N)
  for ((w = 0; w < windows; w += parallel)); do
    for ((k = w; k < w + parallel && k < windows; k++)); do
      "$program" -m "$model" -l ja -t "$threads" -ojf -np -f "$work/window-$k.wav" \
        -of "$work/out-$k" >/dev/null 2>&1 &
    done
    wait
  done
  end=$(date +%s.%N)
  printf '%d window(s) at once x %2d threads: %6.1f s for %d windows\n' \
    "$parallel" "$threads" "$(echo "$end - $start" | bc)" "$windows"
}

for parallel in 1 $(seq 2 "$windows"); do
  threads=$((cores / parallel))
  ((threads >= 1)) || continue
  run_layout "$parallel" "$threads"
done
