#!/bin/bash
# Rebuilds the learned speaker space, resources/Diarization/speakers.space, from the
# recordings of 251 LibriSpeech readers in the shared speaker material (CC BY 4.0; see
# README.md):
#   training/speakers/train.sh BUILD_DIR [WORK_DIR] [--jobs N]
# BUILD_DIR is a configured build tree (kotovane-train-speakers is built in it). The
# readers split by training/speakers/readers.tsv: the projection learns from the "fit"
# readers, the scoring is fitted and its stopping ratio calibrated on the two groups of
# "calibrate" readers, and the "held" readers are left for evaluation
# (bench/diarize/readers.sh). Deterministic: the
# same material gives the same file. About ten minutes on four cores.
set -euo pipefail
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
root=$(cd -- "$here/../.." && pwd)
build=$(realpath "$1")
work=${2:-$build/speaker-training}
jobs=4
[[ "${3:-}" == --jobs ]] && jobs=$4
speakers=${KOTOVANE_SPEAKERS:-$root/../shared/speakers}
(cd "$speakers" && sha256sum --quiet -c SHA256SUMS)
cmake --build "$build" --target kotovane-train-speakers
if [[ ! -f "$work/list.tsv" ]]; then
  mkdir -p "$work"
  /usr/bin/python3 "$here/material.py" "$speakers" "$work" train --jobs "$jobs"
  /usr/bin/python3 "$here/material.py" "$speakers" "$work" calibrate a --jobs "$jobs"
  /usr/bin/python3 "$here/material.py" "$speakers" "$work" calibrate b --jobs "$jobs"
fi
"$build/src/diarize/kotovane-train-speakers" train "$work/list.tsv" \
  "$root/resources/Diarization/speakers.space"
