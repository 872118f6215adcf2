"""`trevalon generate`: enumerate circuits, group them into classes, write them."""
from __future__ import annotations

import argparse
import sys
import time
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any, TextIO

from .. import ECCs, Evaluator, Gate, RawECCs
from .common import (CLASS_RECORDS, MAX_QUBITS, QUARTZ_JSON, UsageError, add_gate_option, add_seed_argument,
                     bounded_int, check_writable, chosen_seed, circuit_count, parse_gates, peak_memory_mib, seed_line,
                     stdout_to, write_quartz, wrote_records)
from . import progress

# A run that stopped before a size that would not fit in memory.
EXIT_STOPPED_FOR_MEMORY = 3


@dataclass
class Generated:
    eccs: ECCs
    explored: int
    evaluated: int
    offered: int
    seconds: float


def generate(nqubits: int, gates: Sequence[Gate], max_size: int, naive: bool, progress: TextIO | None,
             seed: int | None = None) -> Generated:
    """The classes of a search; equal seeds give equal classes, None an OS-seeded evaluator."""
    search = RawECCs.generate_naive if naive else RawECCs.generate
    start = time.perf_counter()
    with stdout_to(progress):
        raw, (explored, evaluated, offered) = search(Evaluator(nqubits, seed), list(gates), max_size)
    eccs = raw.simplify()
    return Generated(eccs, explored, evaluated, offered, time.perf_counter() - start)


def print_generated(g: Generated, multi: ECCs, out: TextIO) -> None:
    """The summary of a generation; `multi` is its classes of two or more circuits."""
    print_summary(len(g.eccs), len(multi), circuit_count(g.eccs), g, out)


def print_summary(classes: int, multi: int, circuits: int, g: Generated, out: TextIO) -> None:
    print(f"{classes} classes, {multi} with two or more circuits, {circuits} circuits", file=out)
    print(
        f"explored {g.explored}, evaluated {g.evaluated}, offered {g.offered}"
        f" in {g.seconds:.2f} s, peak memory {peak_memory_mib():.0f} MiB",
        file=out,
    )


def run(args: argparse.Namespace) -> int:
    gates = parse_gates(args.gates, args.qubits)
    if args.quartz_swaps and not args.quartz:
        raise UsageError("--quartz-swaps needs -q/--quartz FILE")
    # A long search must not end in an output that cannot be created.
    if args.records:
        check_writable(args.records, CLASS_RECORDS)
    if args.quartz:
        check_writable(args.quartz, QUARTZ_JSON)
    seed = chosen_seed(args)
    watcher = progress.LevelWatcher(
        args.size, progress.memory_limit(args.max_memory), progress.display_for(sys.stderr, args.progress)
    )
    start = time.perf_counter()
    try:
        raw, (explored, evaluated, offered), _ = RawECCs.generate_levels(
            Evaluator(args.qubits, seed), list(gates), args.size, watcher, args.naive
        )
    finally:
        watcher.close()
    # Unless --all, the single-circuit classes are never built.
    written = raw.simplify() if args.all else raw.simplify_filtered(2)
    del raw
    g = Generated(written, explored, evaluated, offered, time.perf_counter() - start)
    multi = len(written.filter_single()) if args.all else len(written)
    print_summary(watcher.last["classes"], multi, watcher.last["circuits"], g, sys.stdout)
    print(seed_line(seed))
    # Quartz first: a gate it cannot name fails the run before any file is written.
    if args.quartz:
        print(write_quartz(written, args.quartz, args.quartz_swaps))
    if args.records:
        written.dump_postcard(args.records)
        print(wrote_records(written, args.records))
    if watcher.refused is not None:
        sys.stdout.flush()
        print(f"trevalon: {progress.refusal_message(watcher.refused)}", file=sys.stderr)
        return EXIT_STOPPED_FOR_MEMORY
    return 0


def add_parser(sub: Any) -> None:
    gen: argparse.ArgumentParser = sub.add_parser(
        "generate",
        help="enumerate circuits and group them into equivalent-circuit classes",
        description="Enumerate every circuit over a gate set up to a size, group equal unitaries "
        "(up to global phase and qubit relabelling) into classes, and write them.",
    )
    gen.add_argument("-n", "--qubits", type=bounded_int(1, MAX_QUBITS), required=True, help="number of qubits (1 to 8)")
    gen.add_argument("-g", "--gates", required=True, help="gate set by display name, comma-separated, e.g. h,t,cx (adjoints are added)")
    gen.add_argument("-s", "--size", type=bounded_int(1, None), required=True, help="maximum number of gates in a circuit")
    gen.add_argument("--naive", action="store_true", help="use the naive search (every placement of every circuit)")
    gen.add_argument("-o", "--records", metavar="FILE", help="write the classes to FILE as binary records")
    gen.add_argument("-q", "--quartz", metavar="FILE",
                     help="write the classes to FILE as Quartz ECC-set JSON in the form Quartz's optimizer accepts: "
                     "one width per member, no swap gates (circuits that would need them are left out), "
                     "only the gates h, x, y, z, s, sdg, t, tdg, sx, cx, cz, ch and swap")
    gen.add_argument("--quartz-swaps", action="store_true",
                     help="with -q, keep every circuit, writing its qubit permutation as swap gates "
                     "(each circuit declares its own width; any gate name)")
    gen.add_argument("--all", action="store_true", help="also write classes of a single circuit")
    gen.add_argument("--progress", action="store_true",
                     help="print a status line every few seconds on standard error when it is no terminal"
                     " (on a terminal a progress bar per level is always shown)")
    gen.add_argument("--max-memory", metavar="SIZE", type=progress.parse_memory,
                     help="stop before a size whose estimated peak memory exceeds SIZE (e.g. 4G; default:"
                     " the memory available), keeping the classes up to the last complete size (exit status 3)")
    add_seed_argument(gen)
    add_gate_option(gen)
    gen.set_defaults(parser=gen, run=run)
