#!/usr/bin/env python3
"""Prints the share of a reference's speech time in which two or more speakers talk,
as a percentage: overlap.py REF.rttm"""
import sys

events = []
for line in open(sys.argv[1]):
    f = line.split()
    start, length = float(f[3]), float(f[4])
    events += [(start, 1), (start + length, -1)]
events.sort()
active, last, speech, overlap = 0, 0.0, 0.0, 0.0
for t, d in events:
    if active >= 1:
        speech += t - last
    if active >= 2:
        overlap += t - last
    active += d
    last = t
print(f"{100 * overlap / speech:.1f}%" if speech else "0.0%")
