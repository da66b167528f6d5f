#!/usr/bin/env python3
"""Turns the engine's JSON result into RTTM: score.py NAME < result.json > hyp.rttm"""
import json
import sys

name = sys.argv[1]
for t in json.load(sys.stdin):
    if t["end"] > t["start"]:
        print(f"SPEAKER {name} 1 {t['start']:.3f} {t['end'] - t['start']:.3f} <NA> <NA> "
              f"spk{t['speaker']} <NA> <NA>")
