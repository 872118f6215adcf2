"""`trevalon proof`: print the proof of an identity from a saved prover."""
from __future__ import annotations

import argparse
import sys
from typing import Any

from ..circuits import parse_identity
from ..errors import CommandError, UsageError, escaped
from ..files import IDENTITY_LIST, PROVER_RECORDS, Path, check_outputs, load, save
from ..options import add_gate_option, add_subcommand, bounded_int
from ..proving import DEFAULT_ADDITIONAL_SIZE, DEFAULT_COUNT_LIMIT, prove_and_print, prover_qubits


def _prove_file(args: argparse.Namespace, prover: Any, nqubits: int) -> int:
    """Proves every identity of the file; each failing line is reported on
    standard error with its number, the others are still proved."""
    text = load(args.file, IDENTITY_LIST)
    failed = total = 0
    for number, line in enumerate(text.splitlines(), start=1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        total += 1
        try:
            identity = parse_identity(line, nqubits)
            prove_and_print(prover, identity, args.additional_size, args.count_limit, sys.stdout)
        except (UsageError, CommandError) as exc:
            sys.stdout.flush()
            print(f"trevalon: error: {escaped(args.file)}, line {number}: {exc}", file=sys.stderr)
            failed += 1
    sys.stdout.flush()
    print(f"trevalon: proved {total - failed} of {total} identities of {escaped(args.file)}", file=sys.stderr)
    return 1 if failed else 0


def run(args: argparse.Namespace) -> int:
    if (args.identity is None) == (args.file is None):
        raise UsageError("give either one IDENTITY or -f FILE")
    if args.file is not None and args.json is not None:
        raise UsageError("--json writes the proof of a single IDENTITY, not of -f FILE")
    paths = [Path(args.prover, "the prover file", output=False)]
    if args.file is not None:
        paths.append(Path(args.file, "the file of identities (-f)", output=False))
    if args.json is not None:
        paths.append(Path(args.json, "the proof file (--json)", output=True))
    check_outputs(paths)
    prover = load(args.prover, PROVER_RECORDS)
    nqubits = prover_qubits(prover)
    if args.file is not None:
        return _prove_file(args, prover, nqubits)
    identity = parse_identity(args.identity, nqubits)
    proof = prove_and_print(prover, identity, args.additional_size, args.count_limit, sys.stdout)
    if args.json is not None:
        save(args.json, "the proof", proof.dump_json)
    return 0


def add_parser(sub: Any) -> None:
    proof = add_subcommand(
        sub, "proof",
        help="print the proof of an identity from a saved prover",
        description="Load a prover and print the proof of an identity (or of every identity in a file) "
        "with the step that gives each derived entry, or say that it is not derivable within the limits "
        "(exit status 1).",
    )
    proof.add_argument("prover", metavar="PROVER", help="prover file (from 'trevalon prove')")
    proof.add_argument(
        "identity", metavar="IDENTITY", nargs="?",
        help='instructions in display form, e.g. "cx(0, 1) t(0) cx(0, 1) tdg(0)", optionally followed by '
        'the trailing permutation, e.g. "(1 0)"; or an equation "A = B", meaning A followed by the inverse '
        'of B, e.g. "h(0) x(0) h(0) = z(0)"',
    )
    proof.add_argument("-f", "--file", metavar="FILE",
                       help="prove every identity of FILE (one per line, '#' starts a comment line) "
                       "with one load of the prover; each failing line is reported with its number, "
                       "the others are still proved; exit status 1 when any fails")
    proof.add_argument("--json", metavar="FILE",
                       help="also write the proof as a JSON document for 'trevalon check-proof'")
    proof.add_argument("--additional-size", type=bounded_int(0, None), default=DEFAULT_ADDITIONAL_SIZE,
                       help="how many gates longer than the identity the search may go (default %(default)s)")
    proof.add_argument("--count-limit", type=bounded_int(0, None), default=DEFAULT_COUNT_LIMIT,
                       help="most states a search may visit (default %(default)s)")
    add_gate_option(proof)
    proof.set_defaults(parser=proof, run=run)
