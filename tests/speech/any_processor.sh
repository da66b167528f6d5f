#!/usr/bin/env bash
# kotovane-whisper on older and newer x86-64 processors than this one, emulated by
# qemu-user: a Nehalem (SSE4.2, no AVX) and a Haswell (AVX2, FMA). Each plans the same
# recording of speech at known places into the same segments as this machine does, and
# none of them stops on an instruction its processor lacks.
#   any_processor.sh KOTOVANE_WHISPER VOICE_ACTIVITY_MODEL
set -euo pipefail
helper=$1
vad=$2
command -v qemu-x86_64 >/dev/null || { echo "skipped: needs qemu-x86_64 (Debian's qemu-user)" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A LibriVox clip 3 s into 15 s of silence.
clip=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav
sox "$clip" -r 16000 -c 1 -b 16 "$work/speech.wav" pad 3 0
length=$(soxi -D "$work/speech.wav")
sox "$work/speech.wav" "$work/recording.wav" pad 0 "$(python3 -c "print(15 - $length)")"

"$helper" --plan "$work/recording.wav" "$vad" >"$work/here.txt" || fail "the plan on this machine: $?"
# The speech is where it was put: the first piece starts about 3 s in.
python3 - "$work/here.txt" "$length" <<'PY' || fail "the plan misses the speech: $(cat "$work/here.txt")"
import sys
pieces = [tuple(int(v) for v in p.split("+")) for line in open(sys.argv[1]) for p in line.split()]
first, last = pieces[0][0] / 16000, (pieces[-1][0] + pieces[-1][1]) / 16000
assert 2.0 <= first <= 3.6 and float(sys.argv[2]) - 1 <= last <= float(sys.argv[2]) + 1.5, (first, last)
PY
for cpu in Nehalem Haswell; do
  set +e
  qemu-x86_64 -cpu "$cpu" "$helper" --plan "$work/recording.wav" "$vad" >"$work/$cpu.txt" 2>"$work/$cpu.err"
  status=$?
  set -e
  [[ $status == 0 ]] || fail "on a $cpu processor kotovane-whisper exited with $status: $(grep -v 'TCG doesn' "$work/$cpu.err" | head -3)"
  cmp -s "$work/here.txt" "$work/$cpu.txt" ||
    fail "on a $cpu processor the plan differs: $(tr '\n' ' ' <"$work/$cpu.txt") against $(tr '\n' ' ' <"$work/here.txt")"
done
echo "the same plan here, on a Nehalem and on a Haswell: $(tr '\n' ' ' <"$work/here.txt")"
