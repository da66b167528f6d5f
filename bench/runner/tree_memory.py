#!/usr/bin/env python3
"""Follows a process and all its descendants until it exits, and prints the peak of
their summed proportional set size (PSS) in MB.

A page shared by several processes (the recogniser's decoders share the model's
memory) counts once in the sum, split between them, so this is the memory the whole
tree really takes; the maximum resident set size of any one process is not.

Usage: tree_memory.py PID [INTERVAL_SECONDS]   (default 0.1)
"""
import os
import sys
import time


def children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        fields = text[text.rfind(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree(root):
    children = children_map()
    found, pending = [], [root]
    while pending:
        pid = pending.pop()
        found.append(pid)
        pending.extend(children.get(pid, []))
    return found


def main():
    root = int(sys.argv[1])
    interval = float(sys.argv[2]) if len(sys.argv) > 2 else 0.1
    peak = 0
    while os.path.exists(f"/proc/{root}/stat"):
        with open(f"/proc/{root}/stat") as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                break
        peak = max(peak, sum(pss_kb(pid) for pid in tree(root)))
        time.sleep(interval)
    print(round(peak / 1024))


main()
