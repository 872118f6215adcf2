"""`trevalon optimize`: make an OpenQASM circuit cheaper with classes, and certify each rewrite."""
from __future__ import annotations

import argparse
import signal
import sys
import time
from collections.abc import Iterator, Mapping
from contextlib import contextmanager
from typing import Any

from ... import (ECCIndex, ECCs, Gate, Optimized, Program, QasmDocument, check_rewrite, optimize,
                 rotation_families, symbolic_gate_set)
from ...optimizer import DEFAULT_SEARCH_STEPS, DEFAULT_TIME_LIMIT
from ..circuits import RELABELLING_COMMENT
from ..documents import certificate_bundle, has_kept_ops, joined, optimize_document
from ..errors import CommandError, UsageError
from ..files import CLASS_RECORDS, QASM_DOCUMENT, Path, check_outputs, load, write_together
from ..gates import parse_gates
from ..generation import ClassRequest, generate_classes
from ..options import MAX_QUBITS, U64_MAX, add_gate_option, add_subcommand, bounded_int, seconds

DEFAULT_GENERATED_QUBITS = 3
DEFAULT_GENERATED_SIZE = 4


def circuit_gates(program: Program) -> list[Gate]:
    """The circuit's distinct gates, in order of first use."""
    return list(dict.fromkeys(gate for gate, _ in program.instrs()))


def default_class_gates(program: Program, output_gates: str | None) -> list[Gate]:
    """The gates classes are generated over when -g is not given: the circuit's own, and s
    beside t when the output may hold s (clifford_t_sz, nam): classes that know s find more
    at the same size, and the passes write merged rotations with it anyway."""
    gates = circuit_gates(program)
    names = {str(g) for g in gates}
    if output_gates in ("clifford_t_sz", "nam") and names & {"t", "tdg"} and not names & {"s", "sdg"}:
        s = Gate.from_name("s")
        assert s is not None, "s is a built-in gate"
        gates.append(s)
    return gates


def load_index(args: argparse.Namespace, program: Program) -> ECCIndex:
    if args.classes is not None:
        # Several files (fixed classes and classes with symbols) make one index, in order.
        joined: ECCs | None = None
        for path in args.classes:
            eccs: ECCs = load(path, CLASS_RECORDS)
            if eccs.nqubits == 0:
                raise CommandError(f"{path}: holds classes of no qubits")
            if joined is not None and eccs.nqubits != joined.nqubits:
                raise CommandError(f"{path}: holds classes of {eccs.nqubits} qubits, the files before it "
                                   f"{joined.nqubits}")
            joined = eccs if joined is None else joined.joined(eccs)
        assert joined is not None, "argparse gives -c at least once"
        return joined.index(args.seed)
    gates = (parse_gates(args.gates, args.qubits, args.symbols) if args.gates is not None
             else default_class_gates(program, args.output_gates))
    if not gates:
        raise UsageError("the circuit has no gates to generate classes from; give -g")
    if any(g.nqargs > args.qubits for g in gates):
        raise UsageError(f"a gate of the circuit acts on more than the {args.qubits} qubits of the classes")
    fixed = [g for g in gates if g.symbolic is None]
    generated: ECCs | None = None
    if fixed:
        request = ClassRequest(args.qubits, fixed, args.size, seed=args.seed, keep_single=True)
        generated = generate_classes(request, display=None).eccs
    if args.symbols:
        symbolic = generate_classes(symbolic_request(args, program, gates), display=None).eccs
        generated = symbolic if generated is None else generated.joined(symbolic)
    assert generated is not None, "gates holds a fixed gate or a family"
    return generated.index(args.seed)


def symbolic_request(args: argparse.Namespace, program: Program, gates: list[Gate]) -> ClassRequest:
    """The search for classes with --symbols: the circuit's rotation families (and those of -g)
    over the symbols, with the gates that are not rotations."""
    families = rotation_families(circuit_gates(program) + gates)
    if not families:
        raise UsageError("--symbols needs a rotation in the circuit (rz, p, u1, t, s, z, rx, ry, cp, crz, ...) "
                         "or one of rz, rx, ry, cp, crz in -g")
    symbolic = symbolic_gate_set(gates, families, args.symbols)
    if any(g.nqargs > args.qubits for g in symbolic):
        raise UsageError(f"a rotation of the circuit acts on more than the {args.qubits} qubits of the classes")
    return ClassRequest(args.qubits, symbolic, args.size, seed=args.seed, keep_single=True,
                        symbol_uses=args.symbol_uses or 1)


class _StopOnInterrupt:
    """The optimiser's watch: stops it at Ctrl-C, which then keeps the best found."""

    def __init__(self) -> None:
        self.interrupted = False

    def __call__(self, status: Mapping[str, object]) -> bool:
        return not self.interrupted

    @contextmanager
    def catching_sigint(self) -> Iterator[None]:
        # A process started with SIGINT ignored (nohup, `&`) keeps ignoring it.
        if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
            yield
            return

        def stop(signum: int, frame: Any) -> None:
            self.interrupted = True

        previous = signal.signal(signal.SIGINT, stop)
        try:
            yield
        finally:
            signal.signal(signal.SIGINT, previous)


