#!/bin/bash
# Scores kotovane-diarize on generated conversations and measures its speed and memory.
#   run_benchmark.sh ENGINE DATADIR [--long-hours H]     the evaluation set, speed, memory
#   run_benchmark.sh ENGINE DATADIR --harder [--jobs N]  the harder development set
#   run_benchmark.sh ENGINE DATADIR --pairs [--jobs N]   the long two-voice recordings
#   run_benchmark.sh ENGINE DATADIR --monologues [--fragments] [--jobs N]
#                                                        one real reader, and with a second voice
# Diarization error rate by md-eval.pl (sctk), overlaps scored: with a collar of 0.25 s
# on the evaluation set, with and without it on the other two. The harder set and the
# pairs run N conversations at once (default 4), so their speed is not measured.
set -euo pipefail
engine=$(realpath "$1")
data=$2
shift 2
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
set_name=standard
jobs=4
generate=()
while (($#)); do
  case "$1" in
    --harder) set_name=harder ;;
    --pairs) set_name=pairs ;;
    --monologues) set_name=monologues ;;
    --fragments) generate+=(--fragments) ;;
    --jobs) jobs=$2; shift ;;
    --long-hours) generate+=(--long-hours "$2"); shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$set_name" in
  standard) python3 "$here/make_conversations.py" "$data" "${generate[@]}" 2>/dev/null ;;
  harder) python3 "$here/make_harder_set.py" "$data" --jobs "$jobs" ;;
  pairs) python3 "$here/make_harder_set.py" "$data" --pairs --jobs "$jobs" ;;
  monologues) python3 "$here/make_monologues.py" "$data" "${generate[@]}" --jobs "$jobs" ;;
esac
mdeval=$(dpkg -L sctk | grep '/md-eval.pl$' | head -1)

calc() { awk "BEGIN { print $1 }"; }

der() {  # collar reference hypothesis
  perl "$mdeval" -c "$1" -r "$2" -s "$3" 2>/dev/null |
    awk '/OVERALL SPEAKER DIARIZATION ERROR/ {print $6}'
}

speakers() { awk '{print $8}' "$1" | sort -u | wc -l; }

# Runs the engine on one conversation with the true count and with auto.
run_one() {
  local ref=$1 name wav
  name=$(basename "$ref" .rttm)
  wav="${ref%.rttm}.wav"
  "$engine" "$wav" "$(speakers "$ref")" 2>/dev/null > "${ref%.rttm}.given.json"
  "$engine" "$wav" auto 2>/dev/null > "${ref%.rttm}.auto.json"
  for mode in given auto; do
    python3 "$here/score.py" "$name" < "${ref%.rttm}.$mode.json" > "${ref%.rttm}.$mode.rttm.hyp"
  done
}

