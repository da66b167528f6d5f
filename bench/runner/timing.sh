# Sourced by the whole-process benchmarks. Each measurement keeps its output, errors
# and /usr/bin/time -v report in "$work" under its name.

measure() {  # name, command...: runs it under time -v and keeps its output
  local name="$1"
  shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err"
}
peak() { awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/$1.time"; }
wall() {  # elapsed seconds from time -v's h:mm:ss or m:ss.ss
  awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
    "$work/$1.time"
}
