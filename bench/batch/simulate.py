#!/usr/bin/env python3
"""How a batch of 10,000 hours scales on 10, 100 and 1,000 Slurm nodes.

A model, not a measurement: its costs come from bench/batch/run.sh (CPU-seconds per
audio second, the time from submission to a task running, the job file's bytes per
word) and from assumptions about the cluster that are options here (cores per node,
the scheduler's start rate, the shared filesystem's bandwidth and metadata rate).

What it models:
- the recordings: lengths drawn from a log-normal distribution (median 40 min,
  seeded), until the total is reached;
- a task: files-per-task recordings, one after the other as the manifest orders them
  (a task's recordings run at once only as far as its cores allow; here one at a time,
  which is what a task with one window per core and files of many windows does), each
  costing length x CPU-seconds per audio second / (cores x parallel efficiency), plus a
  start-up per task (Slurm's dispatch and the model load) and per file (probe, claim);
- the scheduler: tasks start on the first free slot, at most `start-rate` per second;
- the shared filesystem: every window saves the job file whole (its size grows with
  the words so far), 6 metadata operations per save (temporary file, write, fsync,
  rename, directory fsync, lock check) and 10 per file (claim and job locks, index,
  export): the run cannot be shorter than the bytes over the bandwidth or the
  operations over the metadata rate.
The makespan is the longest of the compute schedule, the filesystem's bound and the
scheduler's bound; the table says which one binds.
"""
import argparse
import heapq
import math
import random


def recordings(total_hours, median_minutes, sigma, seed):
    rng = random.Random(seed)
    lengths, total = [], 0.0
    while total < total_hours * 3600:
        length = min(6 * 3600, max(60.0, rng.lognormvariate(math.log(median_minutes * 60), sigma)))
        lengths.append(length)
        total += length
    return lengths


def simulate(lengths, nodes, files_per_task, a):
    slots_per_node = max(1, a.cores_per_node // a.cpus_per_task)
    slots = nodes * slots_per_node
    speed = a.cpus_per_task * a.parallel_efficiency  # audio CPU-seconds per wall second
    tasks = [lengths[i:i + files_per_task] for i in range(0, len(lengths), files_per_task)]
    free = [0.0] * slots
    heapq.heapify(free)
    end = 0.0
    for number, task in enumerate(tasks):
        earliest_start = number / a.start_rate  # the scheduler's pace
        start = max(heapq.heappop(free), earliest_start) + a.task_start
        duration = sum(length * a.cpu_per_audio_second / speed + a.file_overhead for length in task)
        heapq.heappush(free, start + duration)
        end = max(end, start + duration)
    # The shared filesystem: bytes and operations of every save of every window.
    words_per_window = a.words_per_second * 300
    bytes_written = ops = 0.0
    for length in lengths:
        windows = math.ceil(length / 300)
        bytes_written += a.bytes_per_word * words_per_window * windows * (windows + 1) / 2
        ops += 6 * windows + 10
    filesystem = max(bytes_written / (a.fs_bandwidth_mb * 1e6), ops / a.fs_ops)
    scheduler = len(tasks) / a.start_rate
    makespan = max(end, filesystem, scheduler)
    binds = {end: "compute", filesystem: "filesystem", scheduler: "scheduler"}[makespan]
    ideal = sum(lengths) * a.cpu_per_audio_second / (nodes * slots_per_node * speed)
    return makespan, ideal / makespan, binds, len(tasks), bytes_written, ops, end


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--hours", type=float, default=10000)
    p.add_argument("--median-minutes", type=float, default=40)
    p.add_argument("--sigma", type=float, default=0.8, help="spread of the log-normal lengths")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--cpu-per-audio-second", type=float, default=0.21,
                   help="CPU-seconds per audio second (bench/batch/run.sh: 0.21 under load; bench/cli: 0.17 idle)")
    p.add_argument("--parallel-efficiency", type=float, default=0.84,
                   help="speed-up per core of one task's windows (bench/cli: 0.84 at 15 workers)")
    p.add_argument("--task-start", type=float, default=1.5,
                   help="seconds from a free slot to the task recognising (dispatch, model load)")
    p.add_argument("--file-overhead", type=float, default=0.3, help="seconds per file: probe, claim, saves")
    p.add_argument("--words-per-second", type=float, default=2.1)
    p.add_argument("--bytes-per-word", type=float, default=49)
    p.add_argument("--cores-per-node", type=int, default=32)
    p.add_argument("--cpus-per-task", type=int, default=8)
    p.add_argument("--start-rate", type=float, default=100, help="tasks Slurm starts per second")
    p.add_argument("--fs-bandwidth-mb", type=float, default=500, help="shared filesystem, MB/s written")
    p.add_argument("--fs-ops", type=float, default=20000, help="shared filesystem, metadata operations/s")
    a = p.parse_args()

    lengths = recordings(a.hours, a.median_minutes, a.sigma, a.seed)
    print(f"{len(lengths)} recordings, {sum(lengths) / 3600:.0f} h, longest {max(lengths) / 3600:.1f} h; "
          f"{a.cores_per_node} cores a node, {a.cpus_per_task} per task")
    print(f"{'nodes':>6} {'files/task':>10} {'tasks':>7} {'makespan':>10} {'efficiency':>10} {'binds':>11} "
          f"{'FS written':>11} {'FS ops/s':>9}")
    for nodes in (10, 100, 1000):
        best = None
        for per_task in (1, 2, 5, 10, 20, 50, 100):
            makespan, efficiency, binds, tasks, written, ops, _ = simulate(lengths, nodes, per_task, a)
            print(f"{nodes:>6} {per_task:>10} {tasks:>7} {makespan / 3600:>9.2f}h {efficiency * 100:>9.0f}% "
                  f"{binds:>11} {written / 1e9:>9.1f}GB {ops / makespan:>9.0f}")
            if best is None or makespan < best[0] * 0.99:
                best = (makespan, per_task)
        print(f"{'':>6} shortest with --files-per-task {best[1]}")


if __name__ == "__main__":
    main()
