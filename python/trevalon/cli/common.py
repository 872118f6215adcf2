"""What every subcommand shares: its failures, the readers of gate sets,
user gates and circuits, integer options, seeds, the wording of file errors,
the Quartz export, and the diversion of native progress output."""
from __future__ import annotations

import argparse
import contextlib
import io
import json
import os
import re
import resource
import secrets
import tempfile
from collections.abc import Callable, Iterator
from typing import TextIO, TypeVar

import numpy as np

from .. import Circ, ECCs, Gate, IdentityCirc, IdentityProver, NativeAbort, Program

MAX_QUBITS = 8
DEFAULT_ADDITIONAL_SIZE = 3
DEFAULT_COUNT_LIMIT = 100_000
# Rule application cuts identities into pieces through a table of index
# subsets that stops below 20 instructions.
MAX_IDENTITY_LEN = 19
# Sizes and limits cross to the native layer as unsigned 64-bit integers.
U64_MAX = 2**64 - 1

# The display forms of the registry's built-in gates, in id order.
BUILTIN_GATES = (
    "i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs", "csdg", "swap",
    "t1/2", "tdg1/2", "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)",
)
# Names of gates given with --gate in this process, in the order given.
USER_GATES: list[str] = []
# A user gate's name must read back from circuit text and record files.
USER_GATE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")

CLASS_RECORDS = "class record file"
PROVER_RECORDS = "prover file"
QUARTZ_JSON = "Quartz JSON file"
# Seeds are the 64-bit words of the native random generator.
MAX_SEED = U64_MAX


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
            raise UsageError(f"unknown gate {name!r} ({known_gates()})")
        if gate.nqargs > nqubits:
            raise UsageError(
                f"gate {name} acts on {gate.nqargs} qubits, more than the {nqubits} of the circuits"
            )
        if gate.nqargs > 2:
            raise UsageError(f"gate {name} acts on {gate.nqargs} qubits; at most 2 are supported")
        if gate not in gates:
            gates.append(gate)
    return gates


def known_gates() -> str:
    """The gate names a command line may use, for messages about an unknown one."""
    return "known gates: " + ", ".join((*BUILTIN_GATES, *USER_GATES))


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
        message = str(exc)
        if "unknown gate" in message:
            message += f" ({known_gates()})"
        raise UsageError(message) from None


def prover_qubits(prover: IdentityProver) -> int:
    """How many qubits a prover's identities act on: the most any assumed identity uses
    (prover files do not record the qubit count of the classes they came from)."""
    return max((identity.nqubits() for identity in prover.get_assumed()), default=0)


def parse_identity(text: str, nqubits: int | None = None) -> IdentityCirc:
    """The canonical form of an identity given in display form; fails when it
    is no identity, or when it uses a qubit at or beyond `nqubits` (when given).

    An equation "A = B" stands for the identity A followed by the inverse of B.
    """
    sides = text.split("=")
    if len(sides) > 2:
        raise UsageError(f"an equation has one '=', got {text!r}")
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
        raise CommandError(f"{text!r} is not an identity (its unitary is not the trailing permutation)") from None


def bounded_int(low: int, high: int | None) -> Callable[[str], int]:
    """An argparse type for integers from `low` to `high`; without `high`, up
    to the native layer's limit (2^64 - 1), so no value fails later."""
    top = U64_MAX if high is None else high

    def convert(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"invalid integer: {escaped(text)[:40]!r}") from None
        if value < low or value > top:
            bound = f"between {low} and {high}" if high is not None else f"at least {low}"
            if value > U64_MAX:
                bound += f" and at most {U64_MAX}"
            shown = text if len(text) <= 40 else text[:37] + "..."
            raise argparse.ArgumentTypeError(f"must be {bound}, got {shown}")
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


def escaped(text: str) -> str:
    """`text` with unprintable characters written as escapes (\\x00, \\n, ...)."""
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text)


Loaded = TypeVar("Loaded")

# What a record reader says when a name it read is no registered gate.
_UNKNOWN_GATE = re.compile(r"Failed to deserialize Gate16 from ([A-Za-z_][^\s(),]*(?:\([^()]*\))?)")


