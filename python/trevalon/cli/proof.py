"""`trevalon proof`: print the proof of an identity from a saved prover."""
from __future__ import annotations

import argparse
import sys
from typing import Any, TextIO

from .. import Circ, IdentityCirc, IdentityProver, Proof
from .common import (DEFAULT_ADDITIONAL_SIZE, DEFAULT_COUNT_LIMIT, PROVER_RECORDS, CommandError, UsageError,
                     add_gate_option, bounded_int, load_file, parse_identity, prover_qubits, stdout_to)


def export_proof(
    prover: IdentityProver, identity: IdentityCirc, additional_size: int, count_limit: int, diagnostics: TextIO | None
) -> Proof | None:
    """The proof of `identity`; the tracker's exploration lines go to `diagnostics` (or nowhere)."""
    with stdout_to(diagnostics):
        return prover.export_proof(identity, additional_size, count_limit)


def _circuit_text(circ: Circ) -> str:
    """The instructions, then the permutation when it moves a qubit."""
    parts = [str(instr) for instr in circ.instrs]
    perm = circ.perm
    if list(perm) != list(range(len(perm))):
        parts.append("(" + " ".join(map(str, perm)) + ")")
    return " ".join(parts)


def step_lines(proof: Proof) -> list[str]:
    """Entry by entry, how it follows: "0 = 2 with [piece] replaced by [replacement] (rule 1)"."""
    lines = []
    for i, ((_, dep), step) in enumerate(zip(proof.raw, proof.steps)):
        if dep is None:
            lines.append(f"{i} assumed")
        elif step is None:
            lines.append(f"{i} <- {dep[0]}, {dep[1]}")
        else:
            lines.append(
                f"{i} = {step['rewritten']} with [{_circuit_text(step['piece'])}] replaced by "
                f"[{_circuit_text(step['replacement'])}] (rule {step['rule']})"
            )
    return lines


def print_proof(identity: IdentityCirc, proof: Proof | None, additional_size: int, count_limit: int, out: TextIO) -> None:
    """Writes the proof and its steps to `out`; no proof is a failure (CommandError)."""
    if proof is None:
        raise CommandError(f"{identity} is not derivable within {additional_size} extra gates and {count_limit} states")
    print(f"Proof of {identity}:", file=out)
    out.write(str(proof))
    print("Steps:", file=out)
    for line in step_lines(proof):
        print(f"  {line}", file=out)


def read_identity_file(path: str, nqubits: int) -> list[IdentityCirc]:
    """The identities of a file, one per line; blank lines and lines starting with '#' are skipped."""
    identities = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            try:
                identities.append(parse_identity(text, nqubits))
            except (UsageError, CommandError) as exc:
                raise CommandError(f"{path}, line {number}: {exc}") from None
    return identities


def run(args: argparse.Namespace) -> int:
    if (args.identity is None) == (args.file is None):
        raise UsageError("give either one IDENTITY or -f FILE")
    if args.file is not None and args.json is not None:
        raise UsageError("--json writes the proof of a single IDENTITY, not of -f FILE")
    prover = load_file(args.prover, PROVER_RECORDS, IdentityProver.from_postcard)
    nqubits = prover_qubits(prover)
    if args.identity is not None:
        identity = parse_identity(args.identity, nqubits)
        # Standard output holds only the proof; exploration lines are diagnostics.
        proof = export_proof(prover, identity, args.additional_size, args.count_limit, sys.stderr)
        print_proof(identity, proof, args.additional_size, args.count_limit, sys.stdout)
        if proof is not None and args.json is not None:
            proof.dump_json(args.json)
        return 0
    # Every identity is read before any is proved, so a bad line fails at once.
    all_proved = True
    for identity in read_identity_file(args.file, nqubits):
        proof = export_proof(prover, identity, args.additional_size, args.count_limit, sys.stderr)
        try:
            print_proof(identity, proof, args.additional_size, args.count_limit, sys.stdout)
        except CommandError as exc:
            # One line per identity that fails; the others are still proved.
            print(f"trevalon: error: {exc}", file=sys.stderr)
            all_proved = False
    return 0 if all_proved else 1


def add_parser(sub: Any) -> None:
    proof: argparse.ArgumentParser = sub.add_parser(
        "proof",
        help="print the proof of an identity from a saved prover",
        description="Load a prover and print the proof of an identity (or of every identity in a file) "
        "with the step that gives each derived entry, or say that it is not derivable within the limits "
        "(exit status 1).",
    )
    proof.add_argument("prover", metavar="PROVER", help="prover file (from 'trevalon prove')")
    proof.add_argument(
        "identity",
        metavar="IDENTITY",
        nargs="?",
        help='instructions in display form, e.g. "cx(0, 1) t(0) cx(0, 1) tdg(0)", optionally followed by '
        'the trailing permutation, e.g. "(1 0)"; or an equation "A = B", meaning A followed by the inverse '
        'of B, e.g. "h(0) x(0) h(0) = z(0)"',
    )
    proof.add_argument("-f", "--file", metavar="FILE",
                       help="prove every identity of FILE (one per line, '#' starts a comment line) "
                       "with one load of the prover; exit status 1 when any is not derivable")
    proof.add_argument("--json", metavar="FILE",
                       help="also write the proof as a JSON document for 'trevalon check-proof'")
    proof.add_argument("--additional-size", type=bounded_int(0, None), default=DEFAULT_ADDITIONAL_SIZE,
                       help="how many gates longer than the identity the search may go (default %(default)s)")
    proof.add_argument("--count-limit", type=bounded_int(0, None), default=DEFAULT_COUNT_LIMIT,
                       help="most states a search may visit (default %(default)s)")
    add_gate_option(proof)
    proof.set_defaults(parser=proof, run=run)
