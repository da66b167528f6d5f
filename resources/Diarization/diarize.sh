#!/bin/bash
# Speaker separation for Kotovane: bash diarize.sh WAV COUNT|auto
#
# Runs the kotovane-diarize engine with the same arguments. Its standard output (the
# JSON array of turns), its standard error (progress lines and messages) and its exit
# status pass through unchanged. KOTOVANE_DIARIZE_ENGINE names another engine.
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd) || exit 1

candidates=(
  "${KOTOVANE_DIARIZE_ENGINE:-}"
  # <prefix>/share/kotovane/Diarization -> <prefix>/libexec/kotovane, installed or in
  # the build tree (which mirrors that layout)
  "$here/../../../libexec/kotovane/kotovane-diarize"
)
for engine in "${candidates[@]}"; do
  if [[ -n "$engine" && -x "$engine" && ! -d "$engine" ]]; then
    exec "$engine" "$@"
  fi
done
echo "diarize.sh: the kotovane-diarize engine was not found next to $here" >&2
exit 127
