"""Ctrl-C sent to a child interpreter, with deadlines throughout.

The child installs Python's own SIGINT handler first, since the suite may run
with SIGINT ignored (started by `nohup` or in the background), which the child
would inherit. Its standard output and error go to one pipe, or to a
pseudo-terminal when the test needs a terminal. The child prints `READY` when
the work to interrupt starts and `INTERRUPTED` when KeyboardInterrupt reached
it; the child is killed whenever the test fails. `Child` runs any command
line under the same rules, reading its output line by line."""

import os
import queue
import select
import signal
import subprocess
import sys
import threading
import time

from reference_model import package_env

# Seconds from Ctrl-C to KeyboardInterrupt that a test allows: a second of
# work between checks, and a margin; ThreadSanitizer runs the same work
# several times slower.
INTERRUPT_LATENCY = 1.5 * (5 if "TSAN_OPTIONS" in os.environ else 1)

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


# Seconds any one wait on a child may take before the test fails.
DEADLINE = 60.0


def restore_sigint():
    """`preexec_fn` for a child that must answer Ctrl-C even when this process ignores it."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Child:
    """A child whose standard output is read line by line with a deadline.

    Use as a context manager: leaving it kills the child if it still runs."""

    def __init__(self, args, stderr=subprocess.DEVNULL):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=stderr, text=True, env=package_env(),
                                     preexec_fn=restore_sigint)
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @classmethod
    def python(cls, code, stderr=subprocess.DEVNULL):
        return cls([sys.executable, "-c", code], stderr=stderr)

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line)
        self._lines.put(None)

    def line(self, skip=lambda line: False, timeout=DEADLINE):
        """The next line not skipped, stripped; fails after `timeout` seconds or at the end."""
        while True:
            try:
                line = self._lines.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError(f"no line from the child within {timeout} s") from None
            if line is None:
                raise AssertionError(f"the child ended (status {self.proc.wait(timeout=timeout)}) before the line")
            if not skip(line):
                return line.strip()

    def rest(self, timeout=DEADLINE):
        """Every line still to come, once the child has ended."""
        status = self.proc.wait(timeout=timeout)
        lines = []
        while (line := self._lines.get(timeout=timeout)) is not None:
            lines.append(line.strip())
        return status, lines

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=DEADLINE)
        self.proc.stdout.close()
        if self.proc.stderr is not None:
            self.proc.stderr.close()
