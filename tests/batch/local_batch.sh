#!/usr/bin/env bash
# kotovane batch on this machine: a folder of a dozen recordings of known speech with
# a subfolder and a file it leaves out; what a second run skips and keeps; a changed
# recording; an interrupted batch that goes on; two batches at once over one jobs folder.
set -euo pipefail
kotovane=$1
here=$(dirname "$0")
source "$here/../cli/recording.sh"
source "$here/recordings.sh"
scratch_dir
pid=""
trap '[[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
jobs=$work/jobs

make_set "$work/rec"
mkdir -p "$work/rec/sub"
mv "$work/rec/clip-0920."* "$work/rec/sub/"
sed -i 's|^clip-0920|sub/clip-0920|' "$work/rec/reference"
echo "not a recording" >"$work/rec/notes.txt"

# ---- the whole folder: twelve finished, each with its exports, the others named
set +e
"$kotovane" batch --language en-US --recursive --export srt,json --json --jobs-dir "$jobs" \
  "$work/rec" >"$work/lines" 2>"$work/err"
status=$?
set -e
[[ $status == 0 ]] || { cat "$work/err"; fail "batch exit status $status"; }
grep -q "対象外: $work/rec/notes.txt（対応していない形式です" "$work/err" || fail "notes.txt not named"
grep -q "まとめ: 完了 12・" "$work/err" || { cat "$work/err"; fail "no summary of twelve"; }
python3 - "$work/lines" "$work/rec" <<'PY' || fail "JSON lines"
import json, sys, urllib.parse
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert len(lines) == 12, len(lines)
for l in lines:
    assert set(l) == {"id", "source", "status", "seconds", "words", "message"}, l
    assert l["status"] == "finished" and l["words"] > 3 and 2 < l["seconds"] < 8, l
    assert urllib.parse.unquote(l["source"]).startswith("file://" + sys.argv[2]), l
assert len({l["id"] for l in lines}) == 12
PY
# The JSON exports, read back by Python, against the reference text.
total_wer=$(python3 - "$work/rec" <<'PY'
import json, os, re, sys
folder = sys.argv[1]
norm = lambda t: re.sub(r"[^a-z' ]", " ", t.lower()).split()
def distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
    return row[-1]
errors = words = 0
for line in open(os.path.join(folder, "reference"), encoding="utf-8"):
    name, text = line.rstrip("\n").split("\t")
    base = os.path.join(folder, os.path.splitext(name)[0])
    assert os.path.getsize(base + ".srt") > 0, base
    with open(base + ".json", encoding="utf-8") as f:
        export = json.load(f)
    hyp = " ".join(row["text"] for row in export["rows"])
    ref = norm(text)
    errors += distance(ref, norm(hyp))
    words += len(ref)
print(f"{errors / words:.3f}")
PY
)
echo "word error rate of the set against its reference text: $total_wer"
below "$total_wer" 0.45 || fail "word error rate $total_wer"

# ---- a second run: all skipped, nothing rewritten, no new job
before=$(cd "$work/rec" && find . -name '*.srt' -o -name '*.json' | sort | xargs md5sum)
"$kotovane" batch --language en-US --recursive --export srt,json --json --jobs-dir "$jobs" \
  "$work/rec" >"$work/lines" 2>"$work/err"
[[ $(grep -c '"status":"skipped"' "$work/lines") == 12 ]] || fail "second run did not skip all"
[[ $(cd "$work/rec" && find . -name '*.srt' -o -name '*.json' | sort | xargs md5sum) == "$before" ]] ||
  fail "an export was rewritten"
