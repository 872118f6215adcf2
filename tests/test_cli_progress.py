"""`trevalon generate` at scale, run as a user would: the files it writes,
its progress on a terminal and off one, and the memory guard."""
import fcntl
import io
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios

import pytest

import trevalon
from trevalon import ECCs, Evaluator, Gate, RawECCs
from cli_support import run
from interrupt_support import DEADLINE, restore_sigint
from reference_model import package_env

def run_on_terminal(*args, interrupt_after=None):
    """Runs with standard error on a pseudo-terminal; returns (status, what the terminal got).
    With `interrupt_after`, sends SIGINT once the terminal has shown that text."""
    controller, terminal = pty.openpty()
    # Wide enough for every figure beside a full bar.
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    proc = subprocess.Popen([sys.executable, "-m", "trevalon", *args], env=package_env(),
                            stdout=subprocess.DEVNULL, stderr=terminal, preexec_fn=restore_sigint)
    os.close(terminal)
    seen = b""
    try:
        while True:
            ready, _, _ = select.select([controller], [], [], DEADLINE)
            if not ready:
                break
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the child closed the terminal
                break
            if not chunk:
                break
            seen += chunk
            if interrupt_after is not None and interrupt_after.encode() in seen:
                proc.send_signal(signal.SIGINT)
                interrupt_after = None
        return proc.wait(timeout=DEADLINE), seen.decode(errors="replace")
    finally:
        os.close(controller)
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=DEADLINE)


def gate_count(circuit):
    """Instructions of a circuit of `ECC.circuits()` without the swaps that stand for its permutation."""
    return sum(1 for instr in circuit if not str(instr).startswith("swap("))


SEEDED_CASES = [(3, "h,t,cx", 5), (2, "h,s,cx", 5), (1, "h,t", 7)]


@pytest.mark.parametrize("nqubits,names,max_size", SEEDED_CASES)
def test_files_on_one_and_two_cores_equal_the_whole_then_filtered(tmp_path, nqubits, names, max_size):
    common = ["generate", "-n", str(nqubits), "-g", names, "-s", str(max_size), "--seed", "7"]
    two, one = tmp_path / "two.bin", tmp_path / "one.bin"
    assert run(*common, "-o", str(two)).returncode == 0
    if shutil.which("taskset") is None:
        pytest.skip("taskset is needed to run on one core")
    assert subprocess.run(["taskset", "-c", "0", sys.executable, "-m", "trevalon", *common, "-o", str(one)],
                          env=package_env(), capture_output=True, timeout=600).returncode == 0
    # As the command wrote them before: every class built, then filtered.
    gates = [Gate.from_name(n) for n in names.split(",")]
    expected = tmp_path / "expected.bin"
    whole = RawECCs.generate(Evaluator(nqubits, 7), gates, max_size)[0].simplify()
    whole.filter_single().dump_postcard(str(expected))
    assert two.read_bytes() == one.read_bytes() == expected.read_bytes()
    every = tmp_path / "all.bin"
    assert run(*common, "--all", "-o", str(every)).returncode == 0
    assert ECCs.from_postcard(str(every)) == whole


@pytest.mark.parametrize("nqubits,names,max_size", [(3, "h,t,cx", 4), (2, "h,s,cx", 5), (1, "h,t", 7)])
def test_files_hold_what_the_summary_counts(tmp_path, nqubits, names, max_size):
    # Each run draws its own random states, so two runs are compared only
    # through what does not depend on them: the counts of the summary.
    # (Byte-identical files across threads and executions: the C++ tests.)
    common = ["generate", "-n", str(nqubits), "-g", names, "-s", str(max_size)]
    multi, every = tmp_path / "multi.bin", tmp_path / "all.bin"
    for path, flags in ((multi, []), (every, ["--all"])):
        proc = run(*common, *flags, "-o", str(path))
        assert proc.returncode == 0, proc.stderr
        classes, two_or_more, circuits = map(int, re.match(
            r"(\d+) classes, (\d+) with two or more circuits, (\d+) circuits", proc.stdout).groups())
        eccs = ECCs.from_postcard(str(path))
        assert eccs.check() == []
        sizes = [len(e.circuits()) for e in eccs.to_list()]
        if flags:
            assert len(eccs) == classes and sum(sizes) == circuits
            assert sum(1 for n in sizes if n >= 2) == two_or_more
        else:
            assert len(eccs) == two_or_more and min(sizes) >= 2


def test_memory_guard_stops_after_a_complete_level(tmp_path):
    # The limit sits 100 MiB above what a small run of this process takes, so
    # that it holds however much a build's runtime adds (sanitizers add a lot).
    small = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "3")
    assert small.returncode == 0, small.stderr
    limit = int(re.search(r"peak memory (\d+) MiB", small.stdout).group(1)) + 100
    out = tmp_path / "f.bin"
    proc = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "12", "--max-memory", f"{limit}M", "--all", "-o", str(out))
    assert proc.returncode == 3, proc.stderr
    assert "Traceback" not in proc.stderr
    m = re.fullmatch(r"trevalon: stopped after size (\d+): size (\d+) would need about [\d.]+ \w+, "
                     rf"more than --max-memory \({limit}\.0 MiB\); the results hold the classes up to size \1\n",
                     proc.stderr)
    assert m, proc.stderr
    done = int(m.group(1))
    assert int(m.group(2)) == done + 1 and 3 <= done < 12
    saved = ECCs.from_postcard(str(out))
    assert f"wrote {len(saved)} classes" in proc.stdout
    assert proc.stdout.startswith(f"{len(saved)} classes, ")
    longest = max(gate_count(c) for e in saved.to_list() for c in e.circuits())
    assert longest == done
    assert saved.check() == []


