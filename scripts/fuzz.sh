#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 20),
# starting from the seed inputs in fuzz/corpus/ and, for the media readers, small
# recordings made here with ffmpeg. Fails when any target crashes or hangs.
#   scripts/fuzz.sh [SECONDS]
#   scripts/fuzz.sh --long      ten minutes per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
[[ $seconds == --long ]] && seconds=600
bash scripts/install-deps.sh

dir=build-fuzz
targets=(decode_job decode_turns progress_reader wav_reader media_probe)
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKOTOVANE_FUZZ=ON -DKOTOVANE_WERROR=ON \
  -DKOTOVANE_BUILD_GUI=OFF -DKOTOVANE_BUILD_TESTS=OFF -DKOTOVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target "${targets[@]/#/fuzz_}"

# Seeds for the media readers: a fraction of a second in each format read.
seeds="$dir/fuzz-seeds"
if [[ ! -d $seeds/media_probe ]]; then
  mkdir -p "$seeds/media_probe" "$seeds/wav_reader"
  tone=(-f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=16000")
  make() { ffmpeg -nostdin -loglevel error -y "${tone[@]}" "$@"; }
  make -ac 1 -c:a pcm_s16le "$seeds/wav_reader/work.wav"
  make -ac 1 -c:a pcm_s16le "$seeds/media_probe/tone.wav"
  make -ac 1 -c:a libmp3lame -b:a 32k "$seeds/media_probe/tone.mp3"
  make -ac 1 -c:a aac -b:a 32k "$seeds/media_probe/tone.m4a"
  make -ac 1 -c:a aac -b:a 32k -movflags +faststart "$seeds/media_probe/faststart.m4a"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=d=0.3:s=32x24:r=5 "${tone[@]}" \
    -c:v mpeg4 -c:a aac -b:a 32k "$seeds/media_probe/clip.mov"
fi

status=0
for target in "${targets[@]}"; do
  corpus="$dir/fuzz-corpus/$target"
  artifacts="$dir/fuzz-artifacts"
  log="$dir/fuzz-$target.log"
  mkdir -p "$corpus" "$artifacts"
  inputs=("$corpus")
  [[ -d fuzz/corpus/$target ]] && inputs+=("fuzz/corpus/$target")
  [[ -d $seeds/$target ]] && inputs+=("$seeds/$target")
  options=(-max_total_time="$seconds" -timeout=10 -artifact_prefix="$artifacts/$target-")
  case $target in
    decode_job | decode_turns) options+=(-dict=fuzz/json.dict) ;;
    wav_reader) options+=(-max_len=8192) ;;
    media_probe) options+=(-max_len=65536) ;;
  esac
  # New inputs go to the first (working) corpus; the seeds stay untouched.
  if "$dir/fuzz/fuzz_$target" "${options[@]}" "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz: $target: $(grep -o 'Done [0-9]* runs' "$log" | tail -1 || true), no crash"
  else
    echo "fuzz: $target FAILED; the input is in $artifacts/, the log in $log" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
