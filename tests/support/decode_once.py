"""Decodes one stretch of a work file in kotovane-whisper, as the recogniser asks it:
the helper is started (under the command given, e.g. an emulator) with the request
socket as descriptor 3, says "R", gets one request with its answer pipe attached, and
answers on the pipe. Prints the answer's lines; exits 1 unless it ends with "D".

    decode_once.py WAV FIRST COUNT -- COMMAND...
"""
import os
import socket
import subprocess
import sys

wav, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
command = sys.argv[sys.argv.index("--") + 1:]
ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
# In the child only, so that whichever of the two is descriptor 3 here stays as it is.
helper = subprocess.Popen(command, pass_fds=(3,), preexec_fn=lambda: os.dup2(theirs.fileno(), 3))
theirs.close()
ready = ours.recv(4096).decode()
if ready != "R":
    sys.exit(f"the helper did not get ready: {ready!r}")
read_end, write_end = os.pipe()
socket.send_fds(ours, [f"{first} {count} {count} {wav}".encode()], [write_end])
os.close(write_end)
with os.fdopen(read_end, encoding="utf-8") as answer:
    lines = [line.rstrip("\n") for line in answer]
ours.close()
helper.wait()
print("\n".join(lines))
sys.exit(0 if lines and lines[-1] == "D" else 1)
