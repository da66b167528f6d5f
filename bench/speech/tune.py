#!/usr/bin/env python3
"""Speed settings of the built-in recogniser against word error, on two halves.

Every variant (extra decoder options on top of ours) decodes the same material on one
core: the LibriVox clips of pocketsphinx-testdata, the two espeak-ng files of run.sh
and the benchmarks' long recording (bench/runner/make_recording.sh, with its reference).
Each corpus is split in two: the tuning half (clips 0870, 0890, 0920; the en-us voice;
the long recording's first half) and the held-out half (clips 0880, 0930; the en-us+f3
voice; the second half). Word error is counted here (Levenshtein over words, the same
normalisation as run.sh) per half; CPU is the user+system seconds of the process tree
per second of audio. pocketsphinx_continuous runs once as the reference.

    bench/speech/tune.py BUILD_DIR WORK [VARIANT ...]
VARIANT is a quoted list of options, "" for our settings as they are; WORK holds the
corpora (made by run.sh with WORK=..., and the long recording, made here when missing).
CORES=3,4,5 runs the variants side by side, one per core.
"""
import concurrent.futures
import os
import re
import queue
import subprocess
import sys
import tempfile
import wave

MODEL = "/usr/share/pocketsphinx/model/en-us"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TUNING_CLIPS = ("0870", "0890", "0920")


def normalise(text):
    text = re.sub(r"[^a-z0-9' ]", " ", text.lower())
    return text.split()


def errors(ref, hyp):
    """Word-level edit distance."""
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            cur = min(row[j] + 1, row[j - 1] + 1, prev + (r != h))
            prev, row[j] = row[j], cur
    return row[len(hyp)]


def seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def run(command, core):
    """Words with their start times (None when the program gives none), CPU seconds."""
    with tempfile.TemporaryFile("w+") as out:
        child = subprocess.Popen(["taskset", "-c", str(core)] + command, stdout=out,
                                 stderr=subprocess.DEVNULL)
        # The rusage of this child alone, with its own waited-for children (the decoders).
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = status
        if status != 0:
            raise RuntimeError(f"{command[0]} failed ({status})")
        out.seek(0)
        return out.read(), usage.ru_utime + usage.ru_stime


def ours(build, options, core):
    program = os.path.join(build, "bench/speech/kotovane_speech_transcribe")

    def decode(wav):
        out, cpu = run([program, "--times", wav] + options, core)
        words = []
        for line in out.splitlines():
            start, _end, word = line.split(" ", 2)
            words.append((float(start), word))
        return words, cpu

    return decode


def command(core):
    def decode(wav):
        out, cpu = run(["pocketsphinx_continuous", "-infile", wav, "-hmm", MODEL + "/en-us",
                        "-lm", MODEL + "/en-us.lm.bin", "-dict",
                        MODEL + "/cmudict-en-us.dict", "-logfn", "/dev/null", "-time", "yes"],
                       core)
        words = []
        for line in out.splitlines():
            fields = line.split()
            # "word start end probability"; utterance lines without times are skipped
            if len(fields) == 4 and re.fullmatch(r"[0-9.]+", fields[1]):
                word = re.sub(r"\(\d+\)$", "", fields[0])
                if word[0] not in "<[+":
                    words.append((float(fields[1]), word))
        return words, cpu

    return decode


