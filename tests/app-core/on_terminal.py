#!/usr/bin/python3
"""Runs a command on a new pseudo-terminal, types one line for each prompt
named on the command line, and prints everything the terminal showed.

  on_terminal.py PROMPT LINE [PROMPT LINE ...] -- COMMAND ARGS...
"""
import os
import pty
import signal
import sys

# A command that waits for input it will never get must not hang the tests.
signal.alarm(60)

split = sys.argv.index("--")
pairs = sys.argv[1:split]
command = sys.argv[split + 1:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

shown = b""


def read_more():
    global shown
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        return False
    shown += chunk
    return bool(chunk)


# Each prompt is answered once it shows up after the last answer.
answered = 0
for prompt, line in zip(pairs[0::2], pairs[1::2]):
    while prompt.encode() not in shown[answered:] and read_more():
        pass
    answered = len(shown)
    os.write(fd, line.encode() + b"\n")
while read_more():
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.write(shown.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(status))
