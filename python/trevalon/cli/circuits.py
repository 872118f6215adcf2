"""Circuits and identities as a user writes them on the command line: the
display form of their instructions, or the path of an OpenQASM 2.0 file."""
from __future__ import annotations

from .. import Circ, IdentityCirc, IdentityProver, NativeAbort, Program
from .errors import CommandError, UsageError, escaped
from .files import QASM, load
from .gates import known_gates

# Rule application cuts identities into pieces through a table of index
# subsets that stops at this many instructions.
MAX_IDENTITY_LEN: int = IdentityProver.MAX_IDENTITY_LEN
# The line `optimize` ends a relabelled circuit with; the reader takes it back.
RELABELLING_COMMENT = "// trevalon relabelling (wire k carries input qubit r[k]): "


def read_program(path: str) -> tuple[Program, list[int] | None]:
    """The program of an OpenQASM file, and the relabelling a previous
    `optimize` stated in it (wire k carries input qubit r[k]), or None."""
    program, relabelling = load(path, QASM)
    return program, relabelling


def parse_circuit(text: str) -> Circ:
    """A circuit in the display form of its instructions (see `Circ.parse`), or the
    path of an OpenQASM 2.0 file of at most 8 qubits when `text` ends in ".qasm"."""
    if text.endswith(".qasm"):
        program, relabelling = read_program(text)
        if relabelling is not None and relabelling != sorted(relabelling):
            raise UsageError(f"{escaped(text)}: its wires are relabelled (a 'trevalon relabelling' line); "
                             "an identity needs the circuit in its input order")
        try:
            return program.to_circ()
        except (ValueError, NativeAbort) as exc:
            raise UsageError(f"{escaped(text)}: {escaped(str(exc))}") from None
    try:
        return Circ.parse(text)
    except ValueError as exc:
        message = escaped(str(exc))
        if "unknown gate" in message:
            message += f" ({known_gates()})"
        raise UsageError(message) from None


def parse_identity(text: str, nqubits: int | None = None) -> IdentityCirc:
    """The canonical form of an identity given in display form; fails when it
    is no identity, or when it uses a qubit at or beyond `nqubits` (when given).

    An equation "A = B" stands for the identity A followed by the inverse of B.
    """
    sides = text.split("=")
    if len(sides) > 2:
        raise UsageError(f"an equation has one '=', got {escaped(text)!r}")
    circ = parse_circuit(sides[0].strip())
    if len(sides) == 2:
        circ = circ + parse_circuit(sides[1].strip()).inverse()
    if nqubits is not None and circ.nqubits() > nqubits:
        raise UsageError(
            f"qubit {circ.nqubits() - 1} is out of range: the prover's identities act on "
            f"{nqubits} qubits (0 to {nqubits - 1})"
        )
    if circ.len() > MAX_IDENTITY_LEN:
        raise UsageError(f"an identity may have at most {MAX_IDENTITY_LEN} instructions, this one has {circ.len()}")
    try:
        return circ.rotate_representative()
    except NativeAbort:
        raise CommandError(f"{escaped(text)!r} is not an identity (its unitary is not the trailing permutation)") from None