def load_file(path: str, kind: str, load: Callable[[str], Loaded]) -> Loaded:
    """`load(path)`, with every failure worded as "PATH: what was expected (why)".

    The Python API's exceptions stay as they are; only the command line words
    them, naming the file and the kind of file it needed."""
    shown = escaped(path)
    if os.path.isdir(path):
        raise CommandError(f"{shown}: is a directory, expected a {kind}")
    if not os.path.exists(path):
        raise CommandError(f"{shown}: no such file (expected a {kind})")
    try:
        return load(path)
    except OSError as exc:
        raise CommandError(f"{shown}: cannot read the {kind} ({escaped(exc.strerror or str(exc))})") from None
    except (ValueError, NativeAbort) as exc:
        reason = escaped(str(exc))
        unknown = _UNKNOWN_GATE.fullmatch(reason)
        if unknown:
            raise CommandError(
                f"{shown}: names the gate {unknown.group(1)!r}, which is not defined here "
                f"(give user gates with --gate NAME=FILE.npy), or is not a {kind}"
            ) from None
        raise CommandError(f"{shown}: not a {kind} ({_clipped(reason)})") from None


def _clipped(text: str) -> str:
    return text if len(text) <= 120 else text[:117] + "..."


def check_writable(path: str, kind: str) -> None:
    """Fails now, before any long work, when `path` cannot receive the file:
    a directory, a missing folder, or one this process may not write in.

    Saves replace their target through a new file in the same folder, so
    creating (and removing) such a file there is the test."""
    shown = escaped(path)
    if os.path.isdir(path):
        raise CommandError(f"{shown}: is a directory, expected a file name for the {kind}")
    folder = os.path.dirname(path) or "."
    try:
        with tempfile.NamedTemporaryFile(dir=folder, prefix=".trevalon-check-"):
            pass
    except OSError as exc:
        raise CommandError(f"{shown}: cannot create the {kind} there ({escaped(exc.strerror or str(exc))})") from None


def add_gate_option(parser: argparse.ArgumentParser) -> None:
    """The --gate option of every subcommand that reads gate names."""
    parser.add_argument(
        "--gate",
        action="append",
        default=[],
        metavar="NAME=FILE.npy",
        help="define a gate NAME by the unitary in a NumPy .npy file (repeatable); "
        "use it in -g, in circuits and in record files",
    )


def define_gates(specs: list[str]) -> None:
    """Registers each --gate NAME=FILE.npy, so later gate names resolve to it."""
    for spec in specs:
        name, sep, path = spec.partition("=")
        if not sep or not path:
            raise UsageError(f"--gate expects NAME=FILE.npy, got {escaped(spec)!r}")
        if not USER_GATE_NAME.fullmatch(name):
            raise UsageError(
                f"--gate {escaped(name)!r}: a gate name is letters, digits and '_', not starting with a digit"
            )
        matrix = load_file(path, "NumPy .npy file holding a unitary matrix", _load_npy)
        taken = Gate.from_name(name)
        try:
            gate = Gate(name, [], matrix)
        except NativeAbort as exc:
            raise CommandError(f"{escaped(path)}: not a gate matrix ({exc})") from None
        if str(gate) != name:
            raise CommandError(f"--gate {name}: the matrix in {escaped(path)} is the registered gate {gate}; use that name")
        if taken is not None and taken != gate:
            raise CommandError(f"--gate {name}: the name is taken by another registered gate")
        if name not in USER_GATES:
            USER_GATES.append(name)


def _load_npy(path: str) -> np.ndarray:
    try:
        loaded = np.load(path, allow_pickle=False)
    except ValueError:
        raise ValueError("not in NumPy's .npy format") from None
    if not isinstance(loaded, np.ndarray) or loaded.ndim != 2 or not np.issubdtype(loaded.dtype, np.number):
        what = f"an array of shape {loaded.shape} and type {loaded.dtype}" if isinstance(loaded, np.ndarray) else "an archive"
        raise ValueError(f"expected a two-dimensional numeric array, found {what}")
    return np.asarray(loaded, dtype=np.complex128)


def circuit_count(eccs: ECCs) -> int:
    return eccs.circuit_count()


def wrote_records(eccs: ECCs, path: str) -> str:
    """What a record file written from `eccs` holds, for the line that reports it."""
    return f"wrote {len(eccs)} classes ({circuit_count(eccs)} circuits) to {path}"


def peak_memory_mib() -> float:
    """Peak resident memory of this process so far (Linux reports KiB)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


@contextlib.contextmanager
def stdout_to(target: TextIO | None) -> Iterator[None]:
    """Sends what the native layer writes to sys.stdout (progress lines) elsewhere, or nowhere."""
    with contextlib.redirect_stdout(target if target is not None else io.StringIO()):
        yield
