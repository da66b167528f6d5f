# Sourced by the batch scripts: recordings of known speech and how close a transcript
# comes to it.
#
# The LibriVox clips of pocketsphinx-testdata are read speech with their reference
# text; make_set turns four of them into a dozen recordings (each as WAV, MP3 and M4A),
# make_long strings all five together with silences into a recording of two windows.

librivox=/usr/share/pocketsphinx/test/data/librivox
clips=(0870 0880 0890 0920)

clip_file() { echo "$librivox/sense_and_sensibility_01_austen_64kb-$1.wav"; }

# clip_text ID: the reference words of the clip.
clip_text() {
  sed -n "s/^<s> \(.*\) <\/s> (sense_and_sensibility_01_austen_64kb-$1)$/\1/p" \
    "$librivox/transcription"
}

# make_set DIR: DIR/<clip>.wav, .mp3, .m4a for each clip; DIR/reference holds
# "<file name>\t<text>" lines.
make_set() {
  mkdir -p "$1"
  : >"$1/reference"
  local id ext
  for id in "${clips[@]}"; do
    for ext in wav mp3 m4a; do
      local options=()
      [[ $ext == mp3 ]] && options=(-b:a 64k)  # the 16 kHz default of 24 kb/s smears speech
      ffmpeg -nostdin -loglevel error -y -i "$(clip_file "$id")" "${options[@]}" "$1/clip-$id.$ext"
      printf '%s\t%s\n' "clip-$id.$ext" "$(clip_text "$id")" >>"$1/reference"
    done
  done
}

# make_long FILE [ORDER]: the five clips (in ORDER, "forward" or "backward") four times
# over, 20 s of silence after each: about 500 s, so two windows, the second long enough
# to stop a run inside it. FILE.reference
# holds its text.
make_long() {
  local out=$1 order=${2:-forward}
  local dir
  dir=$(mktemp -d)
  local ids=(0870 0880 0890 0920 0930)
  [[ $order == backward ]] && ids=(0930 0920 0890 0880 0870)
  local parts=() text=""
  sox -n -r 16000 -c 1 -b 16 "$dir/gap.wav" trim 0 20
  for _ in 1 2 3 4; do
    for id in "${ids[@]}"; do
      parts+=("$(clip_file "$id")" "$dir/gap.wav")
      text+="$(clip_text "$id") "
    done
  done
  sox "${parts[@]}" "$dir/all.wav"
  ffmpeg -nostdin -loglevel error -y -i "$dir/all.wav" "$out"
  echo "$text" >"$out.reference"
  rm -rf "$dir"
}

# words_of JOBS_DIR FILE: the words of the recording's job, one line, with their times
# ("text@start-end"), so that equal lines mean the same words at the same places.
words_of() {
  python3 - "$1" "$2" <<'PY'
import glob, json, os, sys, urllib.parse
jobs, path = sys.argv[1], os.path.abspath(sys.argv[2])
found = []
for name in glob.glob(os.path.join(jobs, "*.json")):
    with open(name, encoding="utf-8") as f:
        j = json.load(f)
    if urllib.parse.unquote(j["source"][len("file://"):]) == path:
        found.append(j)
if len(found) != 1:
    sys.exit(f"{len(found)} jobs for {path}")
j = found[0]
print(" ".join(f'{w["text"]}@{w["start"]:.2f}-{w["end"]:.2f}' for w in j["words"]))
PY
}

# wer REFERENCE HYPOTHESIS: the word error rate (word-level edit distance over the
# reference's length), case and punctuation aside.
wer() {
  python3 - "$1" "$2" <<'PY'
import re, sys
norm = lambda t: re.sub(r"[^a-z' ]", " ", t.lower()).split()
ref, hyp = norm(sys.argv[1]), norm(sys.argv[2])
row = list(range(len(hyp) + 1))
for i, r in enumerate(ref, 1):
    prev, row[0] = row[0], i
    for j, h in enumerate(hyp, 1):
        prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (r != h))
print(f"{row[-1] / max(1, len(ref)):.3f}")
PY
}

# below A B: whether the number A is at most B.
below() { python3 -c "import sys; sys.exit(0 if $1 <= $2 else 1)"; }
