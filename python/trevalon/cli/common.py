"""What every subcommand shares: its failures, the readers of gate sets and
circuits, integer options, and the diversion of native progress output."""
from __future__ import annotations

import argparse
import contextlib
import io
import resource
from collections.abc import Callable, Iterator
from typing import TextIO

from .. import Circ, Gate, IdentityCirc, NativeAbort

MAX_QUBITS = 8
DEFAULT_ADDITIONAL_SIZE = 3
DEFAULT_COUNT_LIMIT = 100_000
# Rule application cuts identities into pieces through a table of index
# subsets that stops below 20 instructions.
MAX_IDENTITY_LEN = 19


class CommandError(Exception):
    """An expected failure of a subcommand: reported in one line, exit 1."""


class UsageError(Exception):
    """A bad command-line value found after parsing: reported like argparse, exit 2."""


def parse_gates(text: str, nqubits: int) -> list[Gate]:
    """Gates by display name ("h,t,cx"); each must fit on `nqubits` qubits."""
    names = [name.strip() for name in text.split(",")]
    if not any(names):
        raise UsageError("the gate set is empty")
    gates: list[Gate] = []
    for name in names:
        if not name:
            raise UsageError(f"empty gate name in {text!r}")
        gate = Gate.from_name(name)
        if gate is None:
            raise UsageError(f"unknown gate {name!r}")
        if gate.nqargs > nqubits:
            raise UsageError(
                f"gate {name} acts on {gate.nqargs} qubits, more than the {nqubits} of the circuits"
            )
        if gate.nqargs > 2:
            raise UsageError(f"gate {name} acts on {gate.nqargs} qubits; at most 2 are supported")
        if gate not in gates:
            gates.append(gate)
    return gates


def parse_circuit(text: str) -> Circ:
    """A circuit in the display form of its instructions (see `Circ.parse`)."""
    try:
        return Circ.parse(text)
    except ValueError as exc:
        raise UsageError(str(exc)) from None


def parse_identity(text: str) -> IdentityCirc:
    """The canonical form of an identity given in display form; fails when it is no identity.

    An equation "A = B" stands for the identity A followed by the inverse of B.
    """
    sides = text.split("=")
    if len(sides) > 2:
        raise UsageError(f"an equation has one '=', got {text!r}")
    circ = parse_circuit(sides[0])
    if len(sides) == 2:
        circ = circ + parse_circuit(sides[1]).inverse()
    if circ.len() > MAX_IDENTITY_LEN:
        raise UsageError(f"an identity may have at most {MAX_IDENTITY_LEN} instructions, this one has {circ.len()}")
    try:
        return circ.rotate_representative()
    except NativeAbort:
        raise CommandError(f"{text!r} is not an identity (its unitary is not the trailing permutation)") from None


def bounded_int(low: int, high: int | None) -> Callable[[str], int]:
    def convert(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"invalid integer: {text!r}") from None
        if value < low or (high is not None and value > high):
            bound = f"between {low} and {high}" if high is not None else f"at least {low}"
            raise argparse.ArgumentTypeError(f"must be {bound}, got {value}")
        return value

    return convert


def peak_memory_mib() -> float:
    """Peak resident memory of this process so far (Linux reports KiB)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


@contextlib.contextmanager
def stdout_to(target: TextIO | None) -> Iterator[None]:
    """Sends what the native layer writes to sys.stdout (progress lines) elsewhere, or nowhere."""
    with contextlib.redirect_stdout(target if target is not None else io.StringIO()):
        yield
