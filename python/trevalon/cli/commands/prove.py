"""`trevalon prove`: build an identity prover from a record file of classes."""
from __future__ import annotations

import argparse
import sys
from typing import Any

from ..files import CLASS_RECORDS, Path, check_outputs, load, save
from ..options import add_gate_option, add_seed_argument, add_subcommand, chosen_seed, seed_line
from ..progress import display_for
from ..proving import build_prover, print_prover


def run(args: argparse.Namespace) -> int:
    check_outputs([Path(args.records, "the class record file", output=False),
                   Path(args.output, "the prover file (-o)", output=True)])
    eccs = load(args.records, CLASS_RECORDS)
    seed = chosen_seed(args)
    # Off a terminal a status line every few seconds: builds can take minutes.
    built = build_prover(eccs, seed, display_for(sys.stderr, lines_off_terminal=True))
    save(args.output, "the prover", built.prover.dump_postcard)
    print_prover(built, sys.stdout)
    print(seed_line(seed))
    print(f"wrote the prover to {args.output}")
    return 0


def add_parser(sub: Any) -> None:
    prove = add_subcommand(
        sub, "prove",
        help="build an identity prover from a record file of classes",
        description="Build an identity prover from the classes in a record file and save it.",
    )
    prove.add_argument("records", metavar="RECORDS", help="record file of classes (from 'trevalon generate -o')")
    prove.add_argument("-o", "--output", metavar="FILE", required=True, help="where to save the prover")
    add_seed_argument(prove)
    add_gate_option(prove)
    prove.set_defaults(parser=prove, run=run)
