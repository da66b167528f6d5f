#!/usr/bin/env python3
"""Runs a command with its standard error on a terminal that reads slowly.

    slow_terminal.py MODE LOG -- COMMAND...

The command's standard error is the slave side of a pseudo-terminal, so the program
sees a terminal (and redraws its progress line at every report). MODE says how the
terminal takes that output:
  0        read as fast as it can be;
  RATE     read at most RATE bytes per second, in pieces of 256 bytes;
  stall:S  output stopped for S seconds at a time (as by Ctrl-S), then let through for
           0.1 s, again and again: while it is stopped every write to it blocks.
Everything read goes to LOG, standard output to LOG.out. Prints "wall <s> cpu <s>":
the command's wall time and its user + system CPU time (with its children).
"""
import os
import pty
import resource
import select
import subprocess
import sys
import termios
import threading
import time


def main():
    mode = sys.argv[1]
    log = sys.argv[2]
    command = sys.argv[sys.argv.index("--") + 1:]
    master, slave = pty.openpty()
    started = time.monotonic()
    with open(log + ".out", "wb") as out:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=slave)

    rate = 0.0
    if mode.startswith("stall:"):
        stall = float(mode.split(":", 1)[1])

        def stop_and_go():
            while child.poll() is None:
                termios.tcflow(slave, termios.TCOOFF)
                time.sleep(stall)
                termios.tcflow(slave, termios.TCOON)
                time.sleep(0.1)

        threading.Thread(target=stop_and_go, daemon=True).start()
    else:
        rate = float(mode)

    # This process keeps the slave side open (to stop and start it), so the end of the
    # command is noticed by waiting for it, not by the end of the output.
    with open(log, "wb") as sink:
        while True:
            ready, _, _ = select.select([master], [], [], 0.1)
            if not ready:
                if child.poll() is not None:
                    break
                continue
            data = os.read(master, 256)
            sink.write(data)
            if rate > 0:
                time.sleep(len(data) / rate)
    child.wait()
    wall = time.monotonic() - started
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"wall {wall:.1f} cpu {usage.ru_utime + usage.ru_stime:.1f} exit {child.returncode}")
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
