#!/usr/bin/env python3
"""Makes the monologue set of the speaker-separation benchmark.

One real reader (the LibriVox clips of Debian's pocketsphinx-testdata) reading for 5, 15
and 40 minutes, recorded in takes of one to four minutes as a LibriVox reader records
chapters on different days: every clip has its own gain (within +-10 dB), every take
its own level (+-3 dB), a mild
equaliser tilt (bass and treble within +-4 dB), and either room noise (pink or brown, 18
to 30 dB below the speech) or reverberation with a little noise. The clips come in a
different order in every recording (random stretches of 40-100 % of a clip, tempo within
+-5 %), separated by 0.3-1.2 s pauses. Half of the recordings have a second voice joining
for about a tenth of the speech time, in the take's room: the cards speaker of
pocketsphinx-testdata or an espeak-ng voice.

The set has two halves of the same make-up, "tune" and "held" (different seeds): tune
anything on the first and report both. Each recording is a 16 kHz mono 16-bit WAV file
with its reference as RTTM (and, in a .clips file, the source clip of every utterance),
named m<minutes>_<one|two>_<half>. Nothing here is used by the
tests.

With --fragments every utterance is instead made of 2-5 pieces of 0.5-1.5 s from random
clips (recordings named f...): the 25 s of the reader's clips recur hundreds of times in a
40-minute recording, and whole recurring clips form clusters of their own.

usage: make_monologues.py OUTDIR [--fragments] [--jobs N]

python3 standard library (audioop mixes in C), espeak-ng and sox.
"""
import array
import multiprocessing
import os
import random
import subprocess
import sys
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import audioop  # noqa: E402  (deprecated, but it mixes in C and ships with Debian 12's Python)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_conversations import REAL_SPEAKERS, WORDS, RATE, read_wav, trim, write_rttm, write_wav  # noqa: E402

# minutes, second voice (None: the reader alone), seed of the tuning half
RECORDINGS = [
    (5, None, 101),
    (15, None, 102),
    (40, None, 103),
    (5, "cards", 104),
    (15, "espeak", 105),
    (40, "cards", 106),
]
HELD_OUT_SEED_OFFSET = 1000


def sox(raw, *effects):
    """Runs 16-bit mono raw samples through sox effects; the result is cut or padded to
    the input's length."""
    fmt = ["-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed"]
    out = subprocess.run(["sox", "-R", "-q", *fmt, "-", *fmt, "-", *effects], input=raw.tobytes(),
                         check=True, capture_output=True).stdout
    samples = array.array("h", out[:2 * len(raw)])
    samples.extend([0] * (len(raw) - len(samples)))
    return samples


def noise(rng, length, colour, rms):
    out = subprocess.run(["sox", "-R", "-q", "-n", "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e",
                          "signed", "-", "synth", f"{length / RATE:.4f}", f"{colour}noise", "vol", "0.3"],
                         check=True, capture_output=True).stdout
    samples = array.array("h", out[:2 * length])
    samples.extend([0] * (length - len(samples)))
    level = audioop.rms(samples.tobytes(), 2) or 1
    return array.array("h", audioop.mul(samples.tobytes(), 2, rms / level))


def reader_clip(cache, rng, speaker, fragments=False):
    """A random stretch of one of the speaker's clips; with fragments, 2-5 pieces of
    0.5-1.5 s from random clips one after another, so that no clip's words recur whole."""
    pieces = []
    for _ in range(rng.randint(2, 5) if fragments else 1):
        path = rng.choice(REAL_SPEAKERS[speaker])
        if path not in cache:
            cache[path] = trim(read_wav(path), 200)
        clip = cache[path]
        if fragments:
            length = min(len(clip), int(RATE * rng.uniform(0.5, 1.5)))
        else:
            length = int(len(clip) * rng.uniform(0.4, 1.0))
        start = rng.randint(0, len(clip) - length)
        pieces.append(clip[start:start + length])
        cache.setdefault("used", []).append(os.path.basename(path))
    piece = array.array("h")
    for p in pieces:
        piece.extend(p)
    gain = f"{rng.uniform(-10, 10):.2f}dB"
    return trim(sox(piece, "tempo", "-s", f"{rng.uniform(0.95, 1.05):.3f}", "vol", gain), 200)


