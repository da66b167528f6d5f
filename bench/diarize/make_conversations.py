#!/usr/bin/env python3
"""Makes multi-speaker test conversations with known speaker times.

Each conversation is a 16 kHz mono 16-bit WAV file plus its reference as RTTM. The
speakers are espeak-ng voices (different voices, variants, pitch and speed) and the
real recordings that Debian's pocketsphinx-testdata installs (a LibriVox reader and
the "cards" speaker). Turns are separated by pauses, quick hand-overs or
overlaps of up to one second; a noise floor of its own level covers each recording.

usage: make_conversations.py OUTDIR [--long-hours H]
"""
import array
import os
import random
import subprocess
import sys
import wave

RATE = 16000
TESTDATA = "/usr/share/pocketsphinx/test/data"

ESPEAK_SPEAKERS = {
    "us_m": ("en-us", 40, 165),
    "gb_f3": ("en-gb+f3", 70, 150),
    "en_m7": ("en+m7", 30, 175),
    "us_f4": ("en-us+f4", 60, 155),
    "sc_m3": ("en-gb-scotland+m3", 45, 160),
    "ca_f2": ("en-029+f2", 85, 140),
}
REAL_SPEAKERS = {
    "librivox": sorted(os.path.join(TESTDATA, "librivox", f)
                       for f in os.listdir(os.path.join(TESTDATA, "librivox")) if f.endswith(".wav")),
    "cards": sorted(os.path.join(TESTDATA, "cards", f)
                    for f in os.listdir(os.path.join(TESTDATA, "cards")) if f.endswith(".wav")),
}

SENTENCES = """Good morning, did you manage to read the report I sent yesterday?
Yes, I went through most of it last night after dinner.
What did you think about the section on the budget?
Honestly, the numbers looked a little optimistic to me.
That is fair, we can revise the estimates before Friday.
I would also like to add a paragraph about the new hires.
Sure, send me a draft and I will merge it into the document.
Perfect, I will do that this afternoon.
Right.
Okay, sounds good.
Could you remind me when the meeting with the supplier is?
It is on Thursday at ten, in the small room upstairs.
I think we should bring the samples from the last delivery.
The weather has been terrible all week, has it not?
We lost two days of work because the trucks could not get through.
No, no, that is not what I meant at all.
Let me think about it and get back to you tomorrow.
Do you have the figures for the third quarter yet?
They are almost ready, I am waiting for one more spreadsheet.
Thanks, that helps a lot.
Where did you park the car this morning?
Behind the library, next to the old bakery.
I cannot believe it is already December.
The children are excited about the holidays.
Have you ever been to the mountains in winter?
Only once, and I spent the whole time by the fire.
Exactly, that is the point I was trying to make.
We need a clearer plan for the next six months.
Mm hmm.
Maybe we could ask the team for their opinion first.
I agree, but we must decide by the end of the month.
The train was late again, so I missed the first half.
Tell me more about the new project in the north.
It is a small bridge over the river, nothing fancy.
The engineers say it will take about a year to finish.
Really? I thought it would be much quicker than that.
Well, the ground there is softer than expected.
""".strip().splitlines()


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return array.array("h", w.readframes(w.getnframes()))


def espeak(cache, voice, pitch, speed, text):
    key = (voice, pitch, speed, text)
    if key not in cache:
        synth = subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed),
                                "--stdout", text], check=True, capture_output=True).stdout
        raw = subprocess.run(["sox", "-D", "-q", "-t", "wav", "-", "-t", "raw", "-r", str(RATE), "-c", "1",
                              "-b", "16", "-e", "signed", "-"], input=synth, check=True,
                             capture_output=True).stdout
        cache[key] = trim(array.array("h", raw))
    return cache[key]


def trim(samples, level=300):
    """Drops leading and trailing silence so that the reference is tight."""
    n = len(samples)
    b = 0
    while b < n and abs(samples[b]) <= level:
        b += 1
    e = n
    while e > b and abs(samples[e - 1]) <= level:
        e -= 1
    return samples[b:e]


WORDS = sorted({w.strip(",.?!").lower() for line in SENTENCES for w in line.split()})


