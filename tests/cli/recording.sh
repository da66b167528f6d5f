# Sourced by the end-to-end scripts: their scratch folder, their failure report, and
# English test recordings made with espeak-ng and sox.

# work := a new scratch folder; temporary files and the data folder (models) go there.
# Removed on exit unless the script sets a trap of its own afterwards.
scratch_dir() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
  mkdir -p "$TMPDIR"
}

fail() { echo "FAILED: $*" >&2; exit 1; }

# make_recording OUT SECONDS_BETWEEN COUNT: COUNT sentences, one every SECONDS_BETWEEN
# seconds (silence between them), as the format OUT's extension names.
sentences=(
  "the quick brown fox jumps over the lazy dog"
  "we will meet again tomorrow morning at the station"
  "please send me the report before the end of the week"
  "the weather is cold and the river is frozen"
  "she opened the window and looked at the garden"
  "numbers and letters are written on the board"
)

make_recording() {
  local out=$1 gap=$2 count=$3
  local dir
  dir=$(mktemp -d)
  local parts=()
  for ((i = 0; i < count; i++)); do
    local text=${sentences[$((i % ${#sentences[@]}))]}
    espeak-ng -v en-us -s 150 -w "$dir/s$i.raw.wav" "$text"
    sox "$dir/s$i.raw.wav" -r 16000 -c 1 -b 16 "$dir/s$i.wav"
    local length
    length=$(soxi -D "$dir/s$i.wav")
    local rest
    rest=$(python3 -c "print(max(0.5, $gap - $length))")
    sox -n -r 16000 -c 1 -b 16 "$dir/g$i.wav" trim 0 "$rest"
    parts+=("$dir/s$i.wav" "$dir/g$i.wav")
  done
  sox "${parts[@]}" "$dir/all.wav"
  ffmpeg -nostdin -loglevel error -y -i "$dir/all.wav" "$out"
  rm -rf "$dir"
}

# job_field JOBS_DIR ID EXPR: a Python expression over the job file's object `j`.
job_field() {
  python3 - "$1/$2.json" "$3" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    j = json.load(f)
print(eval(sys.argv[2]))
PY
}
