"""Running the command line in a child interpreter, as a user would, and the
shape every failure of it must have."""

import subprocess
import sys

from reference_model import package_env


def run(*args, prefix=(), cwd=None):
    """`python -m trevalon ARGS` (after `prefix`, e.g. a `taskset` call) with the package under test."""
    return subprocess.run([*prefix, sys.executable, "-m", "trevalon", *args], env=package_env(), cwd=cwd,
                          capture_output=True, text=True, timeout=600)


def assert_clean_failure(proc, status, message):
    """Exit `status`, no traceback, and a last line `trevalon...: error: ...` holding `message`."""
    assert proc.returncode == status, proc.stderr
    assert "Traceback" not in proc.stderr
    last = proc.stderr.strip().splitlines()[-1]
    assert last.startswith("trevalon") and "error:" in last, proc.stderr
    assert message in last


def relabelling_of(text):
    """The relabelling an optimised circuit's last comment line states, or None."""
    lines = [line for line in text.splitlines() if line.startswith("// trevalon relabelling")]
    return [int(v) for v in lines[0].split(":")[1].split()] if lines else None
