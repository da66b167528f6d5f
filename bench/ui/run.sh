#!/usr/bin/env bash
# Builds and runs the transcript pane benchmark (100,000 rows unless a count is given).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -G Ninja >/dev/null
cmake --build build-bench --target bench_transcript_pane >/dev/null
QT_QPA_PLATFORM=offscreen build-bench/bench/ui/bench_transcript_pane "${1:-100000}"
