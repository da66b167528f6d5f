#!/usr/bin/env python3
"""Word error rate of a transcript against the benchmark recording's reference.

    wer.py REFERENCE HYPOTHESIS
REFERENCE is what make_recording.sh writes ("START END words" per part); HYPOTHESIS is
plain text, or a Kotovane job file (.json), whose words are read. Prints
"WER% errors/reference-words". Words are compared lower case, letters, digits and
apostrophes only, as bench/speech does.
"""
import json
import re
import sys


def words(text):
    return re.sub(r"[^a-z0-9' ]", " ", text.lower()).split()


def errors(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            cur = min(row[j] + 1, row[j - 1] + 1, prev + (r != h))
            prev, row[j] = row[j], cur
    return row[len(hyp)]


def main():
    ref = []
    for line in open(sys.argv[1]):
        ref += words((line.split(" ", 2) + [""])[2])
    if sys.argv[2].endswith(".json"):
        hyp = words(" ".join(w["text"] for w in json.load(open(sys.argv[2]))["words"]))
    else:
        hyp = words(open(sys.argv[2]).read())
    e = errors(ref, hyp)
    print(f"{100 * e / len(ref):.1f}% {e}/{len(ref)}")


if __name__ == "__main__":
    main()