@pytest.mark.parametrize("value,message", [("lots", "invalid memory size"), ("0", "more than 0 bytes")])
def test_max_memory_must_be_a_size(value, message):
    proc = run("generate", "-n", "1", "-g", "h", "-s", "2", "--max-memory", value)
    assert proc.returncode == 2
    assert message in proc.stderr.strip().splitlines()[-1]


def test_progress_bar_on_a_terminal():
    status, seen = run_on_terminal("generate", "-n", "3", "-g", "h,t,cx", "-s", "5")
    assert status == 0, seen
    # One line per level, each redrawn in place and finished at the full bar.
    finished = [line.rsplit("\r", 1)[-1] for line in seen.replace("\r\n", "\n").split("\n") if line]
    assert [int(re.match(r"size +(\d+) ", line).group(1)) for line in finished] == [1, 2, 3, 4, 5]
    for line in finished:
        assert re.match(r"size +\d+ \[#{24}\] 100% [\d,]+ classes", line), line
    assert re.search(r"circuits/s, about [\dminh ]+s? left", seen)
    assert "peak about" in seen


def test_status_lines_off_a_terminal():
    quiet = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "4")
    assert quiet.returncode == 0 and quiet.stderr == ""
    proc = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "4", "--progress")
    assert proc.returncode == 0
    lines = proc.stderr.splitlines()
    assert [int(re.match(r"size (\d+): ", line).group(1)) for line in lines] == [1, 2, 3, 4]
    assert all(re.match(r"size \d+: 0 of [\d,]+ queued circuits explored, [\d,]+ classes", line) for line in lines)
    assert "\r" not in proc.stderr and "#" not in proc.stdout


def test_status_lines_every_few_seconds_within_a_level():
    # A long level seen through a fake clock: a line when it starts, then
    # one per STATUS_INTERVAL however often the search reports.
    from trevalon.cli import progress

    now = [0.0]
    out = io.StringIO()
    lines = progress.StatusLines(out, clock=lambda: now[0])
    for step in range(100):  # a report every 0.2 s for 20 s
        now[0] = step * 0.2
        moment = progress.Moment("size 9", step * 10, 1000, "circuits", f"{step * 10:,} of 1,000 queued circuits explored",
                                 [f"{5000 + step:,} classes", "about 1 min 00 s left"], rate=1e6)
        lines.show(moment, step == 0)
    shown = out.getvalue().splitlines()
    assert len(shown) == 1 + int(19.8 // progress.STATUS_INTERVAL)
    assert shown[0] == "size 9: 0 of 1,000 queued circuits explored, 5,000 classes, 1,000,000 circuits/s, " \
                       "about 1 min 00 s left, 0 s elapsed"
    assert shown[-1].endswith(", 15 s elapsed")


@pytest.mark.parametrize("width", [40, 80, 200])
def test_bars_fit_the_terminal(width):
    from trevalon.cli import progress

    out = io.StringIO()
    now = [0.0]
    bars = progress.TerminalBars(out, clock=lambda: now[0], width=lambda: width)
    words = ["123,456,789 classes", "about 3 h 20 min left", "peak about 12.5 GiB"]
    for step in range(5):
        now[0] = step * 1.0
        bars.show(progress.Moment("size 12", step, 4, "circuits", "", words), step == 0)
    bars.close()
    drawn = [part.removesuffix("\x1b[K") for line in out.getvalue().split("\n") for part in line.split("\r") if part]
    assert drawn and all(len(line) < width for line in drawn)
    assert drawn[-1].startswith("size 12 [") and " 100%" in drawn[-1]
    if width >= 200:  # room for every figure: the rate and the elapsed time too
        assert drawn[-1].endswith("123,456,789 classes, 1 circuits/s, about 3 h 20 min left, peak about 12.5 GiB, 4 s elapsed")


def test_prove_on_a_terminal_draws_bars_and_stops_cleanly_on_ctrl_c(tmp_path):
    records = tmp_path / "eccs.bin"
    assert run("generate", "-n", "3", "-g", "h,t,cx", "-s", "4", "-o", str(records)).returncode == 0
    status, seen = run_on_terminal("prove", str(records), "-o", str(tmp_path / "p.bin"))
    assert status == 0, seen
    assert "elapsed" in seen and "Building identity prover" not in seen and "Proving Identities" not in seen
    big = tmp_path / "big.bin"
    assert run("generate", "-n", "3", "-g", "h,t,cx", "-s", "6", "-o", str(big)).returncode == 0
    status, seen = run_on_terminal("prove", str(big), "-o", str(tmp_path / "q.bin"), interrupt_after="[")
    assert status == 130, seen
    assert "Traceback" not in seen and seen.rstrip().endswith("trevalon: interrupted")
    assert not (tmp_path / "q.bin").exists()
