#!/usr/bin/env python3
"""One run of `kotovane transcribe` whose job file is sampled while it runs.

Usage: pace.py KOTOVANE RECORDING JOBS_DIR CORES LANGUAGE [KOTOVANE_OPTION...]

Runs KOTOVANE transcribe on RECORDING on the first CORES cores (taskset; "all" for every
core) with a fresh JOBS_DIR, reads the job file every 0.1 s and prints one line of
key=value pairs: the wall time, the saved share of the recording (checkpoint / length)
at a half and at four fifths of the run's time, the largest lag of the saved share
behind the elapsed share, a digest of the finished words (their text and times, so
that runs of different builds can be compared), and the load average at the start and
at the end. With PACE_TRACE=FILE it also writes every sample ("seconds saved-share").
"""
import glob
import hashlib
import json
import os
import subprocess
import sys
import time


def job_file(jobs):
    files = [f for f in glob.glob(os.path.join(jobs, "*.json"))
             if not os.path.basename(f).startswith(".")]
    return files[0] if len(files) == 1 else None


def saved_share(path):
    try:
        with open(path, encoding="utf-8") as f:
            job = json.load(f)
    except (OSError, ValueError):
        return None  # between the writes of an atomic save it may be gone for a moment
    length = job.get("length") or 0
    return min(1.0, job["checkpoint"] / length) if length > 0 else None


def share_at(samples, moment):
    """The saved share the job file held at that moment (the last sample before it)."""
    share = 0.0
    for at, value in samples:
        if at > moment:
            break
        share = value
    return share


def main():
    kotovane, recording, jobs, cores, language = sys.argv[1:6]
    options = sys.argv[6:]
    os.makedirs(jobs, exist_ok=True)
    taskset = [] if cores == "all" else ["taskset", "-c", f"0-{int(cores) - 1}"]
    command = taskset + [kotovane, "transcribe", "--language", language, "--jobs-dir", jobs,
                         *options, recording]
    load_before = open("/proc/loadavg").read().split()[0]
    began = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    samples = [(0.0, 0.0)]
    while process.poll() is None:
        path = job_file(jobs)
        if path:
            share = saved_share(path)
            if share is not None:
                samples.append((time.monotonic() - began, share))
        time.sleep(0.1)
    wall = time.monotonic() - began
    errors = process.stderr.read().decode("utf-8", "replace")
    if process.returncode != 0:
        sys.exit(f"kotovane failed ({process.returncode}): {errors[-2000:]}")
    path = job_file(jobs)
    with open(path, encoding="utf-8") as f:
        job = json.load(f)
    samples.append((wall, 1.0))
    words = json.dumps([[w["start"], w["end"], w["text"]] for w in job["words"]])
    lag = max(at / wall - share for at, share in samples)
    if os.environ.get("PACE_TRACE"):
        with open(os.environ["PACE_TRACE"], "w") as f:
            for at, share in samples:
                f.write(f"{at:.2f} {share:.4f}\n")
    print(f"wall={wall:.1f} saved@50={100 * share_at(samples, 0.5 * wall):.0f}% "
          f"saved@80={100 * share_at(samples, 0.8 * wall):.0f}% "
          f"lag={100 * lag:.0f}% words={len(job['words'])} "
          f"digest={hashlib.sha1(words.encode()).hexdigest()[:12]} "
          f"load={load_before}->{open('/proc/loadavg').read().split()[0]}")


if __name__ == "__main__":
    main()
