#!/usr/bin/env python3
"""Makes the harder development set of the speaker-separation benchmark.

Conversations of 2 to 8 speakers and 30 seconds to 2 hours, with overlapping speech
(about a tenth of the speech time), short back-channel turns (under a second, often
spoken over the other speaker), background noise at 10-20 dB signal-to-noise ratio,
similar voices (one espeak-ng base voice at different pitch and speed), unequal talk
time (one speaker at about 10 %), single-speaker recordings, and the real speakers of
Debian's pocketsphinx-testdata. Each recording is a 16 kHz mono 16-bit WAV file with
its reference as RTTM. Nothing here is used by the tests.

With --pairs it writes instead the three long recordings of two clearly different
voices (an American male and a British female espeak-ng voice, 6, 15 and 88 minutes,
clean, long turns), scored the same way.

usage: make_harder_set.py OUTDIR [--pairs] [--jobs N]

python3 standard library (audioop mixes in C), espeak-ng and sox.
"""
import array
import math
import os
import random
import subprocess
import sys
import warnings
import wave

warnings.filterwarnings("ignore", category=DeprecationWarning)
import audioop  # noqa: E402  (deprecated, but it mixes in C and ships with Debian 12's Python)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_conversations import (ESPEAK_SPEAKERS, REAL_SPEAKERS, WORDS, RATE, read_wav, trim,  # noqa: E402
                                write_rttm, write_wav)
from overlap import overlap_share  # noqa: E402

# espeak-ng speakers: voice, pitch, speed; those of the evaluation set and more.
VOICES = {
    **ESPEAK_SPEAKERS,
    "rp_m1": ("en-gb-x-rp+m1", 50, 170),
    "ny_f1": ("en-us-nyc+f1", 65, 160),
    "wm_m4": ("en-gb-x-gbcwmd+m4", 35, 150),
    "lc_f5": ("en-gb-x-gbclan+f5", 75, 165),
    # Similar voices: one base voice at different pitch and speed.
    "us_a": ("en-us", 30, 150),
    "us_b": ("en-us", 50, 180),
    "gb_a": ("en-gb+m3", 35, 160),
    "gb_b": ("en-gb+m3", 55, 140),
}
BACK_CHANNELS = ["Right.", "Okay.", "Yes.", "Mm hmm.", "No.", "Sure.", "I see.", "Really?", "Yeah."]

# name, speakers, minutes, seed, SNR in dB, talk-time weights (None: equal), noise colour
HARDER_SET = [
    ("h2_short", ["us_m", "gb_f3"], 0.5, 11, 15, None, "pink"),
    ("h2_similar", ["us_a", "us_b"], 5, 12, 15, None, "pink"),
    ("h2_unequal", ["sc_m3", "us_f4"], 10, 13, 12, [0.9, 0.1], "brown"),
    ("h2_real", ["librivox", "cards"], 3, 14, 18, None, "pink"),
    ("h3_real", ["librivox", "rp_m1", "cards"], 6, 15, 14, None, "white"),
    ("h3_unequal", ["en_m7", "ny_f1", "wm_m4"], 8, 16, 16, [0.45, 0.45, 0.1], "pink"),
    ("h4_similar", ["gb_a", "gb_b", "us_f4", "ca_f2"], 12, 17, 13, None, "pink"),
    ("h5_mixed", ["us_a", "us_b", "gb_f3", "librivox", "sc_m3"], 15, 18, 17, None, "brown"),
    ("h6_meeting", ["us_m", "gb_f3", "en_m7", "ca_f2", "rp_m1", "lc_f5"], 25, 19, 11, None, "pink"),
    ("h7_meeting", ["us_m", "us_f4", "sc_m3", "ny_f1", "wm_m4", "lc_f5", "cards"], 35, 20, 15,
     None, "white"),
    ("h8_meeting", ["us_m", "gb_f3", "en_m7", "us_f4", "sc_m3", "ca_f2", "rp_m1", "ny_f1"], 45, 21,
     19, None, "pink"),
    ("h3_two_hours", ["gb_a", "us_f4", "librivox"], 120, 22, 14, None, "pink"),
    ("h1_alone", ["ny_f1"], 4, 23, 12, None, "pink"),
    ("h1_alone_long", ["rp_m1"], 20, 24, 16, None, "brown"),
    ("h1_real", ["librivox"], 1, 25, 18, None, "pink"),
]

