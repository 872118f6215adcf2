"""`trevalon prove`: build an identity prover from a record file of classes."""
from __future__ import annotations

import argparse
import sys
import time
from dataclasses import dataclass
from typing import Any, TextIO

from .. import ECCs, IdentityCirc, IdentityProver
from .common import (CLASS_RECORDS, PROVER_RECORDS, add_gate_option, add_seed_argument, check_writable, chosen_seed,
                     load_file, seed_line)


def inserted_identities(eccs: ECCs) -> set[IdentityCirc]:
    """The distinct identities a prover built from `eccs` inserts."""
    return {identity for identity, _, _ in eccs.to_identity_circuits()}


@dataclass
class BuiltProver:
    prover: IdentityProver
    inserted: int
    assumed: int
    derived: int
    seconds: float


def build_prover(eccs: ECCs, seed: int | None = None) -> BuiltProver:
    """A prover from `eccs`; `seed` fixes its identity checks (the prover never depends on it)."""
    start = time.perf_counter()
    prover = IdentityProver.build_from_eccs(eccs, seed)
    seconds = time.perf_counter() - start
    inserted = inserted_identities(eccs)
    assumed = prover.get_assumed()
    derived = len(inserted - set(assumed))
    return BuiltProver(prover, len(inserted), len(assumed), derived, seconds)


def print_prover(b: BuiltProver, out: TextIO) -> None:
    print(
        f"inserted {b.inserted} identities: {b.assumed} assumed, {b.derived} derived"
        f" in {b.seconds:.2f} s",
        file=out,
    )


def run(args: argparse.Namespace) -> int:
    check_writable(args.output, PROVER_RECORDS)
    eccs = load_file(args.records, CLASS_RECORDS, ECCs.from_postcard)
    seed = chosen_seed(args)
    built = build_prover(eccs, seed)
    built.prover.dump_postcard(args.output)
    print_prover(built, sys.stdout)
    print(seed_line(seed))
    print(f"wrote the prover to {args.output}")
    return 0


def add_parser(sub: Any) -> None:
    prove: argparse.ArgumentParser = sub.add_parser(
        "prove",
        help="build an identity prover from a record file of classes",
        description="Build an identity prover from the classes in a record file and save it.",
    )
    prove.add_argument("records", metavar="RECORDS", help="record file of classes (from 'trevalon generate -o')")
    prove.add_argument("-o", "--output", metavar="FILE", required=True, help="where to save the prover")
    add_seed_argument(prove)
    add_gate_option(prove)
    prove.set_defaults(parser=prove, run=run)