def counts_text(program: Program) -> str:
    c = program.counts()
    return f"{c['gates']} gates, {c['t']} t, {c['two_qubit']} 2q"


RELABELLED_NOTE = ("trevalon: the output's wires are relabelled (its last line says which input qubit each carries; "
                   "tools that drop comments see another unitary); --relabel swaps ends it with the swaps that "
                   "restore the input's order instead, --no-relabel keeps the order throughout")


def relabel_mode(args: argparse.Namespace) -> str:
    """'wires', 'swaps' or 'none', from --relabel and --no-relabel."""
    if args.no_relabel and args.relabel not in (None, "none"):
        raise UsageError(f"--no-relabel cannot be combined with --relabel {args.relabel}")
    return "none" if args.no_relabel else args.relabel or "wires"


def run(args: argparse.Namespace) -> int:
    relabel = relabel_mode(args)
    if args.classes is None and args.gates is None and args.size is None:
        raise UsageError("give the classes with -c FILE, or generate them with -g GATES -s SIZE")
    if args.classes is not None and (args.gates is not None or args.size is not None):
        raise UsageError("-c cannot be combined with -g or -s")
    if args.classes is not None and args.symbols:
        raise UsageError("--symbols generates classes; it cannot be combined with -c (a file of classes "
                         "with symbols is used as it is)")
    if args.symbol_uses is not None and not args.symbols:
        raise UsageError("--symbol-uses needs --symbols M")
    if args.size is None:
        args.size = DEFAULT_GENERATED_SIZE
    paths = [Path(args.circuit, "the input circuit", output=False),
             Path(args.output, "the optimised circuit (-o)", output=True)]
    for path in args.classes or ():
        paths.append(Path(path, "the class record file (-c)", output=False))
    if args.certificate is not None:
        paths.append(Path(args.certificate, "the certificate (--certificate)", output=True))
    check_outputs(paths)
    begin = time.monotonic()
    document = load(args.circuit, QASM_DOCUMENT)
    program, earlier = document.blocks[0], document.relabelling
    index = load_index(args, joined(document.blocks))
    # The limit covers reading and building the classes too; 0 keeps its
    # meaning of the greedy pass alone, so what is left never rounds to it.
    time_limit = max(args.time_limit - (time.monotonic() - begin), 1e-3) if args.time_limit > 0 else 0.0
    watch = _StopOnInterrupt()
    if has_kept_ops(document):
        return run_document(args, document, index, time_limit, watch, begin, relabel)
    with watch.catching_sigint():
        optimized, relabelling, certificate = optimize(
            program, index, cost=args.cost, time_limit=time_limit,
            seed=args.seed, relabel=relabel, search_steps=args.search_steps, walks=args.walks,
            watch=watch, passes=not args.no_passes, output_gates=args.output_gates,
        )
    check_rewrite(program, optimized, certificate)
    took = time.monotonic() - begin
    # A relabelling stated in the input composes with this run's own.
    if earlier is not None:
        relabelling = [earlier[r] for r in relabelling]
    text = optimized.to_qasm()
    relabelled = relabelling != sorted(relabelling)
    if relabelled:
        text += RELABELLING_COMMENT + " ".join(map(str, relabelling)) + "\n"
    outputs: list[tuple[str, str | bytes]] = [(args.output, text)]
    if args.certificate is not None:
        outputs.append((args.certificate, certificate))
    write_together(outputs)
    stopped = " (interrupted: the best circuit found so far)" if watch.interrupted else ""
    print(f"{counts_text(program)} -> {counts_text(optimized)} in {took:.2f} s{stopped}; wrote {args.output}")
    if relabelled:
        sys.stdout.flush()
        print(RELABELLED_NOTE, file=sys.stderr)
    return 0


def run_document(args: argparse.Namespace, document: QasmDocument, index: ECCIndex, time_limit: float,
                 watch: _StopOnInterrupt, begin: float, relabel: str) -> int:
    """`run` for a file with measure, reset, barrier or if: each unitary block between them is
    optimised with its share of the time limit, and the operations follow their qubits. With
    --relabel swaps each block ends with the swaps that restore its order, so every operation
    and the output see the input's wires."""
    def optimize_block(block: Program, limit: float) -> Optimized:
        result = optimize(block, index, cost=args.cost, time_limit=limit, seed=args.seed,
                          relabel=relabel, search_steps=args.search_steps, walks=args.walks,
                          watch=watch, passes=not args.no_passes, output_gates=args.output_gates)
        check_rewrite(block, result.program, result.certificate)
        return result

    with watch.catching_sigint():
        rewrite = optimize_document(document, time_limit, optimize_block)
    took = time.monotonic() - begin
    relabelling = rewrite.document.relabelling
    text = rewrite.document.to_qasm()
    if relabelling is not None:
        text += RELABELLING_COMMENT + " ".join(map(str, relabelling)) + "\n"
    outputs: list[tuple[str, str | bytes]] = [(args.output, text)]
    if args.certificate is not None:
        outputs.append((args.certificate, certificate_bundle(rewrite.certificates)))
    write_together(outputs)
    stopped = " (interrupted: the best circuit found so far)" if watch.interrupted else ""
    print(f"{counts_text(rewrite.before)} -> {counts_text(rewrite.after)} in {took:.2f} s{stopped}; wrote {args.output}")
    if relabelling is not None:
        sys.stdout.flush()
        print(RELABELLED_NOTE, file=sys.stderr)
    return 0


