#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
#   scripts/test.sh             release build with debug info, in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

dir=build
extra=()
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-asan
  extra=(-DKOTOVANE_SANITIZE=ON -DKOTOVANE_BUILD_BENCH=OFF)
fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600
