# Sourced by the whole-process benchmarks. Each measurement keeps its output, errors,
# /usr/bin/time -v report and peak memory in "$work" under its name.

timing_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

measure() {  # name, command...: runs it under time -v and keeps its output
  local name="$1"
  shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  python3 "$timing_dir/tree_memory.py" "$pid" >"$work/$name.pss"
  wait "$pid"
}
# The benchmarks' English recording (make_recording.sh) as "$work/recording.mp3", and as
# "$work/decoded.wav" at the rate the reference decoder's model wants, with what is said
# in "$work/reference.txt". Sets length to its duration in seconds.
prepare_recording() {  # minutes
  "$timing_dir/make_recording.sh" "$work/recording.mp3" "$1" "$work/reference.txt"
  ffmpeg -loglevel error -y -i "$work/recording.mp3" -ac 1 -ar 16000 -c:a pcm_s16le \
    "$work/decoded.wav"
  length="$(soxi -D "$work/decoded.wav")"
}

# The reference: pocketsphinx_continuous on decoded.wav with the default en-us model,
# after the optional command words given (taskset -c N).
measure_reference() {  # name [prefix...]
  local model=/usr/share/pocketsphinx/model/en-us name="$1"
  shift
  measure "$name" "$@" pocketsphinx_continuous -infile "$work/decoded.wav" -hmm "$model/en-us" \
    -lm "$model/en-us.lm.bin" -dict "$model/cmudict-en-us.dict" -logfn /dev/null
}

# Peak memory in MB of the whole process tree (summed PSS, see tree_memory.py).
peak() { cat "$work/$1.pss"; }
# The largest resident set of any one process of the tree, in MB, as time -v reports it.
largest() { awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/$1.time"; }
# CPU seconds (user and system) of the whole process tree: time -v counts the children
# the program waited for, and theirs (the decoder process waits for its decoders).
cpu() {
  awk -F': ' '/User time|System time/ {s += $2} END {printf "%.1f", s}' "$work/$1.time"
}
# Word error rate of a transcript (text or job file) against the recording's reference.
wer() { python3 "$timing_dir/wer.py" "$work/reference.txt" "$1"; }
wall() {  # elapsed seconds from time -v's h:mm:ss or m:ss.ss
  awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
    "$work/$1.time"
}
