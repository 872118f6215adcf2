"""Optimisation of the benchmark circuits with generated classes.

For classes over {h, t, cx, x} (tdg comes along as the adjoint of t) on 3
qubits up to each given size, optimises every circuit of the benchmark folder
for gate count with the time limit, checks each certificate with
`check_rewrite`, and prints a table of gates, T gates (t and tdg) and cx
before and after, with the seconds the optimiser took (wall clock; noisy on a
shared machine).

    bash scripts/dev_build.sh /tmp/build
    PYTHONPATH=/tmp/build/pkg python3 bench/optimize_bench.py [--sizes 5 6] [--time-limit 20]
        [--seed 1] [--circuits ../shared/bench-circuits]

The walks run one per worker thread (all cores; `taskset -c 0` for one).
"""
import argparse
import contextlib
import io
import os
import time

from trevalon import Evaluator, Gate, Program, RawECCs, check_rewrite, optimize

GATES = ("h", "t", "cx", "x")
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CIRCUITS = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench-circuits"))


def counts(program):
    t = sum(gate.name in ("t", "tdg") for gate, _ in program.instrs())
    cx = sum(len(qubits) == 2 for _, qubits in program.instrs())
    return len(program), t, cx


def classes(size, seed):
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):  # the search's progress lines
        raw, _ = RawECCs.generate(Evaluator(3), [Gate.from_name(g) for g in GATES], size)
    eccs = raw.simplify()
    index = eccs.index(seed)
    return index, len(eccs), time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[5, 6])
    parser.add_argument("--time-limit", type=float, default=20.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--circuits", default=DEFAULT_CIRCUITS)
    args = parser.parse_args()
    files = sorted(f for f in os.listdir(args.circuits) if f.endswith(".qasm"))
    for size in args.sizes:
        index, nclasses, seconds = classes(size, args.seed)
        print(f"\nclasses of {{{', '.join(GATES)}}} on 3 qubits up to {size} gates: {nclasses} classes "
              f"in {seconds:.1f} s; time limit {args.time_limit:g} s, seed {args.seed}\n")
        print("| circuit | qubits | gates | t | cx | seconds | check |")
        print("|---|---|---|---|---|---|---|")
        for name in files:
            program = Program.from_qasm_file(os.path.join(args.circuits, name))
            start = time.perf_counter()
            result = optimize(program, index, time_limit=args.time_limit, seed=args.seed)
            took = time.perf_counter() - start
            steps = check_rewrite(program, result.program, result.certificate)
            before, after = counts(program), counts(result.program)
            cells = " | ".join(f"{b} → {a}" for b, a in zip(before, after))
            print(f"| {name[:-5]} | {program.nqubits} | {cells} | {took:.1f} | {steps} steps ok |", flush=True)


if __name__ == "__main__":
    main()
