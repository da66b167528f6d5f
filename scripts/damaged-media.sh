#!/usr/bin/env bash
# Makes a corpus of damaged and odd media files from a few good recordings and runs
# `kotovane transcribe` on each, under a time limit: best with a sanitizer build.
# Every file has an expected outcome from how it was made; the run fails on any
# crash, sanitizer report or hang, and on a damaged file reported as complete.
#   scripts/damaged-media.sh [KOTOVANE] [PARALLEL]
#     KOTOVANE defaults to build-asan/src/cli/kotovane; PARALLEL to 6.
set -euo pipefail
cd "$(dirname "$0")/.."
kotovane=$(realpath "${1:-build-asan/src/cli/kotovane}")
parallel=${2:-6}
source tests/cli/recording.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
mkdir -p "$corpus" "$work/good"

# ---- the good recordings: 20 s of speech in each format, and 11 minutes of
# silence (three windows) for cuts that keep earlier windows
make_recording "$work/good/speech.wav" 5 4
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff -i "$work/good/speech.wav" -c:a libmp3lame -b:a 64k "$work/good/speech.mp3"
ff -i "$work/good/speech.wav" -c:a aac -b:a 64k -movflags +faststart "$work/good/speech.m4a"
ff -i "$work/good/speech.wav" -c:a aac -b:a 64k "$work/good/indexlast.m4a"
ff -f lavfi -i testsrc=d=20:s=64x48:r=5 -i "$work/good/speech.wav" -map 0:v -map 1:a \
  -c:v mpeg4 -c:a aac -b:a 64k -shortest "$work/good/clip.mp4"
ff -f lavfi -i testsrc=d=20:s=64x48:r=5 -i "$work/good/speech.wav" -map 0:v -map 1:a \
  -c:v mpeg4 -c:a aac -b:a 64k -shortest -movflags +faststart "$work/good/clip.mov"
ff -f lavfi -i anullsrc=r=16000:cl=mono -t 660 -c:a libmp3lame -b:a 32k "$work/good/long.mp3"
ff -f lavfi -i anullsrc=r=16000:cl=mono -t 660 -c:a aac -b:a 32k -movflags +faststart \
  "$work/good/long.m4a"
formats=(speech.wav speech.mp3 speech.m4a indexlast.m4a clip.mp4 clip.mov)

# expect NAME OUTCOME: complete (must complete), fail (must not complete), either
expect() { echo "$2" >"$corpus/$1.expect"; }

python3 - "$work/good" "$corpus" "${formats[@]}" <<'PY'
import os, random, struct, sys
good, corpus, formats = sys.argv[1], sys.argv[2], sys.argv[3:]
rng = random.Random(21)

def put(name, data, outcome):
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
    with open(os.path.join(corpus, name + ".expect"), "w") as f:
        f.write(outcome + "\n")

for fmt in formats:
    data = open(os.path.join(good, fmt), "rb").read()
    stem, ext = fmt.rsplit(".", 1)
    wav = ext == "wav"
    put(f"intact-{stem}.{ext}", data, "complete")
    # A WAV file is measured by what it holds: a cut one is whole, only shorter.
    for cut in (0.002, 0.01, 0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 0.8, 0.9):
        put(f"cut{cut}-{stem}.{ext}", data[: int(len(data) * cut)], "either" if wav else "fail")
    put(f"cut0.99-{stem}.{ext}", data[: int(len(data) * 0.99)], "either")
    for head in (1, 16, 100, 512, 4096):
        put(f"head{head}-{stem}.{ext}", data[:head], "fail")
    # Zeroed bytes: PCM zeros are silence, nothing to tell; elsewhere a third of the
    # audio gone is damage, a tenth may be told or not.
    for at in (0.2, 0.5):
        for share in (0.1, 0.3, 0.6):
            z = bytearray(data)
            a = int(len(z) * at)
            n = min(int(len(z) * share), len(z) - a)
            z[a:a + n] = bytes(n)
            outcome = "either" if wav or share < 0.3 else "fail"
            put(f"zero{share}at{at}-{stem}.{ext}", bytes(z), outcome)
    for flips in (1, 10, 100, 1000):
        z = bytearray(data)
        for _ in range(flips):
            z[rng.randrange(len(z))] ^= 1 << rng.randrange(8)
        put(f"flip{flips}-{stem}.{ext}", bytes(z), "either")
    put(f"doubled-{stem}.{ext}", data + data, "either")
    put(f"trailing-garbage-{stem}.{ext}", data + os.urandom(50000), "either")

# Noise and text under media names.
for i, ext in enumerate(["mp3", "m4a", "wav", "mp4", "mov"] * 2):
    put(f"noise{i}.{ext}", rng.randbytes(1000 * 7 ** (i % 5)), "fail")
put("text.mp3", b"this is not audio\n" * 100, "fail")
put("empty.m4a", b"", "fail")
put("html.mp4", b"<!doctype html><html><body>404</body></html>\n", "fail")

# Header fields.
def patched(fmt, atom, offset, value):
    # The audio track's atom: in the clip the sound is the second track.
    data = bytearray(open(os.path.join(good, fmt), "rb").read())
    at = data.rfind(atom)
    data[at + offset:at + offset + len(value)] = value
    return bytes(data)