# The three long two-voice recordings: default pitch and speed, no added noise.
PAIRS = [
    ("pair_6min", 6, 31),
    ("pair_15min", 15, 32),
    ("pair_88min", 88, 33),
]
PAIR_VOICES = {"american_m": ("en-us", 50, 175), "british_f": ("en-gb+f3", 50, 175)}


def espeak(voice, pitch, speed, text, gain):
    synth = subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed), "--stdout", text],
                           check=True, capture_output=True).stdout
    raw = subprocess.run(["sox", "-D", "-q", "-t", "wav", "-", "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16",
                          "-e", "signed", "-", "vol", f"{gain:.3f}"], input=synth, check=True,
                         capture_output=True).stdout
    return trim(array.array("h", raw), int(300 * gain))


def real_clip(cache, rng, speaker, gain):
    """A random stretch of one of the speaker's clips, slightly faster or slower."""
    path = rng.choice(REAL_SPEAKERS[speaker])
    if path not in cache:
        cache[path] = trim(read_wav(path), 200)
    clip = cache[path]
    length = int(len(clip) * rng.uniform(0.4, 1.0))
    start = rng.randint(0, len(clip) - length)
    raw = subprocess.run(["sox", "-R", "-q", "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed", "-",
                          "-t", "raw", "-", "tempo", "-s", f"{rng.uniform(0.92, 1.08):.3f}", "vol", f"{gain:.3f}"],
                         input=clip[start:start + length].tobytes(), check=True, capture_output=True).stdout
    return trim(array.array("h", raw), int(200 * gain))


def utterance(cache, rng, speaker, back_channel=False, words=(4, 18)):
    gain = rng.uniform(0.5, 1.0)
    if speaker in VOICES:
        voice, pitch, speed = VOICES[speaker]
        text = (rng.choice(BACK_CHANNELS) if back_channel
                else " ".join(rng.choice(WORDS) for _ in range(rng.randint(*words))) + ".")
        return espeak(voice, pitch + rng.randint(-4, 4), speed + rng.randint(-10, 10), text, gain)
    if speaker in PAIR_VOICES:
        voice, pitch, speed = PAIR_VOICES[speaker]
        text = " ".join(" ".join(rng.choice(WORDS) for _ in range(rng.randint(*words))) + "."
                        for _ in range(rng.randint(1, 4)))
        return espeak(voice, pitch, speed, text, 0.8)
    clip = real_clip(cache, rng, speaker, gain)
    if back_channel:
        clip = clip[:int(RATE * rng.uniform(0.4, 0.9))]
    return clip


def place(mix, pos, samples):
    """Adds samples into the 16-bit mix at pos, saturating."""
    b = 2 * pos
    e = b + 2 * len(samples)
    mix[b:e] = audioop.add(bytes(mix[b:e]), samples.tobytes(), 2)


