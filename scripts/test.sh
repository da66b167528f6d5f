#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
#   scripts/test.sh             release build with debug info, in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

dir=build
extra=()
select=()
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-asan
  # whisper.cpp is not instrumented: built once, for this processor, not at every level.
  extra=(-DKOTOVANE_SANITIZE=ON -DKOTOVANE_BUILD_BENCH=OFF -DKOTOVANE_NATIVE_CPU=ON)
  # Whole-process runs on long real recordings take minutes under the sanitizers;
  # the same code paths run there through the unit and integration suites.
  select=(-LE e2e)
fi
# The project's own check: warnings are errors, and tests and benchmarks are required.
cmake -S . -B "$dir" -G Ninja -DKOTOVANE_WERROR=ON -DKOTOVANE_BUILD_TESTS=ON -DKOTOVANE_BUILD_BENCH=ON \
  "${extra[@]}" >/dev/null
cmake --build "$dir"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 900 "${select[@]}"