def material(work):
    """[(corpus, wav, [(half, reference words, (from, to) in seconds)])]"""
    items = []
    for name in sorted(os.listdir(os.path.join(work, "librivox"))):
        if not name.endswith(".wav"):
            continue
        clip = name[-8:-4]
        ref = refs(os.path.join(work, "librivox", "ref.trn"))[name[:-4]]
        half = "tune" if clip in TUNING_CLIPS else "held"
        items.append(("librivox", os.path.join(work, "librivox", name), [(half, ref, None)]))
    espeak = refs(os.path.join(work, "espeak", "ref.trn"))
    for voice, half in (("espeak-en-us", "tune"), ("espeak-en-us-f3", "held")):
        items.append(("espeak", os.path.join(work, "espeak", voice + ".wav"),
                      [(half, espeak[voice], None)]))
    long_wav = os.path.join(work, "long.wav")
    parts = []
    for line in open(os.path.join(work, "long.ref")):
        start, end, text = (line.rstrip("\n").split(" ", 2) + [""])[:3]
        parts.append((float(start), float(end), normalise(text)))
    middle = seconds(long_wav) / 2
    cut = min((p[0] for p in parts if p[0] >= middle), default=middle)
    halves = []
    for half, (lo, hi) in (("tune", (0, cut)), ("held", (cut, 1e9))):
        words = [w for p in parts if lo <= p[0] < hi for w in p[2]]
        halves.append((half, words, (lo, hi)))
    items.append(("long", long_wav, halves))
    return items


def refs(trn):
    out = {}
    for line in open(trn):
        text, ident = line.rstrip().rsplit("(", 1)
        out[ident.rstrip(")")] = normalise(text)
    return out


def evaluate(decode, items):
    """{(corpus, half): [errors, reference words]}, CPU seconds, audio seconds"""
    scores, cpu, audio = {}, 0.0, 0.0
    for corpus, wav, halves in items:
        words, spent = decode(wav)
        cpu += spent
        audio += seconds(wav)
        for half, ref, span in halves:
            hyp = [normalise(w)[0] for t, w in words
                   if normalise(w) and (span is None or span[0] <= t < span[1])]
            score = scores.setdefault((corpus, half), [0, 0])
            score[0] += errors(ref, hyp)
            score[1] += len(ref)
    return scores, cpu, audio


def report(name, result, reference=None):
    scores, cpu, audio = result
    cells = []
    for corpus in ("librivox", "espeak", "long"):
        for half in ("tune", "held"):
            e, n = scores[(corpus, half)]
            wer = e / n
            cell = f"{100 * wer:5.1f}"
            if reference:
                re_, rn = reference[0][(corpus, half)]
                cell += f" ({wer / (re_ / rn):4.2f})"
            cells.append(cell)
    print(f"{name:44s} " + "  ".join(cells) + f"   cpu/s {cpu / audio:.3f}", flush=True)


def main():
    build, work = sys.argv[1], sys.argv[2]
    variants = sys.argv[3:] or [""]
    if not os.path.exists(os.path.join(work, "long.wav")):
        subprocess.run([os.path.join(ROOT, "bench/runner/make_recording.sh"),
                        os.path.join(work, "long.mp3"), os.environ.get("MINUTES", "10"),
                        os.path.join(work, "long.ref")], check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i",
                        os.path.join(work, "long.mp3"), "-ac", "1", "-ar", "16000", "-c:a",
                        "pcm_s16le", os.path.join(work, "long.wav")], check=True)
    items = material(work)
    cores = [int(c) for c in os.environ.get("CORES", "0").split(",")]
    print(f"{'':44s} " + "  ".join(f"{c[:5]}:{h:4s}" + " " * 6
                                    for c in ("librivox", "espeak", "long")
                                    for h in ("tune", "held")))
    free = queue.Queue()
    for core in cores:
        free.put(core)

    def measure(decoder):  # on a core of its own
        core = free.get()
        try:
            return evaluate(decoder(core), items)
        finally:
            free.put(core)

    with concurrent.futures.ThreadPoolExecutor(len(cores)) as pool:
        first = pool.submit(measure, command)
        jobs = [(v, pool.submit(measure, lambda core, v=v: ours(build, v.split(), core)))
                for v in variants]
        reference = first.result()
        report("pocketsphinx_continuous", reference)
        for v, job in jobs:
            report(v or "ours as they are", job.result(), reference)


if __name__ == "__main__":
    main()
