#!/usr/bin/env python3
"""How much non-speech each whisper segmenter sends to the recogniser, and how many
reference words it loses: the energy plan against whisper.cpp's voice-activity
detector, as kotovane-whisper plans them (`kotovane-whisper --plan`).

    segmenters.py KOTOVANE_WHISPER VAD_MODEL

Material, made here: the LibriVox clips of pocketsphinx-testdata and the sentences of
bench/speech/sentences.txt spoken by espeak-ng (voices en-us and en-us+f3), each
utterance with pauses of digital silence around it (2 s for the clips, as the speech
benchmark's padded set, 0.6 s between sentences), then the same under pink noise at
two levels. The speech of each utterance is where its own audio rises above 5 % of its
loudest 10 ms; its words are spread evenly over it, and a word counts as lost when less
than half of it is in the segments. Non-speech is segment audio outside every
utterance's speech. The material is split in halves (clips 0870-0890 and voice en-us;
clips 0920-0930 and voice en-us+f3), reported apart.
"""
import array
import os
import re
import subprocess
import sys
import tempfile
import wave

RATE = 16000
HERE = os.path.dirname(os.path.abspath(__file__))
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"


def read(path):
    with wave.open(path) as w:
        data = array.array("h", w.readframes(w.getnframes()))
    return data


def write(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(array.array("h", samples).tobytes())


def extent(samples):
    frame = RATE // 100
    rms = []
    for i in range(0, len(samples), frame):
        chunk = samples[i:i + frame]
        rms.append((sum(s * s for s in chunk) / max(1, len(chunk))) ** 0.5)
    peak = max(rms) if rms else 0
    loud = [i for i, r in enumerate(rms) if r > 0.05 * peak]
    return (loud[0] * frame, min(len(samples), (loud[-1] + 1) * frame)) if loud else (0, 0)


def utterances(work, half):
    """(samples, words) of each utterance of a half."""
    out = []
    refs = {}
    for line in open(os.path.join(LIBRIVOX, "transcription")):
        m = re.match(r"<s> (.*) </s> \((.*)\)", line.strip())
        if m:
            refs[m.group(2)] = m.group(1).split()
    clips = sorted(refs)
    for name in (clips[:3] if half == 0 else clips[3:]):
        out.append(("clip", read(os.path.join(LIBRIVOX, name + ".wav")), len(refs[name])))
    voice = "en-us" if half == 0 else "en-us+f3"
    for n, sentence in enumerate(open(os.path.join(HERE, "..", "speech", "sentences.txt"))):
        sentence = sentence.strip()
        if not sentence:
            continue
        raw = os.path.join(work, "s.wav")
        fixed = os.path.join(work, "s16.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", "165", "-w", raw, sentence], check=True)
        subprocess.run(["sox", "-D", raw, "-r", str(RATE), "-c", "1", "-b", "16", fixed],
                       check=True)
        out.append(("espeak", read(fixed), len(sentence.split())))
    return out


def layout(pieces):
    """The file's samples and, for each utterance, its speech (first, end) and words."""
    samples = array.array("h")
    truth = []
    for kind, clip, words in pieces:
        pause = 2 * RATE if kind == "clip" else int(0.6 * RATE)
        samples.extend([0] * pause)
        first, end = extent(clip)
        truth.append((len(samples) + first, len(samples) + end, words))
        samples.extend(clip)
    samples.extend([0] * 2 * RATE)
    return samples, truth


def plan(program, wav, vad):
    out = subprocess.run([program, "--plan", wav] + ([vad] if vad else []), check=True,
                         capture_output=True, text=True).stdout
    pieces = []
    for line in out.splitlines():
        for piece in line.split():
            first, count = (int(x) for x in piece.split("+"))
            pieces.append((first, first + count))
    return pieces, len(out.splitlines())


def overlap(a0, a1, pieces):
    return sum(max(0, min(a1, b1) - max(a0, b0)) for b0, b1 in pieces)


def measure(pieces, truth):
    sent = sum(b - a for a, b in pieces)
    speech = sum(overlap(a, b, pieces) for a, b, _ in truth)
    lost = 0
    for first, end, words in truth:
        for i in range(words):
            w0 = first + (end - first) * i // words
            w1 = first + (end - first) * (i + 1) // words
            if overlap(w0, w1, pieces) * 2 < (w1 - w0):
                lost += 1
    return (sent - speech) / RATE, lost, sum(w for _, _, w in truth), sent / RATE


def main():
    program, vad = sys.argv[1], sys.argv[2]
    with open("/proc/loadavg") as f:
        print("load average:", " ".join(f.read().split()[:3]))
    with tempfile.TemporaryDirectory() as work:
        print("| half | noise | segmenter | segments | seconds sent | non-speech sent (s) "
              "| words lost / words |")
        print("|---|---|---|---|---|---|---|")
        for half in (0, 1):
            samples, truth = layout(utterances(work, half))
            clean = os.path.join(work, "clean.wav")
            write(clean, samples)
            seconds = len(samples) / RATE
            for label, level in (("none", None), ("pink 0.02", "0.02"), ("pink 0.05", "0.05")):
                wav = clean
                if level:
                    noise = os.path.join(work, "noise.wav")
                    wav = os.path.join(work, "noisy.wav")
                    subprocess.run(["sox", "-D", "-n", "-r", str(RATE), "-c", "1", "-b", "16",
                                    noise, "synth", str(seconds), "pinknoise", "vol", level],
                                   check=True)
                    subprocess.run(["sox", "-D", "-m", "-v", "1", clean, "-v", "1", noise, wav],
                                   check=True)
                for name, model in (("energy", None), ("vad", vad)):
                    pieces, count = plan(program, wav, model)
                    nonspeech, lost, words, sent = measure(pieces, truth)
                    print(f"| {'tuning' if half == 0 else 'held out'} ({seconds:.0f} s) | {label} "
                          f"| {name} | {count} | {sent:.1f} | {nonspeech:.1f} | {lost} / {words} |")
    with open("/proc/loadavg") as f:
        print("load average:", " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
