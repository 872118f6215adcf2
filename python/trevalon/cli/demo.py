"""`trevalon demo` (and a bare `trevalon`): the whole pipeline in seconds."""
from __future__ import annotations

import argparse
import os
import sys
from typing import Any

from .common import (DEFAULT_ADDITIONAL_SIZE, DEFAULT_COUNT_LIMIT, UsageError, escaped, parse_gates,
                     parse_identity, write_quartz, wrote_records)
from .generate import generate, print_generated
from .proof import export_proof, print_proof
from .prove import build_prover, print_prover

# The embedded default run: large enough to show real classes, small enough
# to finish in seconds on one core.
DEMO_GATES = "h,t,cx"
DEMO_QUBITS = 3
DEMO_SIZE = 7
DEMO_PROVER_SIZE = 3
DEMO_IDENTITY = "cx(0, 1) t(0) cx(1, 0) cx(0, 1) tdg(1) (1 0)"


def run(args: argparse.Namespace) -> int:
    out_dir: str = args.out
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise UsageError(f"--out {escaped(out_dir)}: is a file; the output must be a directory")
    os.makedirs(out_dir, exist_ok=True)
    records = os.path.join(out_dir, "eccs.bin")
    quartz = os.path.join(out_dir, "eccs.json")
    prover_path = os.path.join(out_dir, "prover.bin")
    gates = parse_gates(DEMO_GATES, DEMO_QUBITS)

    print(f"Generating classes over {{{DEMO_GATES.replace(',', ', ')}}} on {DEMO_QUBITS} qubits, up to {DEMO_SIZE} gates")
    g = generate(DEMO_QUBITS, gates, DEMO_SIZE, False, None)
    multi = g.eccs.filter_single()
    print_generated(g, multi, sys.stdout)
    print(write_quartz(multi, quartz, swaps=False))
    multi.dump_postcard(records)
    print(wrote_records(multi, records))
    print()

    print(f"Building a prover from the classes up to {DEMO_PROVER_SIZE} gates")
    small = generate(DEMO_QUBITS, gates, DEMO_PROVER_SIZE, False, None).eccs.filter_single()
    built = build_prover(small)
    built.prover.dump_postcard(prover_path)
    print_prover(built, sys.stdout)
    print(f"wrote the prover to {prover_path}")
    print()

    identity = parse_identity(DEMO_IDENTITY)
    proof = export_proof(built.prover, identity, DEFAULT_ADDITIONAL_SIZE, DEFAULT_COUNT_LIMIT, None)
    print_proof(identity, proof, DEFAULT_ADDITIONAL_SIZE, DEFAULT_COUNT_LIMIT, sys.stdout)
    return 0


def add_parser(sub: Any) -> None:
    demo: argparse.ArgumentParser = sub.add_parser(
        "demo",
        help="generate, save, build a prover and print a proof, in seconds",
        description=f"Generate the classes over {{{DEMO_GATES}}} on {DEMO_QUBITS} qubits up to "
        f"{DEMO_SIZE} gates, write them as records and Quartz JSON, build a prover from the "
        f"classes up to {DEMO_PROVER_SIZE} gates, and print one proof.",
    )
    demo.add_argument("--out", metavar="DIR", default="trevalon-demo", help="directory for the files (default %(default)s)")
    demo.set_defaults(parser=demo, run=run)
