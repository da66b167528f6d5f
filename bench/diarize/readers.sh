#!/bin/bash
# Scores kotovane-diarize on recordings of the real readers of the speaker material, for
# the training half and the held-out half of its fixed split (training/speakers/readers.tsv).
#   readers.sh ENGINE DATADIR [--jobs N] [--space FILE] [--trials]
# Per half: ten one-voice recordings (one reader's utterance cut at its pauses into
# turns of 1-8 s, each turn at its own level, +-10 dB, and colour, bass and treble
# +-6 dB), ten pairs of same-sex readers of the closest median pitch (their pitch in
# DATADIR/HALF/HALF_pitch.tsv), three conversations each of 2 to 6 readers, and the
# same pairs, conversations and three of the one-voice recordings under room noise at
# 20 dB SNR. Each with the true count and with auto; DER by md-eval.pl with a collar of
# 0.25 s and its parts (missed speech, false alarm, speaker confusion), against references
# that mark each turn's speech from its clean source (pauses of 0.3 s and more left out).
# --space runs the engine with that speaker space (KOTOVANE_SPEAKER_SPACE; "none" for a
# missing one); --trials also prints the equal error rate of same-reader against
# different-reader trials between the reference turns (the clean recordings).
set -euo pipefail
engine=$(realpath "$1")
data=$2
shift 2
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
root=$(cd -- "$here/../.." && pwd)
speakers=${KOTOVANE_SPEAKERS:-$root/../shared/speakers}
jobs=4
do_trials=0
while (($#)); do
  case "$1" in
    --jobs) jobs=$2; shift ;;
    --space) export KOTOVANE_SPEAKER_SPACE=$2; shift ;;
    --trials) do_trials=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
mdeval=$(dpkg -L sctk | grep '/md-eval.pl$' | head -1)
speakers_of() { awk '{print $8}' "$1" | sort -u | wc -l; }
# DER and, after the slashes, its parts: missed speech, false alarm and speaker confusion
# (all in % of the scored speech time).
score() {  # reference hypothesis
  perl "$mdeval" -c 0.25 -r "$1" -s "$2" 2>/dev/null | awk '
    function part() { match($0, /\( *[0-9.]+/); return substr($0, RSTART + 1, RLENGTH - 1) + 0 }
    /MISSED SPEAKER TIME/ { miss = part() }
    /FALARM SPEAKER TIME/ { fa = part() }
    /SPEAKER ERROR TIME/ { conf = part() }
    /OVERALL SPEAKER DIARIZATION ERROR/ { der = $6 }
    END { printf "%.2f/%.2f/%.2f/%.2f", der, miss, fa, conf }'
}

run_one() {  # reference
  local ref=$1 name
  name=$(basename "$ref" .rttm)
  "$engine" "${ref%.rttm}.wav" "$(speakers_of "$ref")" 2>/dev/null > "${ref%.rttm}.given.json"
  "$engine" "${ref%.rttm}.wav" auto 2>/dev/null > "${ref%.rttm}.auto.json"
  for mode in given auto; do
    python3 "$here/score.py" "$name" < "${ref%.rttm}.$mode.json" > "${ref%.rttm}.$mode.hyp"
  done
}
export -f run_one speakers_of
export engine here

for half in train held; do
  dir="$data/$half"
  if [[ ! -f "$dir/list.tsv" ]]; then
    /usr/bin/python3 "$root/training/speakers/material.py" "$speakers" "$dir" eval "$half" --jobs "$jobs"
  fi
  ls "$dir"/*.rttm | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
  echo "== $half half"
  printf "%-24s %4s %6s %24s %24s %6s\n" recording spk sec "given" "auto" found
  for group in one close talk; do
    for noise in clean noisy; do
      exact=0 total=0
      refs=()
      for ref in "$dir"/*_"$group"*.rttm; do
        case "$ref" in
          *_noisy.rttm) [[ "$noise" == noisy ]] || continue ;;
          *) [[ "$noise" == clean ]] || continue ;;
        esac
        refs+=("$ref")
      done
      ((${#refs[@]})) || continue
      for ref in "${refs[@]}"; do
        name=$(basename "$ref" .rttm)
        truth=$(speakers_of "$ref")
        found=$(speakers_of "${ref%.rttm}.auto.hyp")
        [[ "$found" == "$truth" ]] && exact=$((exact + 1))
        total=$((total + 1))
        printf "%-24s %4d %6.1f %24s %24s %6d\n" "$name" "$truth" "$(soxi -D "${ref%.rttm}.wav")" \
          "$(score "$ref" "${ref%.rttm}.given.hyp")" "$(score "$ref" "${ref%.rttm}.auto.hyp")" "$found"
      done
      cat "${refs[@]}" > "$dir/all_${group}_$noise.ref"
      for mode in given auto; do
        for ref in "${refs[@]}"; do cat "${ref%.rttm}.$mode.hyp"; done > "$dir/all_${group}_$noise.$mode"
      done
      printf "%-24s count exact %d of %d; DER/miss/fa/confusion given %s, auto %s (the group scored as one)\n" \
        "[$group $noise]" "$exact" "$total" \
        "$(score "$dir/all_${group}_$noise.ref" "$dir/all_${group}_$noise.given")" \
        "$(score "$dir/all_${group}_$noise.ref" "$dir/all_${group}_$noise.auto")"
    done
  done
  cat "$dir"/*.rttm > "$dir/all.ref"
  for mode in given auto; do cat "$dir"/*.$mode.hyp > "$dir/all.$mode"; done
  exact=0 total=0
  for ref in "$dir"/*.rttm; do
    [[ "$(speakers_of "$ref")" == "$(speakers_of "${ref%.rttm}.auto.hyp")" ]] && exact=$((exact + 1))
    total=$((total + 1))
  done
  printf "%-24s count exact %d of %d; DER/miss/fa/confusion given %s, auto %s\n" "[whole $half half]" \
    "$exact" "$total" "$(score "$dir/all.ref" "$dir/all.given")" "$(score "$dir/all.ref" "$dir/all.auto")"
  if ((do_trials)); then
    grep -v _noisy "$dir/list.tsv" > "$dir/clean.tsv"
    "$(dirname "$engine")/../../src/diarize/kotovane-train-speakers" trials \
      "${KOTOVANE_SPEAKER_SPACE:-$(dirname "$engine")/../../share/kotovane/Diarization/speakers.space}" \
      "$dir/clean.tsv"
  fi
done
