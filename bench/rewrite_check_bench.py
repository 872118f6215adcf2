"""Time of `check_rewrite` on the certificate of a long random circuit, side by side for two builds.

A random circuit over h, t, tdg, x and cx (with many cancelling pairs, so the
optimiser's greedy pass makes thousands of steps, some of which move wires)
is optimised once with classes over {h, t, cx, x} on 3 qubits up to 3 gates;
then each build given checks the same certificate in a child interpreter
(its package on PYTHONPATH) and the wall time of the check is printed with
its verdict and the command. A second case is hostile: a certificate of
`--hostile-steps` valid steps (h h replaced by itself) on a circuit of three
gates, whose checking must stay linear in the document. With `-r N` each
check runs N times, the shortest counting: other work on the machine only
ever adds time.

    python3 bench/rewrite_check_bench.py --pkg /tmp/build/pkg [--before /tmp/build-main/pkg] \\
        [--gates 40500] [--qubits 12] [--hostile-steps 200000] [-r 3]
"""
from __future__ import annotations

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

MAKE = r"""
import random, sys, trevalon as t
gates, qubits, seed, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rng = random.Random(seed)
names = ["h", "t", "tdg", "x"]
lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{qubits}];"]
while len(lines) - 3 < gates:
    a, b = rng.sample(range(qubits), 2)
    gate = f"cx q[{a}],q[{b}];" if rng.random() < 0.4 else f"{rng.choice(names)} q[{a}];"
    lines += [gate] * (2 if rng.random() < 0.3 else 1)
before = t.Program.from_qasm("\n".join(lines[: gates + 3]) + "\n")
eccs = t.RawECCs.generate(t.Evaluator(3), [t.Gate.from_name(n) for n in ("h", "t", "cx", "x")], 3)[0].simplify()
result = t.optimize(before, eccs.index(7))
with open(out + ".in.qasm", "w") as f:
    f.write(before.to_qasm())
with open(out + ".out.qasm", "w") as f:
    f.write(result.program.to_qasm())
with open(out + ".json", "w") as f:
    f.write(result.certificate)
"""

CHECK = r"""
import sys, time, trevalon as t
stem = sys.argv[1]
before = t.Program.from_qasm_file(stem + ".in.qasm")
after = t.Program.from_qasm_file(stem + ".out.qasm")
certificate = open(stem + ".json").read()
start = time.perf_counter()
try:
    verdict = f"ok, {t.check_rewrite(before, after, certificate)} steps"
except t.RewriteCheckError as exc:
    verdict = f"RewriteCheckError: {exc}"
print(f"{time.perf_counter() - start:.3f} {len(before)} {len(after)} {verdict}")
"""


def run(pkg: str, code: str, *args: str) -> str:
    command = [sys.executable, "-c", code, *args]
    proc = subprocess.run(command, env=dict(os.environ, PYTHONPATH=pkg), capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"failed with PYTHONPATH={pkg}:\n{proc.stderr}")
    return proc.stdout.strip().splitlines()[-1] if proc.stdout.strip() else ""


def write_hostile(stem: str, steps: int) -> None:
    program = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\nh q[0];\ncx q[0],q[1];\n'
    for suffix in (".in.qasm", ".out.qasm"):
        with open(stem + suffix, "w") as f:
            f.write(program)
    step = {"positions": [0, 1], "piece": [["h", [0]], ["h", [0]]], "class": 0,
            "replacement": [["h", [0]], ["h", [0]]], "moves": []}
    with open(stem + ".json", "w") as f:
        json.dump({"format": "trevalon rewrite certificate", "version": 1, "qubits": 2, "relabelling": [0, 1],
                   "steps": [step] * steps}, f)


def measure(builds: list[tuple[str, str]], stem: str, repeat: int) -> None:
    for label, pkg in builds:
        results = [run(pkg, CHECK, stem).split(" ", 3) for _ in range(repeat)]
        best = min(results, key=lambda r: float(r[0]))
        shown = f"PYTHONPATH={pkg} python3 -c <check> {shlex.quote(stem)}"
        print(f"{label}: {float(best[0]):.2f} s (shortest of {repeat}), {best[1]} -> {best[2]} gates,"
              f" {best[3]}   <- {shown}")
        sys.stdout.flush()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pkg", required=True, help="the importable package of the build to measure")
    parser.add_argument("--before", help="the package of a build to compare against, measured in the same run")
    parser.add_argument("--gates", type=int, default=40500)
    parser.add_argument("--qubits", type=int, default=12)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--hostile-steps", type=int, default=200000, help="0 leaves the hostile case out")
    parser.add_argument("-r", "--repeat", type=int, default=1, help="checks per build; the shortest counts")
    args = parser.parse_args()
    builds = [("after", args.pkg)] + ([("before", args.before)] if args.before else [])
    with tempfile.TemporaryDirectory() as tmp:
        stem = os.path.join(tmp, "c")
        run(args.pkg, MAKE, str(args.gates), str(args.qubits), str(args.seed), stem)
        print(f"{args.gates} random gates on {args.qubits} qubits (seed {args.seed}), optimised with the greedy pass;"
              f" load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        measure(builds, stem, args.repeat)
        if args.hostile_steps:
            stem = os.path.join(tmp, "hostile")
            write_hostile(stem, args.hostile_steps)
            print(f"{args.hostile_steps} steps on a circuit of 3 gates")
            measure(builds, stem, args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main())
