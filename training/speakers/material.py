#!/usr/bin/python3
"""Recordings of the real readers for training and measuring the speaker representation.

    material.py SPEAKERS OUT split                 writes readers.tsv (the fixed split)
    material.py SPEAKERS OUT train   [--jobs N]    augmented multi-reader recordings (fit readers)
    material.py SPEAKERS OUT calibrate a|b [--jobs N]  conversations of a calibration group
    material.py SPEAKERS OUT eval HALF [--jobs N]  evaluation set of the training or held-out half
    material.py SPEAKERS OUT detect a|b [--jobs N]  a calibration group's conversations in rooms

SPEAKERS is the folder with speakers.tsv and librispeech-train-clean-100/. Every output
is a 16 kHz mono 16-bit WAV with an RTTM reference of the same name, listed in OUT/list.tsv
(wav, rttm, kind). Deterministic: every recording draws from its own seeded generator.
Needs Debian's python3-numpy and python3-scipy, sox and ffmpeg.
"""
import hashlib
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy import signal

RATE = 16000
HERE = os.path.dirname(os.path.abspath(__file__))
SPLIT = os.path.join(HERE, "readers.tsv")


# ---------------------------------------------------------------- readers and the split

def read_table(speakers):
    rows = []
    with open(os.path.join(speakers, "speakers.tsv")) as f:
        next(f)
        for line in f:
            reader, sex = line.split("\t")[:2]
            rows.append((reader, sex))
    files = os.listdir(os.path.join(speakers, "librispeech-train-clean-100"))
    by_reader = {name.split("-")[0]: name for name in files if name.endswith(".flac")}
    return [(r, s, by_reader[r]) for r, s in rows if r in by_reader]


def make_split(speakers):
    """Per sex, readers ordered by a fixed hash of their id: the first half trains (of it,
    one reader in four calibrates the scoring instead, in two groups a and b), the rest
    is held out."""
    out = []
    for sex in ("F", "M"):
        group = [r for r in read_table(speakers) if r[1] == sex]
        group.sort(key=lambda r: hashlib.sha256(("kotovane-readers/" + r[0]).encode()).hexdigest())
        half = (len(group) + 1) // 2
        for i, (reader, _, name) in enumerate(group):
            part = ("fit" if i % 4 != 3 else "calibrate-a" if i % 8 == 3 else "calibrate-b") \
                if i < half else "held"
            out.append((reader, sex, part, name))
    out.sort(key=lambda r: int(r[0]))
    with open(SPLIT, "w") as f:
        f.write("reader\tsex\tpart\tfile\n")
        for row in out:
            f.write("\t".join(row) + "\n")


def load_split():
    with open(SPLIT) as f:
        next(f)
        return [tuple(line.rstrip("\n").split("\t")) for line in f]


