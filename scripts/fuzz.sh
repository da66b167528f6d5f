#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 20),
# starting from the seed inputs in fuzz/corpus/. Fails when any target crashes.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
bash scripts/install-deps.sh

dir=build-fuzz
targets=(decode_job decode_turns progress_reader)
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKOTOVANE_FUZZ=ON -DKOTOVANE_WERROR=ON \
  -DKOTOVANE_BUILD_GUI=OFF -DKOTOVANE_BUILD_TESTS=OFF -DKOTOVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  corpus="$dir/fuzz-corpus/$target"
  artifacts="$dir/fuzz-artifacts"
  log="$dir/fuzz-$target.log"
  mkdir -p "$corpus" "$artifacts"
  # New inputs go to the first (working) corpus; the committed seeds stay untouched.
  if "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -dict=fuzz/json.dict \
      -artifact_prefix="$artifacts/$target-" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz: $target: $(grep -o 'Done [0-9]* runs' "$log" | tail -1 || true), no crash"
  else
    echo "fuzz: $target FAILED; the input is in $artifacts/, the log in $log" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