def add_parser(sub: Any) -> None:
    opt = add_subcommand(
        sub, "optimize",
        help="make an OpenQASM circuit cheaper with classes, certifying every rewrite",
        description="Replace convex pieces of an OpenQASM 2.0 circuit by cheaper members of their "
        "classes, greedily and then by a seeded search within a time limit, and write the result. "
        "Rewrites whose member relabels wires rename the later gates instead of adding swaps; the "
        "final relabelling is stated as a comment line of the output (and composed with one the input "
        "states), or with --relabel swaps undone by swaps at the end. Gates no class holds stay. Ctrl-C stops the search and writes the best circuit so far.",
    )
    opt.add_argument("circuit", metavar="CIRCUIT", help="OpenQASM 2.0 file")
    opt.add_argument("-c", "--classes", metavar="FILE", action="append",
                     help="record file of classes (from 'trevalon generate -o'); give it again for more files, "
                          "such as classes with symbols beside fixed ones, used as one set")
    opt.add_argument("-g", "--gates", help="generate classes over these gates (default: the circuit's own, "
                     "and s beside t when --output-gates allows s)")
    opt.add_argument("-s", "--size", type=bounded_int(1, None),
                     help=f"generate classes up to this many gates (default {DEFAULT_GENERATED_SIZE})")
    opt.add_argument("-n", "--qubits", type=bounded_int(1, MAX_QUBITS), default=DEFAULT_GENERATED_QUBITS,
                     help=f"qubits of generated classes (default {DEFAULT_GENERATED_QUBITS})")
    opt.add_argument("--symbols", metavar="M", type=bounded_int(0, 8), default=0,
                     help="also generate classes of the circuit's rotations (rz, rx, ry, cp, crz) over M angle "
                          "symbols (at most 8), so rotations of any angle are rewritten; t, s and z count "
                          "as rz")
    opt.add_argument("--symbol-uses", metavar="K", type=bounded_int(1, 254),
                     help="with --symbols, use each symbol at most K times per circuit of those classes "
                          "(default 1)")
    opt.add_argument("-o", "--output", metavar="OUT", required=True, help="OpenQASM file to write")
    opt.add_argument("--cost", choices=("gates", "t", "cx"), default="gates", help="what to lower (default gates)")
    opt.add_argument("--time-limit", type=seconds, default=DEFAULT_TIME_LIMIT, metavar="S",
                     help=f"most seconds for reading, the classes and the optimisation (default "
                     f"{DEFAULT_TIME_LIMIT:g}; inf: no limit; 0: the greedy pass alone); the check of the "
                     "result follows it")
    opt.add_argument("--search-steps", type=bounded_int(0, None), default=DEFAULT_SEARCH_STEPS, metavar="N",
                     help=f"rewrites each walk takes (default {DEFAULT_SEARCH_STEPS}; 0: until the time limit); "
                     "a run whose walks end by their steps before the time limit repeats exactly for its seed "
                     "and thread count")
    opt.add_argument("--walks", type=bounded_int(0, 4096), default=0, metavar="N",
                     help="seeded walks of the search, run on the worker pool (default 0: one per thread)")
    opt.add_argument("--seed", type=bounded_int(0, U64_MAX), default=0, help="seed of the search and of the fingerprints")
    opt.add_argument("--certificate", metavar="FILE", help="write the certificate of every rewrite (JSON) to FILE")
    opt.add_argument("--relabel", choices=("wires", "swaps", "none"),
                     help="rewrites that move wires: 'wires' renames the later gates and states the relabelling "
                          "as the output's last line (the default); 'swaps' also weighs and ends the output with "
                          "the fewest swaps that restore the input's order (swap if the circuit has one, else 3 cx; "
                          "counted in the summary), so any reader sees the input's unitary; 'none' uses none")
    opt.add_argument("--no-relabel", action="store_true",
                     help="keep the output's qubit order: use no rewrite that moves wires (--relabel none)")
    opt.add_argument("--output-gates", choices=("clifford_t", "clifford_t_sz", "nam"),
                     help="gate set to write merged rotations and shortened runs in: clifford_t (h, x, t, tdg, cx), "
                          "clifford_t_sz (with s, sdg, z) or nam (h, x, rz, cx); default: chosen from the circuit "
                          "and the classes")
    opt.add_argument("--no-passes", action="store_true",
                     help="use the classes alone: no rotation merging, cancellation through commuting gates or "
                          "single-qubit runs")
    add_gate_option(opt)
    opt.set_defaults(parser=opt, run=run)