for fmt in ("speech.m4a", "clip.mp4"):
    stem = fmt.split(".")[0]
    put(f"timescale0-{stem}.m4a", patched(fmt, b"mdhd", 16, b"\0\0\0\0"), "fail")
    put(f"mvhd-timescale0-{stem}.m4a", patched(fmt, b"mvhd", 16, b"\0\0\0\0"), "either")
    put(f"stsz-huge-{stem}.m4a", patched(fmt, b"stsz", 16, b"\xff\xff\xff\xff"), "fail")
    put(f"stsz-count-{stem}.m4a", patched(fmt, b"stsz", 12, b"\x7f\xff\xff\xff"), "fail")
    put(f"stco-far-{stem}.m4a", patched(fmt, b"stco", 12, b"\x7f\xff\xff\xff"), "fail")
    put(f"stts-zero-{stem}.m4a", patched(fmt, b"stts", 16, b"\0\0\0\0\0\0\0\0"), "fail")
wav = open(os.path.join(good, "speech.wav"), "rb").read()
data_at = wav.find(b"data")
def wav_patch(offset, value):
    z = bytearray(wav); z[offset:offset + len(value)] = value; return bytes(z)
put("wav-datasize-huge.wav", wav_patch(data_at + 4, b"\xff\xff\xff\x7f"), "either")
# A size of zero is what a writer that cannot seek back may leave: nothing declared.
put("wav-datasize-zero.wav", wav_patch(data_at + 4, b"\0\0\0\0"), "either")
put("wav-datasize-double.wav", wav_patch(data_at + 4, struct.pack("<I", 2 * (len(wav) - data_at - 8))), "fail")
put("wav-rate-zero.wav", wav_patch(24, b"\0\0\0\0"), "fail")
put("wav-channels-zero.wav", wav_patch(22, b"\0\0"), "fail")
put("wav-bits-zero.wav", wav_patch(34, b"\0\0"), "fail")
mp3 = open(os.path.join(good, "speech.mp3"), "rb").read()
put("id3-huge.mp3", b"ID3\x04\x00\x00\x7f\x7f\x7f\x7f" + mp3, "fail")

PY

# Cuts of the long recordings at the packet of 7:30: the first window is kept, the
# second fails.
for long in long.mp3 long.m4a; do
  at=$(ffprobe -v error -select_streams a -show_entries packet=pts_time,pos -of csv=p=0 \
    "$work/good/$long" | awk -F, '$1 >= 450 && !found { print $2; found = 1 }')
  head -c "$at" "$work/good/$long" >"$corpus/windows-cut450s-$long"
  expect "windows-cut450s-$long" fail-after-one-window
done

# Things that are not files at all.
mkfifo "$corpus/fifo.wav" && expect fifo.wav fail
ln -s /dev/zero "$corpus/zero.mp3" && expect zero.mp3 fail
ln -s /dev/urandom "$corpus/random.m4a" && expect random.m4a fail
mkdir "$corpus/folder.mp3" && expect folder.mp3 fail

# ---- the runs
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
mkdir -p "$TMPDIR" "$work/results"
run_one() {
  local file=$1 name
  name=$(basename "$file")
  local jobs=$work/jobs/$name
  mkdir -p "$jobs"
  set +e
  timeout -k 5 120 "$kotovane" transcribe --language en-US --workers 2 --jobs-dir "$jobs" \
    "$file" >"$work/results/$name.out" 2>"$work/results/$name.err"
  echo $? >"$work/results/$name.status"
  python3 - "$jobs" >"$work/results/$name.job" <<'PY'
import json, os, sys
for f in os.listdir(sys.argv[1]):
    if f.endswith(".json"):
        j = json.load(open(os.path.join(sys.argv[1], f)))
        print(j["checkpoint"], j["length"])
PY
}
export -f run_one
export work kotovane
files=$(find "$corpus" -mindepth 1 -maxdepth 1 ! -name '*.expect' | sort)
total=$(echo "$files" | wc -l)
echo "damaged-media: $total inputs, $parallel at a time, with $(basename "$kotovane")" >&2
started=$(date +%s)
echo "$files" | tr '\n' '\0' | xargs -0 -P "$parallel" -I{} bash -c 'run_one "$1"' _ {}
took=$(( $(date +%s) - started ))

# ---- the verdicts
python3 - "$corpus" "$work/results" "$total" "$took" <<'PY'
import os, sys, collections
corpus, results, total, took = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
counts = collections.Counter()
bad = []
for name in sorted(os.listdir(corpus)):
    if name.endswith(".expect"):
        continue
    expect = open(os.path.join(corpus, name + ".expect")).read().strip()
    status = int(open(os.path.join(results, name + ".status")).read())
    err = open(os.path.join(results, name + ".err"), errors="replace").read()
    job = open(os.path.join(results, name + ".job")).read().split()
    sanitizer = "Sanitizer" in err or "runtime error:" in err
    if status == 124 or status == 137:
        outcome = "hang"
    elif sanitizer:
        outcome = "sanitizer"
    elif status == 0 and "完了" in err:
        outcome = "complete"
    elif status == 1:
        outcome = "failed"
    else:
        outcome = f"exit {status}"
    counts[outcome] += 1
    last = err.strip().splitlines()[-1] if err.strip() else ""
    ok = outcome in ("complete", "failed")
    if expect == "complete" and outcome != "complete":
        ok = False
    if expect in ("fail", "fail-after-one-window") and outcome == "complete":
        ok = False
    if expect == "fail-after-one-window":
        ok = ok and outcome == "failed" and job[:1] == ["300"]
    if not ok:
        bad.append(f"{name}: expected {expect}, got {outcome} ({last}) job={job}")
    print(f"{outcome:10} {expect:22} {name}: {last}")
print(f"\n{total} inputs in {took} s: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
if bad:
    print("FAULTS:\n  " + "\n  ".join(bad))
    sys.exit(1)
print("no crash, no sanitizer report, no hang, no damaged file reported complete")
PY
