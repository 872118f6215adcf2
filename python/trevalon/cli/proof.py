"""`trevalon proof`: print the proof of an identity from a saved prover."""
from __future__ import annotations

import argparse
import sys
from typing import Any, TextIO

from .. import IdentityCirc, IdentityProver, Proof
from .common import (DEFAULT_ADDITIONAL_SIZE, DEFAULT_COUNT_LIMIT, PROVER_RECORDS, CommandError, add_gate_option,
                     bounded_int, load_file, parse_identity, prover_qubits, stdout_to)


def export_proof(
    prover: IdentityProver, identity: IdentityCirc, additional_size: int, count_limit: int, diagnostics: TextIO | None
) -> Proof | None:
    """The proof of `identity`; the tracker's exploration lines go to `diagnostics` (or nowhere)."""
    with stdout_to(diagnostics):
        return prover.export_proof(identity, additional_size, count_limit)


def print_proof(identity: IdentityCirc, proof: Proof | None, additional_size: int, count_limit: int, out: TextIO) -> None:
    """Writes the proof to `out`; no proof is a failure (CommandError)."""
    if proof is None:
        raise CommandError(f"{identity} is not derivable within {additional_size} extra gates and {count_limit} states")
    print(f"Proof of {identity}:", file=out)
    out.write(str(proof))


def run(args: argparse.Namespace) -> int:
    prover = load_file(args.prover, PROVER_RECORDS, IdentityProver.from_postcard)
    identity = parse_identity(args.identity, prover_qubits(prover))
    # Standard output holds only the proof; exploration lines are diagnostics.
    proof = export_proof(prover, identity, args.additional_size, args.count_limit, sys.stderr)
    print_proof(identity, proof, args.additional_size, args.count_limit, sys.stdout)
    return 0


def add_parser(sub: Any) -> None:
    proof: argparse.ArgumentParser = sub.add_parser(
        "proof",
        help="print the proof of an identity from a saved prover",
        description="Load a prover and print the proof of an identity, or say that it is not "
        "derivable within the limits (exit status 1).",
    )
    proof.add_argument("prover", metavar="PROVER", help="prover file (from 'trevalon prove')")
    proof.add_argument(
        "identity",
        metavar="IDENTITY",
        help='instructions in display form, e.g. "cx(0, 1) t(0) cx(0, 1) tdg(0)", optionally followed by '
        'the trailing permutation, e.g. "(1 0)"',
    )
    proof.add_argument("--additional-size", type=bounded_int(0, None), default=DEFAULT_ADDITIONAL_SIZE,
                       help="how many gates longer than the identity the search may go (default %(default)s)")
    proof.add_argument("--count-limit", type=bounded_int(0, None), default=DEFAULT_COUNT_LIMIT,
                       help="most states a search may visit (default %(default)s)")
    add_gate_option(proof)
    proof.set_defaults(parser=proof, run=run)
