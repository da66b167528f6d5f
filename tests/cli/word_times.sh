#!/usr/bin/env bash
# Word times on minutes of real speech. The LibriVox clips are laid out at known places,
# with pauses between them, so that their speech crosses segment cuts and the boundary
# of the first five-minute window; the job file is then read back. Every word must lie
# within a second of the clip it belongs to, every clip must keep most of its words, and
# none may appear twice.
#   word_times.sh KOTOVANE [SEED]
set -euo pipefail
kotovane=$1
seed=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
mkdir -p "$TMPDIR"

python3 - "$work" "$seed" <<'PY'
import json, random, sys, wave
work, seed = sys.argv[1], int(sys.argv[2])
root = "/usr/share/pocketsphinx/test/data/librivox/"
ids = ["0870", "0880", "0890", "0920", "0930"]
refs = {}
for line in open(root + "transcription"):
    text, name = line.rsplit("(", 1)
    refs[name.strip(" )\n")[-4:]] = text.replace("<s>", "").replace("</s>", "").split()
clips = {}
for i in ids:
    with wave.open(root + "sense_and_sensibility_01_austen_64kb-" + i + ".wav") as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        clips[i] = w.readframes(w.getnframes())
rate = 16000
rng = random.Random(seed)
spans = []
t = 0.8
# Up to the first window's end, then one clip across it (the window ends at 300 s),
# then more speech into the second window.
while True:
    i = ids[len(spans) % len(ids)]
    length = len(clips[i]) / 2 / rate
    if t + length > 294.0:
        break
    spans.append((i, t))
    t += length + rng.uniform(2.5, 6.0)
spans.append(("0870", 296.0))
t = 296.0 + len(clips["0870"]) / 2 / rate + 3.0
while t < 400.0:
    i = ids[len(spans) % len(ids)]
    spans.append((i, t))
    t += len(clips[i]) / 2 / rate + rng.uniform(2.5, 6.0)
total = int((t + 1.0) * rate)
out = bytearray(total * 2)
for i, start in spans:
    at = int(round(start * rate)) * 2
    out[at:at + len(clips[i])] = clips[i]
with wave.open(work + "/laid-out.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(bytes(out))
json.dump([{"clip": i, "start": s, "end": s + len(clips[i]) / 2 / rate, "words": refs[i]}
           for i, s in spans], open(work + "/spans.json", "w"))
PY

id=$("$kotovane" transcribe --language en-US --jobs-dir "$work/jobs" "$work/laid-out.wav" \
  2>"$work/err") || { cat "$work/err" >&2; echo "FAILED: transcribe" >&2; exit 1; }

python3 - "$work/spans.json" "$work/jobs/$id.json" <<'PY'
import json, sys
spans = json.load(open(sys.argv[1]))
words = json.load(open(sys.argv[2]))["words"]
slack = 1.0
failures = []
heard = [[] for _ in spans]
for w in words:
    text = w["text"].strip().lower().rstrip(".")
    owners = [k for k, s in enumerate(spans)
              if s["start"] - slack <= w["start"] and w["end"] <= s["end"] + slack]
    if len(owners) != 1:
        failures.append("%r at %.2f-%.2f lies in no clip's span" % (text, w["start"], w["end"]))
        continue
    heard[owners[0]].append(text)
for s, got in zip(spans, heard):
    ref = s["words"]
    where = "clip %s at %.1f-%.1f s" % (s["clip"], s["start"], s["end"])
    found = sum(1 for r in set(ref) if r in got)
    foreign = [g for g in got if g not in ref]
    # The recogniser misses words (about 28 % word errors on these clips) but keeps
    # most; words of another clip in this span, or a repeat, mean misplaced times.
    if found * 2 < len(set(ref)):
        failures.append("%s: only %d of %d words: %s" % (where, found, len(set(ref)), " ".join(got)))
    if len(foreign) * 2 > len(got):
        failures.append("%s: mostly foreign words: %s" % (where, " ".join(got)))
    if len(got) > len(ref) + 3:
        failures.append("%s: %d words for %d: %s" % (where, len(got), len(ref), " ".join(got)))
if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("%d words in %d clips placed within %.0f s of their speech" % (len(words), len(spans), slack))
PY