if [[ "$set_name" == standard ]]; then
  printf "%-12s %4s %7s %9s %9s %6s %8s\n" conversation spk minutes "DER given" "DER auto" found "x rt"
  exact=0
  total=0
  for ref in "$data"/*.rttm; do
    name=$(basename "$ref" .rttm)
    wav="$data/$name.wav"
    truth=$(speakers "$ref")
    seconds=$(soxi -D "$wav")
    start=$(date +%s.%N)
    taskset -c 0 "$engine" "$wav" "$truth" 2>/dev/null > "$data/$name.given.json"
    end=$(date +%s.%N)
    taskset -c 0 "$engine" "$wav" auto 2>/dev/null > "$data/$name.auto.json"
    python3 "$here/score.py" "$name" < "$data/$name.given.json" > "$data/$name.given.rttm.hyp"
    python3 "$here/score.py" "$name" < "$data/$name.auto.json" > "$data/$name.auto.rttm.hyp"
    found=$(speakers "$data/$name.auto.rttm.hyp")
    [[ "$found" == "$truth" ]] && exact=$((exact + 1))
    total=$((total + 1))
    printf "%-12s %4d %7.1f %9s %9s %6d %8.0f\n" "$name" "$truth" "$(calc "$seconds / 60")" \
      "$(der 0.25 "$ref" "$data/$name.given.rttm.hyp")" \
      "$(der 0.25 "$ref" "$data/$name.auto.rttm.hyp")" "$found" \
      "$(calc "$seconds / ($end - $start)")"
  done
  echo "count estimated exactly: $exact of $total"
  if [[ -f "$data/long.wav" ]]; then
    seconds=$(soxi -D "$data/long.wav")
    /usr/bin/time -v taskset -c 0 "$engine" "$data/long.wav" auto 2> "$data/long.time" > "$data/long.json"
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$data/long.time")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$data/long.time")
    echo "long recording: $(calc "$seconds / 3600") h, wall $wall, max RSS $((rss / 1024)) MB"
  fi
  exit 0
fi

export engine here
export -f run_one speakers
# Longest first, so that the parallel runs end together.
ls -S "$data"/*.wav | sed 's/\.wav$/.rttm/' | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

printf "%-14s %4s %7s %6s | %-17s | %-17s | %5s\n" conversation spk minutes overlap \
  "DER given c0/c.25" "DER auto c0/c.25" found
exact=0
total=0
cat=()
rm -f "$data/.summary"
for ref in "$data"/*.rttm; do
  name=$(basename "$ref" .rttm)
  base="${ref%.rttm}"
  truth=$(speakers "$ref")
  found=$(speakers "$base.auto.rttm.hyp")
  [[ "$found" == "$truth" ]] && exact=$((exact + 1))
  total=$((total + 1))
  given25=$(der 0.25 "$ref" "$base.given.rttm.hyp")
  auto25=$(der 0.25 "$ref" "$base.auto.rttm.hyp")
  printf "%-14s %4d %7.1f %6s | %7s / %7s | %7s / %7s | %5d\n" "$name" "$truth" \
    "$(calc "$(soxi -D "$base.wav") / 60")" "$(python3 "$here/overlap.py" "$ref")" \
    "$(der 0 "$ref" "$base.given.rttm.hyp")" "$given25" \
    "$(der 0 "$ref" "$base.auto.rttm.hyp")" "$auto25" "$found"
  # Per recording, for the means: the half of the set (tune/held, else all), exact, DERs.
  half=all
  [[ "$name" == *_tune ]] && half=tune
  [[ "$name" == *_held ]] && half=held
  echo "$half $([[ "$found" == "$truth" ]] && echo 1 || echo 0) $given25 $auto25" >> "$data/.summary"
  cat+=("$ref")
done
# The whole set scored as one, so that long recordings weigh by their length.
all=$(mktemp -d)
trap 'rm -rf "$all"' EXIT
cat "${cat[@]}" > "$all/ref.rttm"
for ref in "${cat[@]}"; do cat "${ref%.rttm}.given.rttm.hyp"; done > "$all/given.rttm"
for ref in "${cat[@]}"; do cat "${ref%.rttm}.auto.rttm.hyp"; done > "$all/auto.rttm"
printf "%-14s %4s %7s %6s | %7s / %7s | %7s / %7s |\n" "whole set" "" "" "" \
  "$(der 0 "$all/ref.rttm" "$all/given.rttm")" "$(der 0.25 "$all/ref.rttm" "$all/given.rttm")" \
  "$(der 0 "$all/ref.rttm" "$all/auto.rttm")" "$(der 0.25 "$all/ref.rttm" "$all/auto.rttm")"
echo "count estimated exactly: $exact of $total"
# Means over recordings (collar 0.25 s), per half of the set where it has halves.
awk '{ n[$1]++; e[$1] += $2; g[$1] += $3; a[$1] += $4 }
  END { for (h in n) printf "%s: %d recordings, count exact on %d, mean DER given %.2f %%, auto %.2f %%\n",
        h, n[h], e[h], g[h] / n[h], a[h] / n[h] }' "$data/.summary" | sort
