"""`trevalon demo` (and a bare `trevalon`): the whole pipeline in seconds."""
from __future__ import annotations

import argparse
import os
import sys
from typing import Any

from ..circuits import parse_identity
from ..errors import UsageError, escaped
from ..files import save
from ..gates import parse_gates
from ..generation import ClassRequest, generate_classes, print_summary, wrote_quartz, wrote_records
from ..options import add_subcommand
from ..progress import display_for
from ..proving import DEFAULT_ADDITIONAL_SIZE, DEFAULT_COUNT_LIMIT, build_prover, print_prover, prove_and_print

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
    sys.stdout.flush()
    g = generate_classes(ClassRequest(DEMO_QUBITS, gates, DEMO_SIZE), display_for(sys.stderr, lines_off_terminal=False))
    members, circuits = save(quartz, "the Quartz JSON", g.eccs.export_quartz)
    save(records, "the class records", g.eccs.dump_postcard)
    print_summary(g, sys.stdout)
    print(wrote_quartz(members, circuits, quartz, swaps=False))
    print(wrote_records(g.eccs, records))
    print()

    print(f"Building a prover from the classes up to {DEMO_PROVER_SIZE} gates")
    sys.stdout.flush()
    small = generate_classes(ClassRequest(DEMO_QUBITS, gates, DEMO_PROVER_SIZE), display=None)
    built = build_prover(small.eccs, None, display_for(sys.stderr, lines_off_terminal=False))
    save(prover_path, "the prover", built.prover.dump_postcard)
    print_prover(built, sys.stdout)
    print(f"wrote the prover to {prover_path}")
    print()

    prove_and_print(built.prover, parse_identity(DEMO_IDENTITY), DEFAULT_ADDITIONAL_SIZE, DEFAULT_COUNT_LIMIT,
                    sys.stdout)
    return 0


def add_parser(sub: Any) -> None:
    demo = add_subcommand(
        sub, "demo",
        help="generate, save, build a prover and print a proof, in seconds",
        description=f"Generate the classes over {{{DEMO_GATES}}} on {DEMO_QUBITS} qubits up to "
        f"{DEMO_SIZE} gates, write them as records and Quartz JSON, build a prover from the "
        f"classes up to {DEMO_PROVER_SIZE} gates, and print one proof.",
    )
    demo.add_argument("--out", metavar="DIR", default="trevalon-demo", help="directory for the files (default %(default)s)")
    demo.set_defaults(parser=demo, run=run)
