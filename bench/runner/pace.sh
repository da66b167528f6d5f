#!/usr/bin/env bash
# How the saved part keeps pace with a run: `kotovane transcribe` on a one-hour
# recording, its job file sampled every 0.1 s (pace.py), for each engine, each core
# count and each program given, the programs in turn (A B A B …) so that the machine's
# drift falls on all of them alike. Each line gives the wall time, the saved share of the
# recording at a half and at four fifths of the run's time (a steady pace gives 50 % and
# 80 %), the largest lag of the saved share behind the elapsed one, the number and a
# digest of the words (the same recording must give the same words) and the load average.
#
# Usage: bench/runner/pace.sh KOTOVANE [KOTOVANE...]
#   CORES="all 4 2"                core counts (taskset -c 0-N-1; "all": every core)
#   ENGINES="pocketsphinx whisper"
#   REPEAT=1                       rounds of the programs per engine and core count
#   MINUTES=60                     length of the recording make_recording.sh makes
#   RECORDING=FILE                 another recording instead (e.g. held-out speech)
#   WHISPER_MODEL=FILE             the ggml model whisper.cpp runs, installed as "base"
#                                  through a catalogue of its own (required for whisper);
#                                  "random": a model of base's shape with random weights
#                                  (random_model.py, seed 1), written once into
#                                  BUILD_DIR/bench-models (default build) from the
#                                  tokenizer files in KOTOVANE_DEPS_DIR/whisper-tokenizer
# Each run holds /tmp/kotovane-bench.lock.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
programs=("$@")
((${#programs[@]} > 0)) || { echo "usage: $0 KOTOVANE [KOTOVANE...]" >&2; exit 2; }
cores_list=${CORES:-"all 4 2"}
engines=${ENGINES:-"pocketsphinx whisper"}
repeat=${REPEAT:-1}

work="$(mktemp -d "${TMPDIR:-/tmp}/kotovane-pace-XXXXXX")"
trap 'rm -rf "$work"' EXIT
recording=${RECORDING:-}
if [[ -z $recording ]]; then
  recording=$work/recording.mp3
  bash "$root/bench/runner/make_recording.sh" "$recording" "${MINUTES:-60}" 2>/dev/null
fi
if [[ " $engines " == *" whisper "* ]]; then
  model=${WHISPER_MODEL:?WHISPER_MODEL names the model whisper.cpp runs}
  if [[ $model == random ]]; then
    model=${BUILD_DIR:-$root/build}/bench-models/random-ggml-base-1.bin
    if [[ ! -e $model ]]; then
      mkdir -p "$(dirname "$model")"
      /usr/bin/python3 "$root/bench/runner/random_model.py" \
        "${KOTOVANE_DEPS_DIR:-$root/../shared/deps}/whisper-tokenizer" "$model" 1
    fi
  fi
  mkdir -p "$work/data/Kotovane/Models"
  cp "$model" "$work/data/Kotovane/Models/ggml-bench.bin"
  printf '[{"name":"base","file":"ggml-bench.bin","url":"ggml-bench.bin","size":%s,"sha1":"%s"}]\n' \
    "$(stat -c %s "$model")" "$(sha1sum "$model" | cut -d' ' -f1)" >"$work/catalog.json"
fi
echo "recording: $recording ($(ffprobe -v error -show_entries format=duration -of csv=p=0 "$recording") s)"

for engine in $engines; do
  for cores in $cores_list; do
    for round in $(seq "$repeat"); do
      for i in "${!programs[@]}"; do
        jobs=$work/jobs
        rm -rf "$jobs"
        if [[ $engine == whisper ]]; then
          line=$(XDG_DATA_HOME=$work/data KOTOVANE_MODEL_CATALOG=$work/catalog.json \
            flock /tmp/kotovane-bench.lock python3 "$root/bench/runner/pace.py" \
            "${programs[$i]}" "$recording" "$jobs" "$cores" ja-JP)
        else
          line=$(flock /tmp/kotovane-bench.lock python3 "$root/bench/runner/pace.py" \
            "${programs[$i]}" "$recording" "$jobs" "$cores" en-US)
        fi
        echo "$engine cores=$cores round=$round program=$((i + 1)): $line"
      done
    done
  done
done
