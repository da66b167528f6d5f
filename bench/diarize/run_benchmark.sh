#!/bin/bash
# Scores kotovane-diarize on the generated conversations and measures its speed and
# memory: run_benchmark.sh ENGINE DATADIR [--long-hours H]
# Diarization error rate by md-eval.pl (sctk), collar 0.25 s, overlaps scored.
set -euo pipefail
engine=$1
data=$2
shift 2
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
python3 "$here/make_conversations.py" "$data" "$@" 2>/dev/null
mdeval=$(dpkg -L sctk | grep '/md-eval.pl$' | head -1)

calc() { awk "BEGIN { print $1 }"; }

der() {  # reference hypothesis
  perl "$mdeval" -c 0.25 -r "$1" -s "$2" 2>/dev/null |
    awk '/OVERALL SPEAKER DIARIZATION ERROR/ {print $6}'
}

printf "%-12s %4s %7s %9s %9s %6s %8s\n" conversation spk minutes "DER given" "DER auto" found "x rt"
exact=0
total=0
for ref in "$data"/*.rttm; do
  name=$(basename "$ref" .rttm)
  wav="$data/$name.wav"
  truth=$(awk '{print $8}' "$ref" | sort -u | wc -l)
  seconds=$(soxi -D "$wav")
  start=$(date +%s.%N)
  taskset -c 0 "$engine" "$wav" "$truth" 2>/dev/null > "$data/$name.given.json"
  end=$(date +%s.%N)
  taskset -c 0 "$engine" "$wav" auto 2>/dev/null > "$data/$name.auto.json"
  python3 "$here/score.py" "$name" < "$data/$name.given.json" > "$data/$name.given.rttm.hyp"
  python3 "$here/score.py" "$name" < "$data/$name.auto.json" > "$data/$name.auto.rttm.hyp"
  found=$(awk '{print $8}' "$data/$name.auto.rttm.hyp" | sort -u | wc -l)
  [[ "$found" == "$truth" ]] && exact=$((exact + 1))
  total=$((total + 1))
  printf "%-12s %4d %7.1f %9s %9s %6d %8.0f\n" "$name" "$truth" "$(calc "$seconds / 60")" \
    "$(der "$ref" "$data/$name.given.rttm.hyp")" "$(der "$ref" "$data/$name.auto.rttm.hyp")" \
    "$found" "$(calc "$seconds / ($end - $start)")"
done
echo "count estimated exactly: $exact of $total"
if [[ -f "$data/long.wav" ]]; then
  seconds=$(soxi -D "$data/long.wav")
  /usr/bin/time -v taskset -c 0 "$engine" "$data/long.wav" auto 2> "$data/long.time" > "$data/long.json"
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$data/long.time")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$data/long.time")
  echo "long recording: $(calc "$seconds / 3600") h, wall $wall, max RSS $((rss / 1024)) MB"
fi
