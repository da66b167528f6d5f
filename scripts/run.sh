#!/usr/bin/env bash
# Sets up, builds and runs Kotovane.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
if [[ -x build/src/app/kotovane ]]; then
  exec build/src/app/kotovane "$@"
fi
echo "Built the libraries in build/; the application is not built yet." >&2
