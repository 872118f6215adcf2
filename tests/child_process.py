"""Child processes for tests of signals and long runs: every child handles
SIGINT itself (the suite may run with SIGINT ignored, as under nohup, and a
child inherits that), every read has a deadline, and the child is killed
when the test ends, passed or not."""
import queue
import signal
import subprocess
import sys
import threading

from reference_model import package_env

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