[[ $(ls "$jobs"/*.json | wc -l) == 12 ]] || fail "a job was added"

# ---- --out: the exports of the folder's layout there, --overwrite replaces
"$kotovane" batch --recursive --export txt --out "$work/out" --jobs-dir "$jobs" "$work/rec" 2>/dev/null
[[ -s $work/out/sub/clip-0920.txt && -s $work/out/clip-0870.txt ]] || fail "no export under --out"
rm "$work/out/clip-0870.txt"
echo mine >"$work/out/clip-0870.txt"
"$kotovane" batch --export txt --out "$work/out" --jobs-dir "$jobs" "$work/rec/clip-0870.wav" 2>/dev/null
[[ $(cat "$work/out/clip-0870.txt") == mine ]] || fail "an existing export was replaced"
"$kotovane" batch --export txt --out "$work/out" --overwrite --jobs-dir "$jobs" "$work/rec/clip-0870.wav" 2>/dev/null
[[ $(cat "$work/out/clip-0870.txt") != mine ]] || fail "--overwrite kept the old export"

# ---- a recording that changed is a new job
touch -d '2001-02-03 04:05:06' "$work/rec/clip-0880.wav"
"$kotovane" batch --language en-US --json --jobs-dir "$jobs" "$work/rec" >"$work/lines" 2>/dev/null
[[ $(grep -c '"status":"finished"' "$work/lines") == 1 ]] || fail "the changed file did not run"
grep '"status":"finished"' "$work/lines" | grep -q 'clip-0880.wav' || fail "another file ran"
[[ $(ls "$jobs"/*.json | wc -l) == 13 ]] || fail "no new job for the changed file"

# ---- Ctrl+C stops, the next run goes on: the same words as an uninterrupted run
mkdir -p "$work/long"
make_long "$work/long/long.wav"
"$kotovane" batch --language en-US --workers 2 --jobs-dir "$work/clean" "$work/long" 2>/dev/null
# One worker: the windows are saved one after the other, a window's recognition apart, so
# the stop surely falls inside the recording (with two, the second window can be saved
# within moments of the first). Its words must still be those of the run on two workers.
"$kotovane" batch --language en-US --workers 1 --jobs-dir "$work/cut" "$work/long" 2>"$work/err" &
pid=$!
checkpoint=0
for _ in $(seq 6000); do
  job=$(ls "$work/cut"/*.json 2>/dev/null | head -1 || true)
  if [[ -n $job ]]; then
    checkpoint=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['checkpoint'])" "$job")
    below 1 "$checkpoint" && break
  fi
  sleep 0.05
done
kill -INT "$pid"
set +e
wait "$pid"
status=$?
set -e
pid=""
[[ $status == 130 ]] || { cat "$work/err"; fail "interrupted batch exit status $status"; }
left=$(python3 -c "import json,sys; j=json.load(open(sys.argv[1])); print(j['checkpoint'] < j['length'])" "$job")
[[ $left == True ]] || fail "the batch was not interrupted mid-recording"
grep -q "まとめ: .*中断 1" "$work/err" || { cat "$work/err"; fail "no interruption in the summary"; }
"$kotovane" batch --language en-US --workers 2 --jobs-dir "$work/cut" "$work/long" 2>/dev/null
[[ $(words_of "$work/cut" "$work/long/long.wav") == $(words_of "$work/clean" "$work/long/long.wav") ]] ||
  fail "the resumed recording's words differ from an uninterrupted run"
long_wer=$(wer "$(cat "$work/long/long.wav.reference")" "$(words_of "$work/cut" "$work/long/long.wav" | sed 's/@[^ ]*//g')")
echo "word error rate of the resumed long recording: $long_wer"
below "$long_wer" 0.45 || fail "long recording word error rate $long_wer"

# ---- two batches at once over one jobs folder: each recording has one job, run once
make_set "$work/both"
"$kotovane" batch --language en-US --json --workers 3 --jobs-dir "$work/shared" "$work/both" \
  >"$work/first" 2>/dev/null &
first=$!
"$kotovane" batch --language en-US --json --workers 3 --jobs-dir "$work/shared" "$work/both" \
  >"$work/second" 2>/dev/null || true
wait "$first" || true
[[ $(ls "$work/shared"/*.json | wc -l) == 12 ]] || fail "two batches made $(ls "$work/shared"/*.json | wc -l) jobs"
python3 - "$work/first" "$work/second" <<'PY' || fail "a recording ran twice or not at all"
import collections, json, sys
runs = collections.Counter()
for name in sys.argv[1:]:
    for line in open(name, encoding="utf-8"):
        l = json.loads(line)
        assert l["status"] in ("finished", "skipped", "busy"), l
        if l["status"] == "finished":
            runs[l["source"]] += 1
assert len(runs) == 12 and set(runs.values()) == {1}, runs
PY
echo "batch: all checks passed"