def load_audio(speakers, name):
    raw = subprocess.run(["sox", os.path.join(speakers, "librispeech-train-clean-100", name),
                          "-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(RATE),
                          "-c", "1", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32).astype(np.float64)


def frame_energy(x, hop=160):
    n = len(x) // hop
    return 10 * np.log10(np.mean(x[: n * hop].reshape(n, hop) ** 2, axis=1) + 1e-12)


def median_pitch(x):
    """Median F0 (Hz) of the voiced 40 ms frames, by normalised autocorrelation."""
    values = []
    loud = np.percentile(frame_energy(x), 90)
    for start in range(0, len(x) - 640, 320):
        f = x[start:start + 640]
        if 10 * np.log10(np.mean(f ** 2) + 1e-12) < loud - 20:
            continue
        f = f - f.mean()
        ac = np.correlate(f, f, "full")[639:]
        if ac[0] <= 0:
            continue
        ac = ac / ac[0]
        lag = 40 + int(np.argmax(ac[40:229]))
        if ac[lag] > 0.5:
            values.append(RATE / lag)
    return float(np.median(values)) if values else 0.0


def turns_of(x, rng, shortest=1.0, longest=8.0):
    """Cuts an utterance at its pauses into pieces of about shortest-longest seconds:
    (begin, end) sample spans, each trimmed to its speech."""
    e = frame_energy(x)
    quiet = e < np.percentile(e, 95) - 30
    # cut points: the middles of quiet runs of at least 0.1 s
    cuts, t = [0], 0
    while t < len(quiet):
        if quiet[t]:
            u = t
            while u < len(quiet) and quiet[u]:
                u += 1
            if u - t >= 10:
                cuts.append((t + u) // 2)
            t = u
        else:
            t += 1
    cuts.append(len(quiet))
    cuts = sorted(set(cuts))
    pieces, begin = [], 0
    while begin < len(quiet) - 50:
        target = begin + int(rng.uniform(shortest, longest) * 100)
        later = [c for c in cuts if c > begin + shortest * 100]
        end = min(later, key=lambda c: abs(c - target)) if later else len(quiet)
        pieces.append((begin, end))
        begin = end
    spans = []
    for b, end in pieces:
        active = np.nonzero(~quiet[b:end])[0]
        if len(active) < 30:
            continue
        spans.append(((b + active[0]) * 160, (b + active[-1] + 1) * 160))
    return spans


# ---------------------------------------------------------------- augmentation

def shelf(x, hz, gain_db, high):
    """RBJ shelving filter (slope 1)."""
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * hz / RATE
    cw, alpha = np.cos(w), np.sin(w) / 2 * np.sqrt(2)
    s = 1 if high else -1
    b0 = a * ((a + 1) + s * (a - 1) * cw + 2 * np.sqrt(a) * alpha)
    b1 = -2 * s * a * ((a - 1) + s * (a + 1) * cw)
    b2 = a * ((a + 1) + s * (a - 1) * cw - 2 * np.sqrt(a) * alpha)
    a0 = (a + 1) - s * (a - 1) * cw + 2 * np.sqrt(a) * alpha
    a1 = 2 * s * ((a - 1) - s * (a + 1) * cw)
    a2 = (a + 1) - s * (a - 1) * cw - 2 * np.sqrt(a) * alpha
    return signal.lfilter([b0 / a0, b1 / a0, b2 / a0], [1, a1 / a0, a2 / a0], x)


def colour(x, rng, telephone_share=0.0):
    x = shelf(x, 250, rng.uniform(-6, 6), False)
    x = shelf(x, 3000, rng.uniform(-6, 6), True)
    if rng.random() < telephone_share:
        sos = signal.butter(4, [300, 3400], "bandpass", fs=RATE, output="sos")
        x = signal.sosfilt(sos, x)
    return x


def reverb(x, rng):
    rt60 = rng.uniform(0.2, 0.7)
    n = int(rt60 * RATE)
    t = np.arange(n) / RATE
    rir = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    rir[: int(0.002 * RATE)] = 0
    rir[0] = 1.0 / rng.uniform(0.05, 0.3)  # direct path over the reverberant part
    y = signal.fftconvolve(x, rir)[: len(x)]
    return y * np.sqrt(np.mean(x ** 2) / (np.mean(y ** 2) + 1e-20))


def noise_like(n, rng, kind):
    white = rng.standard_normal(n)
    if kind == "white":
        return white
    spectrum = np.fft.rfft(white)
    f = np.maximum(np.fft.rfftfreq(n, 1 / RATE), 20.0)
    if kind == "pink":
        spectrum /= np.sqrt(f)
    elif kind == "brown":
        spectrum /= f
    else:  # room: pink with a hum and a fan's band
        spectrum /= np.sqrt(f)
        spectrum *= 1 + 3 * np.exp(-((f - 120) / 30) ** 2)
    return np.fft.irfft(spectrum, n)


def add_noise(x, rng, snr_db, kind=None, speech=None):
    kind = kind or rng.choice(["white", "pink", "brown", "room"])
    noise = noise_like(len(x), rng, kind)
    ref = x if speech is None else x[speech]
    power = np.mean(ref ** 2) + 1e-20
    noise *= np.sqrt(power / 10 ** (snr_db / 10) / np.mean(noise ** 2))
    return x + noise


def codec(x, rng, tmp):
    kind = rng.choice(["mp3", "aac"])
    rate = int(rng.choice([32, 48, 64]))
    pcm = np.clip(x * 32768, -32768, 32767).astype("<i2").tobytes()
    enc = ["-c:a", "libmp3lame"] if kind == "mp3" else ["-c:a", "aac"]
    fmt = "mp3" if kind == "mp3" else "adts"
    common = ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1"]
    coded = subprocess.run(common + ["-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", "-"] + enc +
                           ["-b:a", f"{rate}k", "-f", fmt, "-"], input=pcm,
                           capture_output=True, check=True).stdout
    back = subprocess.run(common + ["-f", "mp3" if kind == "mp3" else "aac", "-i", "-", "-f", "s16le", "-ar", str(RATE), "-ac", "1",
                                    "-"], input=coded, capture_output=True, check=True).stdout
    y = np.frombuffer(back, dtype="<i2").astype(np.float64) / 32768
    # the coder's delay: align by cross-correlation over the first seconds
    m = min(len(x), len(y), 3 * RATE)
    lag = int(np.argmax(signal.correlate(y[: m + 2000], x[:m], "valid")[:2000]))
    y = y[lag: lag + len(x)]
    return np.pad(y, (0, len(x) - len(y)))


def variant(x, rng, tmp):
    """One recording condition of a whole utterance: what varies across recordings."""
    x = x * 10 ** (rng.uniform(-10, 10) / 20)
    x = colour(x, rng, telephone_share=0.15)
    if rng.random() < 0.35:
        x = reverb(x, rng)
    if rng.random() < 0.6:
        x = add_noise(x, rng, rng.uniform(10, 30))
    if rng.random() < 0.35:
        x = codec(x, rng, tmp)
    return x


# ---------------------------------------------------------------- writing

def write(out, name, x, segments):
    """segments: (start s, end s, speaker) of the reference."""
    peak = np.max(np.abs(x)) + 1e-12
    if peak > 0.95:
        x = x * 0.95 / peak
    pcm = np.clip(np.round(x * 32768), -32768, 32767).astype("<i2")
    import wave
    with wave.open(os.path.join(out, name + ".wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    with open(os.path.join(out, name + ".rttm"), "w") as f:
        for s, e, spk in sorted(segments):
            f.write(f"SPEAKER {name} 1 {s:.3f} {e - s:.3f} <NA> <NA> {spk} <NA> <NA>\n")


def seed_of(*parts):
    return int(hashlib.sha256("/".join(map(str, parts)).encode()).hexdigest()[:12], 16)


def assemble(pieces, rng, level_db=0.0, colour_turns=False, pause=(0.3, 1.5)):
    """pieces: (reader, audio) turns in speaking order. Returns the signal, the reference
    segments and the mask of speech samples."""
    chunks, segments, mask = [np.zeros(int(0.5 * RATE))], [], [np.zeros(int(0.5 * RATE), bool)]
    t = 0.5
    for reader, audio in pieces:
        # The reference: the turn's speech, split at its pauses of 0.3 s and more.
        e = frame_energy(audio)
        quiet = e < np.percentile(e, 95) - 30
        start = None
        for f in range(len(quiet) + 1):
            if f < len(quiet) and not quiet[f]:
                if start is None:
                    start = f
                last = f
            elif start is not None and (f == len(quiet) or f - last > 30):
                segments.append((t + start * 0.01, t + (last + 1) * 0.01, reader))
                start = None
        if level_db:
            audio = audio * 10 ** (rng.uniform(-level_db, level_db) / 20)
        if colour_turns:
            audio = colour(audio, rng)
        chunks.append(audio)
        mask.append(np.ones(len(audio), bool))
        t += len(audio) / RATE
        gap = int(rng.uniform(*pause) * RATE)
        chunks.append(np.zeros(gap))
        mask.append(np.zeros(gap, bool))
        t += gap / RATE
    return np.concatenate(chunks), segments, np.concatenate(mask)


def interleave(turns_by_reader, rng):
    """Turns of several readers in a conversational order: a random next speaker other
    than the current one while any has turns left."""
    queues = {r: list(t) for r, t in turns_by_reader.items()}
    order, current = [], None
    while any(queues.values()):
        choices = [r for r, q in queues.items() if q and r != current] or \
                  [r for r, q in queues.items() if q]
        # the speaker with most left is likelier, so that all end near together
        weights = np.array([len(queues[r]) for r in choices], float)
        current = choices[int(rng.choice(len(choices), p=weights / weights.sum()))]
        order.append((current, queues[current].pop(0)))
    return order


# ---------------------------------------------------------------- the sets

def job_train(args):
    """A training recording: five fit readers, each in its own recording condition,
    their turns in conversational order."""
    speakers, out, index, readers = args
    rng = np.random.default_rng(seed_of("train", index))
    chosen = [readers[i] for i in rng.choice(len(readers), 5, replace=False)]
    turns = {}
    for reader, name in chosen:
        x = variant(load_audio(speakers, name), rng, out)
        turns[reader] = [x[b:e] for b, e in turns_of(x, rng, 1.0, 6.0)]
    x, segments, _ = assemble(interleave(turns, rng), rng, pause=(0.2, 0.8))
    write(out, f"train{index:04d}", x, segments)
    return f"train{index:04d}"


def conversation(speakers, chosen, rng):
    """The chosen readers' turns in conversational order, each at its own level and
    colour: the signal, the reference segments and the mask of speech samples."""
    turns = {}
    for reader, fname in chosen:
        x = load_audio(speakers, fname)
        turns[reader] = [x[b:e] for b, e in turns_of(x, rng)]
    if len(chosen) == 1:
        order = [(chosen[0][0], t) for t in turns[chosen[0][0]]]
    else:
        order = interleave(turns, rng)
    return assemble(order, rng, level_db=10.0, colour_turns=True)


def job_conversation(args):
    """An evaluation or calibration recording. spec: (name, readers, noise_db or None,
    one_voice)."""
    speakers, out, name, chosen, noise_db, seed = args
    rng = np.random.default_rng(seed)
    x, segments, mask = conversation(speakers, chosen, rng)
    if noise_db is not None:
        x = add_noise(x, rng, noise_db, "room", mask)
    write(out, name, x, segments)
    return name


def job_room(args):
    """A calibration conversation recorded in a room, for tuning the speech detection: the
    whole recording in one condition of the augmentation (reverberation, noise of any kind
    at 10-30 dB SNR through the pauses, lossy coding); the reference from the clean turns."""
    speakers, out, name, chosen, _, seed = args
    rng = np.random.default_rng(seed)
    x, segments, mask = conversation(speakers, chosen, rng)
    if rng.random() < 0.5:
        x = reverb(x, rng)
    x = add_noise(x, rng, rng.uniform(10, 30), None, mask)
    if rng.random() < 0.35:
        x = codec(x, rng, out)
    write(out, name, x, segments)
    return name


def close_pairs(speakers, readers, count):
    """Same-sex pairs of the closest median pitch, each reader in one pair at most."""
    pitch = {r: median_pitch(load_audio(speakers, f)) for r, f in readers}
    sex = {r: s for r, s, _, _ in load_split()}
    pairs = []
    for a, _ in readers:
        for b, _ in readers:
            if a < b and sex[a] == sex[b] and pitch[a] > 0 and pitch[b] > 0:
                pairs.append((abs(np.log(pitch[a] / pitch[b])), a, b))
    pairs.sort()
    used, chosen = set(), []
    for _, a, b in pairs:
        if a not in used and b not in used:
            used |= {a, b}
            chosen.append((a, b, pitch[a], pitch[b]))
        if len(chosen) == count:
            break
    return chosen


# Readers with less speech than this speak once or twice in a conversation: too little
# for any speaker to be counted (the engine takes clusters of under about 3 s of speech
# for fragments), so the conversations are made of the others.
MIN_SECONDS = 6.0


def seconds_of(speakers, name):
    out = subprocess.run(["soxi", "-D", os.path.join(speakers, "librispeech-train-clean-100", name)],
                         check=True, capture_output=True, text=True).stdout
    return float(out)


def eval_specs(speakers, half, seed_name, parts):
    rows = [r for r in load_split() if r[2] in parts and seconds_of(speakers, r[3]) >= MIN_SECONDS]
    files = {r[0]: r[3] for r in rows}
    readers = sorted(files.items(), key=lambda r: int(r[0]))
    rng = np.random.default_rng(seed_of(seed_name, half))
    specs = []
    for i in range(10):
        reader = readers[int(rng.integers(len(readers)))]
        specs.append((f"{half}_one{i:02d}", [reader], None))
    pitch_notes = []
    for i, (a, b, pa, pb) in enumerate(close_pairs(speakers, readers, 10)):
        specs.append((f"{half}_close{i:02d}", [(a, files[a]), (b, files[b])], None))
        pitch_notes.append(f"{half}_close{i:02d}\t{a}\t{pa:.1f}\t{b}\t{pb:.1f}")
    for n in range(2, 7):
        for i in range(3):
            picked = [readers[j] for j in rng.choice(len(readers), n, replace=False)]
            specs.append((f"{half}_talk{n}_{i}", picked, None))
    noisy = [(name + "_noisy", chosen, 20.0) for name, chosen, _ in specs if "_one" not in name]
    noisy += [(name + "_noisy", chosen, 20.0) for name, chosen, _ in specs[:3]]
    return specs + noisy, pitch_notes


def main():
    speakers, out, what = sys.argv[1:4]
    jobs = int(sys.argv[sys.argv.index("--jobs") + 1]) if "--jobs" in sys.argv else 4
    if what == "split":
        make_split(speakers)
        return
    os.makedirs(out, exist_ok=True)
    split = load_split()
    work, fn = [], None
    if what == "train":
        fit = [(r, f) for r, _, p, f in split if p == "fit"]
        count = int(sys.argv[sys.argv.index("--count") + 1]) if "--count" in sys.argv else 480
        work = [(speakers, out, i, fit) for i in range(count)]
        fn = job_train
    else:
        if what in ("calibrate", "detect"):
            group = sys.argv[4]
            half, parts, seed_name = "cal" + group, ("calibrate-" + group,), "calibrate"
            what = what + "-" + group
        else:
            half = sys.argv[4]
            parts = ("fit", "calibrate-a", "calibrate-b") if half == "train" else ("held",)
            seed_name = "eval"
        specs, notes = eval_specs(speakers, half, seed_name, parts)
        if what.startswith(("calibrate", "detect")):
            specs = [s for s in specs if "_close" not in s[0]] + \
                    [s for s in specs if "_close" in s[0]][:3]
        if what.startswith("detect"):
            specs = [("room" + name[3:], chosen, None) for name, chosen, noise in specs
                     if noise is None]
            fn = job_room
        with open(os.path.join(out, f"{half}_pitch.tsv"), "w") as f:
            f.write("recording\treader_a\tpitch_a_hz\treader_b\tpitch_b_hz\n")
            f.write("".join(n + "\n" for n in notes))
        work = [(speakers, out, name, chosen, noise, seed_of(seed_name, name))
                for name, chosen, noise in specs]
        fn = fn or job_conversation
    with ProcessPoolExecutor(jobs) as pool:
        names = list(pool.map(fn, work))
    with open(os.path.join(out, "list.tsv"), "a") as f:
        for name in names:
            f.write(f"{os.path.join(out, name)}.wav\t{os.path.join(out, name)}.rttm\t{what}\n")


if __name__ == "__main__":
    main()
