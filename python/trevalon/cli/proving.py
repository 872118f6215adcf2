"""Building a prover and proving identities with it, for `prove`, `proof`
and `demo`: the build reports to the progress display, the proof search's
own lines never reach the console, and proofs print in one form."""
from __future__ import annotations

import contextlib
import io
import time
from collections.abc import Mapping
from dataclasses import dataclass
from typing import TextIO

from .. import Circ, ECCs, IdentityCirc, IdentityProver, Proof
from .errors import CommandError
from .progress import Display, Moment

DEFAULT_ADDITIONAL_SIZE = 3
DEFAULT_COUNT_LIMIT = 100_000


@dataclass
class BuiltProver:
    prover: IdentityProver
    inserted: int
    assumed: int
    derived: int
    seconds: float


class _BuildWatcher:
    """The `watch` of `IdentityProver.build_from_eccs`: feeds the display."""

    def __init__(self, display: Display | None) -> None:
        self.display = display
        self.phase: str | None = None

    def __call__(self, status: Mapping[str, object]) -> bool:
        if self.display is None:
            return True
        phase = str(status["phase"])
        done, total, assumed = int(status["done"]), int(status["total"]), int(status["assumed"])  # type: ignore[call-overload]
        self.display.show(
            Moment(phase, done, total, "identities", f"{done:,} of {total:,} identities, {assumed:,} assumed"),
            phase != self.phase)
        self.phase = phase
        return True


def build_prover(eccs: ECCs, seed: int | None, display: Display | None) -> BuiltProver:
    """A prover from `eccs`; `seed` fixes its identity checks (the prover never depends on it)."""
    start = time.perf_counter()
    try:
        prover = IdentityProver.build_from_eccs(eccs, seed, watch=_BuildWatcher(display))
    finally:
        if display is not None:
            display.close()
    seconds = time.perf_counter() - start
    inserted = {identity for identity, _, _ in eccs.to_identity_circuits()}
    # The prover also holds the classes over symbols renamed; the report counts the file's own identities.
    assumed = inserted & set(prover.get_assumed())
    return BuiltProver(prover, len(inserted), len(assumed), len(inserted - assumed), seconds)


def print_prover(b: BuiltProver, out: TextIO) -> None:
    print(f"inserted {b.inserted} identities: {b.assumed} assumed, {b.derived} derived in {b.seconds:.2f} s", file=out)


def prover_qubits(prover: IdentityProver) -> int:
    """How many qubits a prover's identities act on: the most any assumed identity uses
    (prover files do not record the qubit count of the classes they came from)."""
    return max((identity.nqubits() for identity in prover.get_assumed()), default=0)


def prover_gates(prover: IdentityProver) -> set[str]:
    """The display names of the gates the prover's identities use."""
    return {str(instr.gate) for identity in prover.get_assumed() for instr in identity.inner.instrs}


def find_proof(prover: IdentityProver, identity: IdentityCirc, additional_size: int, count_limit: int) -> Proof | None:
    """The proof of `identity`, or None; the search's exploration lines are dropped."""
    with contextlib.redirect_stdout(io.StringIO()):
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
            lines.append(f"{i} = {step['rewritten']} with [{_circuit_text(step['piece'])}] replaced by "
                         f"[{_circuit_text(step['replacement'])}] (rule {step['rule']})")
    return lines


def not_proved(identity: IdentityCirc, prover: IdentityProver, additional_size: int, count_limit: int) -> str:
    """Why no proof was found: gates the prover has never seen, or the search's bounds."""
    unseen = sorted({str(instr.gate) for instr in identity.inner.instrs} - prover_gates(prover))
    if unseen:
        return (f"{identity} uses {', '.join(unseen)}, which no identity of the prover holds; "
                "build the prover from classes over these gates")
    return f"{identity} is not derivable within {additional_size} extra gates and {count_limit} states"


def print_proof(identity: IdentityCirc, proof: Proof, out: TextIO) -> None:
    print(f"Proof of {identity}:", file=out)
    out.write(str(proof))
    print("Steps:", file=out)
    for line in step_lines(proof):
        print(f"  {line}", file=out)


def prove_and_print(prover: IdentityProver, identity: IdentityCirc, additional_size: int, count_limit: int,
                    out: TextIO) -> Proof:
    """Prints the proof of `identity`; no proof is a failure (CommandError)."""
    proof = find_proof(prover, identity, additional_size, count_limit)
    if proof is None:
        raise CommandError(not_proved(identity, prover, additional_size, count_limit))
    print_proof(identity, proof, out)
    return proof
