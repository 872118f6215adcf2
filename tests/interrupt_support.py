"""Ctrl-C sent to a child interpreter, with deadlines throughout.

The child installs Python's own SIGINT handler first, since the suite may run
with SIGINT ignored (started by `nohup` or in the background), which the child
would inherit. Its standard output and error go to one pipe, or to a
pseudo-terminal when the test needs a terminal. The child prints `READY` when
the work to interrupt starts and `INTERRUPTED` when KeyboardInterrupt reached
it; the child is killed whenever the test fails."""

import os
import select
import signal
import subprocess
import sys
import time

from reference_model import package_env

READY = "@@ready"
INTERRUPTED = "@@interrupted"

PRELUDE = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"


def interrupted_after(code, delay, *, terminal=False, startup=180.0, deadline=10.0):
    """Runs `code`, sends SIGINT `delay` seconds after READY, and returns (seconds from the
    signal to INTERRUPTED, everything the child wrote)."""
    reader, writer = os.openpty() if terminal else os.pipe()
    proc = None
    seen = bytearray()

    def read_until(marker, limit):
        end = time.monotonic() + limit
        while marker.encode() not in seen:
            left = end - time.monotonic()
            assert left > 0, f"no {marker!r} within {limit} s; the child wrote:\n{seen.decode(errors='replace')}"
            if select.select([reader], [], [], left)[0]:
                try:
                    chunk = os.read(reader, 65536)
                except OSError:  # a pseudo-terminal whose other end closed
                    chunk = b""
                assert chunk, f"the child ended before {marker!r}; it wrote:\n{seen.decode(errors='replace')}"
                seen.extend(chunk)

    try:
        proc = subprocess.Popen([sys.executable, "-c", PRELUDE + code], stdin=subprocess.DEVNULL, stdout=writer,
                                stderr=writer, env=package_env())
        os.close(writer)
        writer = None
        read_until(READY, startup)
        time.sleep(delay)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        read_until(INTERRUPTED, deadline)
        took = time.monotonic() - sent
        proc.wait(timeout=deadline)
        return took, seen.decode(errors="replace")
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        if writer is not None:
            os.close(writer)
        os.close(reader)
