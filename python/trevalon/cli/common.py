"""What every subcommand shares: its failures, the readers of gate sets and
circuits, integer options, seeds, the Quartz export, and the diversion of
native progress output."""
from __future__ import annotations

import argparse
import contextlib
import io
import json
import resource
import secrets
from collections.abc import Callable, Iterator
from typing import TextIO

from .. import Circ, ECCs, Gate, IdentityCirc, NativeAbort, Program

MAX_QUBITS = 8
DEFAULT_ADDITIONAL_SIZE = 3
DEFAULT_COUNT_LIMIT = 100_000
# Rule application cuts identities into pieces through a table of index
# subsets that stops below 20 instructions.
MAX_IDENTITY_LEN = 19
# Seeds are the 64-bit words of the native random generator.
MAX_SEED = 2**64 - 1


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
    """A circuit in the display form of its instructions (see `Circ.parse`), or the
    path of an OpenQASM 2.0 file of at most 8 qubits when `text` ends in ".qasm"."""
    try:
        if text.endswith(".qasm"):
            return Program.from_qasm_file(text).to_circ()
        return Circ.parse(text)
    except OSError as exc:
        raise CommandError(f"cannot read {text}: {exc}") from None
    except ValueError as exc:
        raise UsageError(str(exc)) from None


def parse_identity(text: str) -> IdentityCirc:
    """The canonical form of an identity given in display form; fails when it is no identity.

    An equation "A = B" stands for the identity A followed by the inverse of B.
    """
    sides = text.split("=")
    if len(sides) > 2:
        raise UsageError(f"an equation has one '=', got {text!r}")
    circ = parse_circuit(sides[0].strip())
    if len(sides) == 2:
        circ = circ + parse_circuit(sides[1].strip()).inverse()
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


def add_seed_argument(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--seed", type=bounded_int(0, MAX_SEED), metavar="N",
        help="seed every random draw with N (0 to 2**64-1) so the run can be repeated "
        "exactly; without it a random seed is drawn, and either way the seed is printed",
    )


def chosen_seed(args: argparse.Namespace) -> int:
    """The run's seed: --seed, or a fresh random one."""
    return int(args.seed) if args.seed is not None else secrets.randbits(64)


def seed_line(seed: int) -> str:
    """What a seeded run prints, so that it can be repeated."""
    return f"seed {seed} (repeat with --seed {seed})"


def write_quartz(eccs: ECCs, path: str, swaps: bool) -> str:
    """Writes `eccs` as Quartz JSON and says what was written.

    By default the form Quartz's optimiser accepts (one width per member, no
    swap gates, only gates Quartz knows: a ValueError names any other gate and
    no file is touched); `swaps` keeps every circuit, its permutation written
    out as swap gates.
    """
    if swaps:
        eccs.dump_quartz(path)
    else:
        eccs.dump_quartz_for_optimizer(path)
    with open(path, encoding="utf-8") as f:
        members = json.load(f)[1]
    circuits = sum(len(member) for member in members.values())
    form = "with swap gates" if swaps else "for Quartz's optimizer"
    return f"wrote {len(members)} members, {circuits} circuits to {path} (Quartz JSON {form})"


def peak_memory_mib() -> float:
    """Peak resident memory of this process so far (Linux reports KiB)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


@contextlib.contextmanager
def stdout_to(target: TextIO | None) -> Iterator[None]:
    """Sends what the native layer writes to sys.stdout (progress lines) elsewhere, or nowhere."""
    with contextlib.redirect_stdout(target if target is not None else io.StringIO()):
        yield
