"""`trevalon optimize`: make an OpenQASM circuit cheaper with classes, and certify each rewrite."""
from __future__ import annotations

import argparse
import os
import tempfile
import time
from typing import Any

from .. import ECCIndex, ECCs, Gate, Program, check_rewrite, optimize
from .common import MAX_QUBITS, CommandError, UsageError, bounded_int, parse_gates
from .generate import generate

DEFAULT_TIME_LIMIT = 30.0
# Each walk's budget of rewrites. A run that ends by it repeats exactly for a
# seed and thread count; the time limit is then only a cap (20,000 steps take
# a few seconds on the benchmark circuits of tens of gates).
DEFAULT_SEARCH_STEPS = 20_000
DEFAULT_GENERATED_QUBITS = 3
DEFAULT_GENERATED_SIZE = 4
RELABELLING_COMMENT = "// trevalon relabelling (wire k carries input qubit r[k]): "


def seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid number: {text!r}") from None
    if not value >= 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"must be a finite number of seconds, at least 0, got {text}")
    return value


def read_program(path: str) -> Program:
    try:
        return Program.from_qasm_file(path)
    except OSError as exc:
        raise CommandError(f"cannot read {path}: {exc}") from None


def counts(program: Program) -> tuple[int, int, int]:
    """Gates, T gates (t and tdg), two-qubit gates."""
    t = 0
    cx = 0
    for gate, qubits in program.instrs():
        t += gate.name in ("t", "tdg")
        cx += len(qubits) == 2
    return len(program), t, cx


def circuit_gates(program: Program) -> list[Gate]:
    seen: list[Gate] = []
    for gate, _ in program.instrs():
        if gate not in seen:
            seen.append(gate)
    return seen


def load_index(args: argparse.Namespace, program: Program) -> ECCIndex:
    if args.classes is not None:
        try:
            eccs = ECCs.from_postcard(args.classes)
        except OSError as exc:
            raise CommandError(f"cannot read {args.classes}: {exc}") from None
        if eccs.nqubits == 0:
            raise CommandError(f"{args.classes} holds classes of no qubits")
        return eccs.index(args.seed)
    qubits = args.qubits
    gates = parse_gates(args.gates, qubits) if args.gates is not None else circuit_gates(program)
    if not gates:
        raise UsageError("the circuit has no gates to generate classes from; give -g")
    if any(g.nqargs > qubits for g in gates):
        raise UsageError(f"a gate of the circuit acts on more than the {qubits} qubits of the classes")
    return generate(qubits, gates, args.size, False, None).eccs.index(args.seed)


def write_atomically(path: str, text: str) -> str:
    """Writes `text` to a temporary file beside `path`; returns its name for `os.replace`."""
    directory = os.path.dirname(os.path.abspath(path))
    try:
        fd, temp = tempfile.mkstemp(dir=directory, prefix=".trevalon-")
    except OSError as exc:
        raise CommandError(f"cannot write {path}: {exc.strerror}") from None
    with os.fdopen(fd, "w") as out:
        out.write(text)
    return temp


def run(args: argparse.Namespace) -> int:
    if args.classes is None and args.gates is None and args.size is None:
        raise UsageError("give the classes with -c FILE, or generate them with -g GATES -s SIZE")
    if args.classes is not None and (args.gates is not None or args.size is not None):
        raise UsageError("-c cannot be combined with -g or -s")
    if args.size is None:
        args.size = DEFAULT_GENERATED_SIZE
    program = read_program(args.circuit)
    index = load_index(args, program)
    begin = time.perf_counter()
    optimized, relabelling, certificate = optimize(
        program, index, cost=args.cost, time_limit=args.time_limit, seed=args.seed,
        relabel=not args.no_relabel, search_steps=args.search_steps, walks=args.walks,
    )
    took = time.perf_counter() - begin
    check_rewrite(program, optimized, certificate)
    text = optimized.to_qasm()
    if relabelling != sorted(relabelling):
        text += RELABELLING_COMMENT + " ".join(map(str, relabelling)) + "\n"
    pending = [(write_atomically(args.output, text), args.output)]
    if args.certificate is not None:
        try:
            pending.append((write_atomically(args.certificate, certificate), args.certificate))
        except CommandError:
            os.unlink(pending[0][0])
            raise
    for temp, target in pending:
        os.replace(temp, target)
    before, after = counts(program), counts(optimized)
    print(
        f"{before[0]} gates, {before[1]} t, {before[2]} cx -> {after[0]} gates, {after[1]} t, {after[2]} cx"
        f" in {took:.2f} s; wrote {args.output}"
    )
    return 0


def add_parser(sub: Any) -> None:
    opt: argparse.ArgumentParser = sub.add_parser(
        "optimize",
        help="make an OpenQASM circuit cheaper with classes, certifying every rewrite",
        description="Replace convex pieces of an OpenQASM 2.0 circuit by cheaper members of their "
        "classes, greedily and then by a seeded search within a time limit, and write the result. "
        "Rewrites whose member relabels wires rename the later gates instead of adding swaps; the "
        "final relabelling is stated as a comment line of the output. Gates no class holds stay.",
    )
    opt.add_argument("circuit", metavar="CIRCUIT", help="OpenQASM 2.0 file")
    opt.add_argument("-c", "--classes", metavar="FILE", help="record file of classes (from 'trevalon generate -o')")
    opt.add_argument("-g", "--gates", help="generate classes over these gates (default: the circuit's own)")
    opt.add_argument("-s", "--size", type=bounded_int(1, None), help=f"generate classes up to this many gates (default {DEFAULT_GENERATED_SIZE})")
    opt.add_argument("-n", "--qubits", type=bounded_int(1, MAX_QUBITS), default=DEFAULT_GENERATED_QUBITS,
                     help=f"qubits of generated classes (default {DEFAULT_GENERATED_QUBITS})")
    opt.add_argument("-o", "--output", metavar="OUT", required=True, help="OpenQASM file to write")
    opt.add_argument("--cost", choices=("gates", "t", "cx"), default="gates", help="what to lower (default gates)")
    opt.add_argument("--time-limit", type=seconds, default=DEFAULT_TIME_LIMIT, metavar="S",
                     help=f"most seconds of search after the greedy pass (default {DEFAULT_TIME_LIMIT:g}; "
                     "0: greedy only)")
    opt.add_argument("--search-steps", type=bounded_int(0, None), default=DEFAULT_SEARCH_STEPS, metavar="N",
                     help=f"rewrites each walk takes (default {DEFAULT_SEARCH_STEPS}; 0: until the time limit); "
                     "a run whose walks end by their steps before the time limit repeats exactly for its seed "
                     "and thread count")
    opt.add_argument("--walks", type=bounded_int(0, 4096), default=0, metavar="N",
                     help="seeded walks of the search, run on the worker pool (default 0: one per thread)")
    opt.add_argument("--seed", type=bounded_int(0, 2**64 - 1), default=0, help="seed of the search and of the fingerprints")
    opt.add_argument("--certificate", metavar="FILE", help="write the certificate of every rewrite (JSON) to FILE")
    opt.add_argument("--no-relabel", action="store_true", help="keep the output's qubit order: use no rewrite that moves wires")
    opt.set_defaults(parser=opt, run=run)
