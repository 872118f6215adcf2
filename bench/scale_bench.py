"""Figures of `trevalon generate` at scale, measured side by side in one run.

For each size, and for each build given (for example the main branch's
before this one's), it runs the command line once on every core and once
on one core (`taskset -c 0`) and prints the wall times, their ratio, the
peak resident memory of the whole process (`/usr/bin/time`) and the bytes
of that peak per class found, each with the command that produced it.
Wall times are noisy when other work shares the machine; peak memory is not.
With `-r N` every configuration runs N times, interleaved (every core, one
core, each build in turn), and the shortest wall time of each counts: other
work only ever adds time. The load average is printed before and after each
case, so figures taken on a busy machine show it.

    python3 bench/scale_bench.py --pkg /tmp/build/pkg [--before /tmp/build-main/pkg] [-c 3:9 -c 4:8] [-r 3]

Symbolic angles: `-g h,x,rz,cx --symbols 2 -c 3:6` measures the search over
rz at every angle of two symbols.
"""
from __future__ import annotations

import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

DEFAULT_CASES = ["3:8", "3:9", "4:8"]


def measure(pkg: str, nqubits: int, size: int, gates: str, one_core: bool, out: str,
            symbols: int = 0) -> tuple[float, int, int, str]:
    """(wall seconds, peak KiB, classes found, command) of one run."""
    command = ["python3", "-m", "trevalon", "generate", "-n", str(nqubits), "-g", gates, "-s", str(size), "-o", out]
    if symbols:
        command += ["--symbols", str(symbols)]
    timed = ["/usr/bin/time", "-f", "%e %M"] + (["taskset", "-c", "0"] if one_core else []) + command
    env = dict(os.environ, PYTHONPATH=pkg)
    proc = subprocess.run(timed, env=env, capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"failed: {shlex.join(timed)}\n{proc.stderr}")
    wall, peak = proc.stderr.strip().splitlines()[-1].split()
    m = re.match(r"(\d+) classes", proc.stdout)
    if m is None:
        raise SystemExit(f"no class count in the output of {shlex.join(timed)}:\n{proc.stdout}")
    shown = f"PYTHONPATH={pkg} " + shlex.join(timed)
    return float(wall), int(peak), int(m.group(1)), shown


def load() -> str:
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pkg", required=True, help="the importable package of the build to measure")
    parser.add_argument("--before", help="the package of a build to compare against, measured in the same run")
    parser.add_argument("-c", "--case", action="append", help="QUBITS:SIZE (default: 3:8, 3:9, 4:8)")
    parser.add_argument("-g", "--gates", default="h,t,cx")
    parser.add_argument("--symbols", type=int, default=0, help="angle symbols for the gate families in -g")
    parser.add_argument("-r", "--repeat", type=int, default=1, help="runs per configuration; the shortest counts")
    args = parser.parse_args()
    builds = [("after", args.pkg)] + ([("before", args.before)] if args.before else [])
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "f.bin")
        for case in args.case or DEFAULT_CASES:
            nqubits, size = map(int, case.split(":"))
            print(f"case {nqubits}:{size}, {load()}")
            best: dict[tuple[str, bool], tuple[float, int, int, str]] = {}
            for _ in range(args.repeat):
                for label, pkg in builds:
                    for one_core in (False, True):
                        m = measure(pkg, nqubits, size, args.gates, one_core, out, args.symbols)
                        if (label, one_core) not in best or m[0] < best[label, one_core][0]:
                            best[label, one_core] = m
            for label, _ in builds:
                wall2, peak2, classes, cmd2 = best[label, False]
                wall1, peak1, _, cmd1 = best[label, True]
                print(f"{label}: {nqubits} qubits up to {size} gates over {{{args.gates}}}: {classes} classes"
                      f" (shortest of {args.repeat})")
                print(f"  every core: {wall2:.2f} s, peak {peak2 / 1024:.0f} MiB, "
                      f"{peak2 * 1024 / classes:.0f} bytes per class   <- {cmd2}")
                print(f"  one core:   {wall1:.2f} s, peak {peak1 / 1024:.0f} MiB   <- {cmd1}")
                print(f"  every core / one core: {wall2 / wall1:.2f} ({wall1 / wall2:.2f}x)")
            print(f"  after the case: {load()}")
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