def utterance(cache, rng, speaker):
    """A fresh utterance: no two share the same samples, as in a real conversation."""
    if speaker in ESPEAK_SPEAKERS:
        voice, pitch, speed = ESPEAK_SPEAKERS[speaker]
        r = rng.random()
        if r < 0.15:
            text = rng.choice(["Right.", "Okay.", "Yes, exactly.", "Mm hmm.", "No.", "Sure."])
        else:
            text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 18))) + "."
        # Small changes of pitch and speed from one utterance to the next.
        return espeak({}, voice, pitch + rng.randint(-5, 5), speed + rng.randint(-10, 10), text)
    path = rng.choice(REAL_SPEAKERS[speaker])
    if path not in cache:
        cache[path] = trim(read_wav(path), 200)
    clip = cache[path]
    # A random stretch of the clip, slightly faster or slower.
    length = int(len(clip) * rng.uniform(0.4, 1.0))
    start = rng.randint(0, len(clip) - length)
    raw = subprocess.run(["sox", "-R", "-q", "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed", "-",
                          "-t", "raw", "-", "tempo", "-s", f"{rng.uniform(0.92, 1.08):.3f}"],
                         input=clip[start:start + length].tobytes(), check=True, capture_output=True).stdout
    return trim(array.array("h", raw), 200)


def conversation(cache, rng, speakers, minutes, noise_level):
    total = int(minutes * 60 * RATE)
    mix = array.array("f", bytes(4 * (total + RATE * 30)))
    turns = []
    pos = RATE // 2
    current = None
    while True:
        choices = [s for s in speakers if s != current]
        current = rng.choice(choices)
        u = utterance(cache, rng, current)
        if pos + len(u) > total:
            break
        gain = rng.uniform(0.6, 1.0)
        for i, v in enumerate(u):
            mix[pos + i] += v * gain
        turns.append((pos / RATE, (pos + len(u)) / RATE, current))
        pos += len(u)
        r = rng.random()
        if r < 0.55:
            gap = rng.uniform(0.3, 1.5)    # pause
        elif r < 0.85:
            gap = rng.uniform(0.05, 0.25)  # quick hand-over
        else:
            gap = -rng.uniform(0.1, 1.0)   # overlap: the next one starts early
        pos = max(pos + int(gap * RATE), turns[-1][0] * RATE + RATE // 2)
        pos = int(pos)
    length = int(min(total, pos + RATE))
    noise = random.Random(rng.random())
    out = array.array("h", bytes(2 * length))
    for i in range(length):
        v = mix[i] + noise.gauss(0.0, noise_level)
        out[i] = max(-32768, min(32767, int(v)))
    return out, turns


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def write_rttm(path, name, turns):
    with open(path, "w") as f:
        for start, end, who in turns:
            f.write(f"SPEAKER {name} 1 {start:.3f} {end - start:.3f} <NA> <NA> {who} <NA> <NA>\n")


# name, speakers, minutes, seed, noise standard deviation (full scale 32768; speech
# peaks near 10000, so 400 is a signal-to-noise ratio of roughly 20 dB)
CONVERSATIONS = [
    ("two_voices", ["us_m", "gb_f3"], 2, 1, 20),
    ("three_mixed", ["en_m7", "us_f4", "librivox"], 5, 2, 150),
    ("four_voices", ["us_m", "gb_f3", "en_m7", "ca_f2"], 10, 3, 60),
    ("two_real", ["librivox", "sc_m3"], 3, 4, 400),
    ("three_long", ["sc_m3", "ca_f2", "cards"], 30, 5, 100),
]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    outdir = sys.argv[1]
    long_hours = float(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--long-hours" else 0
    os.makedirs(outdir, exist_ok=True)
    cache = {}
    for name, speakers, minutes, seed, noise_level in CONVERSATIONS:
        wav = os.path.join(outdir, name + ".wav")
        if not os.path.exists(wav):
            samples, turns = conversation(cache, random.Random(seed), speakers, minutes, noise_level)
            write_wav(wav, samples)
            write_rttm(os.path.join(outdir, name + ".rttm"), name, turns)
        print(name, len(speakers), minutes, file=sys.stderr)
    if long_hours > 0:
        # A long recording for the speed and memory figures: the longest conversation
        # repeated; its reference is not scored.
        path = os.path.join(outdir, "long.wav")
        if not os.path.exists(path):
            base = read_wav(os.path.join(outdir, "three_long.wav"))
            reps = int(long_hours * 3600 * RATE // len(base)) + 1
            with wave.open(path, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(RATE)
                need = int(long_hours * 3600 * RATE)
                for _ in range(reps):
                    chunk = base[:need]
                    w.writeframes(chunk.tobytes())
                    need -= len(chunk)
                    if need <= 0:
                        break


if __name__ == "__main__":
    main()