def conversation(rng, speakers, minutes, weights):
    """Turns of the speakers, with pauses, quick hand-overs, overlaps and back-channels.
    Returns (mix, turns, speech power)."""
    total = int(minutes * 60 * RATE)
    mix = bytearray(2 * (total + RATE * 40))
    cache = {}
    turns = []
    power = 0.0
    pos = RATE // 2
    current = None
    weights = weights or [1.0] * len(speakers)

    def add(at, who, u):
        nonlocal power
        place(mix, at, u)
        turns.append((at / RATE, (at + len(u)) / RATE, who))
        power += audioop.rms(u.tobytes(), 2) ** 2 * len(u)

    while True:
        if len(speakers) > 1:
            choices = [s for s in speakers if s != current]
            current = rng.choices(choices, [weights[speakers.index(s)] for s in choices])[0]
        else:
            current = speakers[0]
        u = utterance(cache, rng, current)
        if pos + len(u) > total:
            break
        add(pos, current, u)
        start, end = pos, pos + len(u)
        # A back-channel of another speaker over a longer turn.
        if len(speakers) > 1 and len(u) > 3 * RATE and rng.random() < 0.3:
            other = rng.choice([s for s in speakers if s != current])
            b = utterance(cache, rng, other, back_channel=True)
            at = rng.randint(start + RATE, end - RATE - len(b)) if end - start > 2 * RATE + len(b) else None
            if at is not None:
                add(at, other, b)
        # A short turn of its own: a back-channel between two turns.
        if len(speakers) > 1 and rng.random() < 0.12:
            other = rng.choice([s for s in speakers if s != current])
            at = end + int(rng.uniform(0.1, 0.5) * RATE)
            b = utterance(cache, rng, other, back_channel=True)
            if at + len(b) < total:
                add(at, other, b)
                end = at + len(b)
                current = other
        r = rng.random()
        if len(speakers) == 1:
            gap = rng.uniform(0.3, 1.2)
        elif r < 0.45:
            gap = rng.uniform(0.3, 1.5)    # pause
        elif r < 0.7:
            gap = rng.uniform(0.05, 0.25)  # quick hand-over
        else:
            gap = -rng.uniform(0.3, 1.6)   # overlap: the next one starts early
        pos = max(end + int(gap * RATE), start + RATE // 2)
    length = min(total, pos + RATE)
    del mix[2 * length:]
    return mix, turns, power


def add_noise(mix, seed, snr_db, speech_power, speech_samples, colour):
    """Noise of the given colour at snr_db below the mean power of the speech."""
    target_rms = math.sqrt(speech_power / max(speech_samples, 1) / 10 ** (snr_db / 10))
    seconds = len(mix) / 2 / RATE
    proc = subprocess.Popen(["sox", "-R", "-q", "-n", "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed",
                             "-", "synth", f"{seconds:.3f}", f"{colour}noise", "vol", "0.25"],
                            stdout=subprocess.PIPE, env={**os.environ, "SOX_OPTS": ""})
    # sox synth seeds from the clock unless -R; vary the stream per recording by skipping.
    proc.stdout.read(2 * (seed % 997))
    chunk = 2 * RATE * 30
    offset = 0
    scale = None
    while offset < len(mix):
        noise = proc.stdout.read(min(chunk, len(mix) - offset))
        if not noise:
            break
        if scale is None:
            scale = target_rms / max(audioop.rms(noise, 2), 1)
        n = len(noise)
        mix[offset:offset + n] = audioop.add(bytes(mix[offset:offset + n]), audioop.mul(noise, 2, scale), 2)
        offset += n
    proc.stdout.close()
    proc.wait()


def speech_samples(turns):
    return sum(int((e - s) * RATE) for s, e, _ in turns)


def make_one(args):
    outdir, name, speakers, minutes, seed, snr, weights, colour = args
    wav = os.path.join(outdir, name + ".wav")
    if os.path.exists(wav):
        return name, None
    rng = random.Random(seed)
    mix, turns, power = conversation(rng, speakers, minutes, weights)
    if snr is not None:
        add_noise(mix, seed, snr, power, speech_samples(turns), colour)
    tmp = wav + ".part"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(mix))
    write_rttm(os.path.join(outdir, name + ".rttm"), name, turns)
    os.replace(tmp, wav)
    return name, overlap_share(turns)


def make_pair(args):
    outdir, name, minutes, seed = args
    wav = os.path.join(outdir, name + ".wav")
    if os.path.exists(wav):
        return name, None
    rng = random.Random(seed)
    total = int(minutes * 60 * RATE)
    mix = bytearray(2 * (total + RATE * 60))
    turns = []
    pos = RATE // 2
    who = 0
    names = list(PAIR_VOICES)
    while pos < total:
        speaker = names[who]
        u = utterance({}, rng, speaker, words=(6, 16))
        if pos + len(u) > total:
            break
        place(mix, pos, u)
        turns.append((pos / RATE, (pos + len(u)) / RATE, speaker))
        pos += len(u) + int(rng.uniform(0.3, 1.2) * RATE)
        who = 1 - who
    del mix[2 * min(total, pos + RATE):]
    write_wav(wav + ".part", array.array("h", bytes(mix)))
    write_rttm(os.path.join(outdir, name + ".rttm"), name, turns)
    os.replace(wav + ".part", wav)
    return name, 0.0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    outdir = sys.argv[1]
    pairs = "--pairs" in sys.argv
    jobs = int(sys.argv[sys.argv.index("--jobs") + 1]) if "--jobs" in sys.argv else 4
    os.makedirs(outdir, exist_ok=True)
    if pairs:
        work, fn = [(outdir, n, m, s) for n, m, s in PAIRS], make_pair
    else:
        # Longest first, so that the pool ends together.
        work = [(outdir, *c) for c in sorted(HARDER_SET, key=lambda c: -c[2])]
        fn = make_one
    import multiprocessing
    with multiprocessing.Pool(jobs) as pool:
        for name, share in pool.imap_unordered(fn, work):
            if share is not None:
                print(f"{name}: overlap {100 * share:.1f} % of the speech time", file=sys.stderr)


if __name__ == "__main__":
    main()
