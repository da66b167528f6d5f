#!/usr/bin/env python3
"""Prints the share of a reference's speech time in which two or more speakers talk,
as a percentage: overlap.py REF.rttm"""
import sys


def overlap_share(turns):
    """Share of the speech time of (start, end, ...) turns in which two or more talk."""
    events = sorted([(t[0], 1) for t in turns] + [(t[1], -1) for t in turns])
    active, last, speech, overlap = 0, 0.0, 0.0, 0.0
    for t, d in events:
        if active >= 1:
            speech += t - last
        if active >= 2:
            overlap += t - last
        active += d
        last = t
    return overlap / speech if speech else 0.0


if __name__ == "__main__":
    turns = []
    for line in open(sys.argv[1]):
        f = line.split()
        start, length = float(f[3]), float(f[4])
        turns.append((start, start + length))
    print(f"{100 * overlap_share(turns):.1f}%")
