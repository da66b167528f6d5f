#!/bin/sh
# Builds the transcript benchmark (optimised, RelWithDebInfo: -O2) and runs it.
# Usage: bench/transcript/run.sh [build-dir] [extra benchmark flags...]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-transcript-bench"}
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOTOVANE_BUILD_GUI=OFF \
      -DKOTOVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kotovane_transcript_bench
"$build/bench/transcript/kotovane_transcript_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true "$@"
