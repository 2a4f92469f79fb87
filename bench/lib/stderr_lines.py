"""The lines a started process writes to its standard error, as they come:
what the benchmarks and the real-window tests read a client's marks from.

    for line in stderr_lines(proc, deadline, lambda: 'done' in marks):
        ...   # bytes, without the newline

Ends when `done()` holds (checked before each read), at `deadline`
(time.monotonic()), or when the process closes its standard error."""

import os
import select
import time


def stderr_lines(proc, deadline, done):
    buf = b''
    while not done() and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stderr], [], [], 0.5)
        if not ready:
            continue
        chunk = os.read(proc.stderr.fileno(), 65536)
        if not chunk:
            return
        buf += chunk
        while b'\n' in buf:
            line, buf = buf.split(b'\n', 1)
            yield line
            if done():
                return