def espeak_utterance(rng):
    text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 16))) + "."
    synth = subprocess.run(["espeak-ng", "-v", "en-gb+m3", "-p", str(40 + rng.randint(-4, 4)), "-s",
                            str(155 + rng.randint(-10, 10)), "--stdout", text], check=True,
                           capture_output=True).stdout
    raw = subprocess.run(["sox", "-D", "-q", "-t", "wav", "-", "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16",
                          "-e", "signed", "-", "vol", "0.5"], input=synth, check=True, capture_output=True).stdout
    return trim(array.array("h", raw), 150)


def take(cache, rng, seconds, second, fragments):
    """One recording session: (samples, turns relative to its start, seconds of each voice)."""
    dry = array.array("h")
    turns = []
    spoken = {"reader": 0.0, "second": 0.0}
    while len(dry) < seconds * RATE:
        dry.extend([0] * int(RATE * rng.uniform(0.3, 1.2)))
        # The second voice speaks about a tenth of the time: it may speak while its
        # share is below that (the cards speaker's clips are shorter than the reader's).
        total = spoken["reader"] + spoken["second"]
        if second and spoken["second"] < 0.1 * total and rng.random() < 0.35:
            u = reader_clip(cache, rng, "cards", fragments) if second == "cards" else espeak_utterance(rng)
            who = "second"
        else:
            u = reader_clip(cache, rng, "librivox", fragments)
            who = "reader"
        source = cache["used"][-1] if who == "reader" or second == "cards" else "espeak"
        turns.append((len(dry) / RATE, (len(dry) + len(u)) / RATE, who, source))
        spoken[who] += len(u) / RATE
        dry.extend(u)
    dry.extend([0] * int(RATE * 0.5))
    effects = ["vol", f"{rng.uniform(-3, 3):.2f}dB", "bass", f"{rng.uniform(-4, 4):.1f}", "treble", f"{rng.uniform(-4, 4):.1f}"]
    room = rng.choice(["noise", "reverb"])
    if room == "reverb":
        effects += ["reverb", str(rng.randint(20, 60)), "50", str(rng.randint(30, 90))]
    wet = sox(dry, *effects)
    speech = audioop.rms(wet.tobytes(), 2)
    snr = rng.uniform(18, 30) if room == "noise" else rng.uniform(28, 35)
    floor = noise(rng, len(wet), rng.choice(["pink", "brown"]), speech / 10 ** (snr / 20))
    return array.array("h", audioop.add(wet.tobytes(), floor.tobytes(), 2)), turns, spoken


def make(work):
    outdir, name, minutes, second, seed, fragments = work
    wav = os.path.join(outdir, name + ".wav")
    if os.path.exists(wav):
        return name, None
    rng = random.Random(seed)
    cache = {}
    mix = array.array("h")
    turns = []
    spoken = {"reader": 0.0, "second": 0.0}
    while len(mix) < minutes * 60 * RATE:
        samples, take_turns, take_spoken = take(cache, rng, rng.uniform(60, 240), second, fragments)
        offset = len(mix) / RATE
        turns += [(offset + s, offset + e, who, source) for s, e, who, source in take_turns]
        for k in spoken:
            spoken[k] += take_spoken[k]
        mix.extend(samples)
        mix.extend([0] * int(RATE * rng.uniform(1.0, 2.0)))
    write_rttm(os.path.join(outdir, name + ".rttm"), name, [t[:3] for t in turns])
    # Which source clip each utterance was cut from, for looking into how clusters form.
    with open(os.path.join(outdir, name + ".clips"), "w") as f:
        for start, end, who, source in turns:
            f.write(f"{start:.3f} {end:.3f} {who} {source}\n")
    write_wav(wav + ".part", mix)
    os.replace(wav + ".part", wav)
    return name, spoken["second"] / (spoken["reader"] + spoken["second"])


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    outdir = sys.argv[1]
    jobs = int(sys.argv[sys.argv.index("--jobs") + 1]) if "--jobs" in sys.argv else 4
    fragments = "--fragments" in sys.argv
    os.makedirs(outdir, exist_ok=True)
    work = []
    for minutes, second, seed in RECORDINGS:
        for half, offset in (("tune", 0), ("held", HELD_OUT_SEED_OFFSET)):
            name = f"{'f' if fragments else 'm'}{minutes}_{'two' if second else 'one'}_{half}"
            work.append((outdir, name, minutes, second, seed + offset, fragments))
    work.sort(key=lambda w: -w[2])
    with multiprocessing.Pool(jobs) as pool:
        for name, share in pool.imap_unordered(make, work):
            if share is not None:
                print(f"{name}: second voice {100 * share:.1f} % of the speech time", file=sys.stderr)


if __name__ == "__main__":
    main()
