"""Gate sets by display name, and gates a user defines with --gate NAME=FILE.npy.

The built-in gates come from the registry itself; the names given with
--gate in this process are kept here, in the order given, for messages that
list the gates a command line may use."""
from __future__ import annotations

import re

from .. import Gate, NativeAbort
from .errors import CommandError, UsageError, escaped
from .files import NPY_MATRIX, load

# Names of gates given with --gate in this process, in the order given.
_user_gates: list[str] = []
# A user gate's name must read back from circuit text and record files.
_USER_GATE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# Classes act on at most two-qubit gates (the kernels stop there).
MAX_GATE_QUBITS = 2


def known_gates() -> str:
    """The gate names a command line may use, for messages about an unknown one."""
    names = [str(g) for g in Gate.builtins()] + _user_gates
    return "known gates: " + ", ".join(names)


# Gate families that take an angle; with symbols, a family's name in a gate
# set stands for the family at every angle over them.
GATE_FAMILIES = ("rz", "p", "u1", "rx", "ry", "cp", "cu1", "crz")


def parse_gates(text: str, nqubits: int, symbols: int = 0) -> list[Gate]:
    """Gates by display name ("h,t,cx"); each must fit on `nqubits` qubits.
    With `symbols` > 0, a family name ("rz") stands for the family at every
    angle over that many symbols (`Gate.family_gates`)."""
    names = [name.strip() for name in text.split(",")]
    if not any(names):
        raise UsageError("the gate set is empty")
    gates: list[Gate] = []
    for name in names:
        if not name:
            raise UsageError(f"empty gate name in {escaped(text)!r}")
        if symbols > 0 and name in GATE_FAMILIES:
            family = Gate.family_gates(name, symbols)
            if family[0].nqargs > nqubits:
                raise UsageError(f"gate {name} acts on {family[0].nqargs} qubits, more than the {nqubits} of the circuits")
            gates.extend(g for g in family if g not in gates)
            continue
        gate = Gate.from_name(name)
        if gate is None:
            raise UsageError(f"unknown gate {escaped(name)!r} ({known_gates()})")
        if gate.nqargs > nqubits:
            raise UsageError(f"gate {name} acts on {gate.nqargs} qubits, more than the {nqubits} of the circuits")
        if gate.nqargs > MAX_GATE_QUBITS:
            raise UsageError(f"gate {name} acts on {gate.nqargs} qubits; at most {MAX_GATE_QUBITS} are supported")
        if gate not in gates:
            gates.append(gate)
    return gates


def gates_quartz_cannot_name(gates: list[Gate]) -> list[str]:
    """The gates of `gates` (and their adjoints, which the search adds) that
    Quartz JSON cannot name."""
    unnamed: list[str] = []
    for gate in gates:
        for g in (gate, gate.adjoint()):
            if g.quartz_name is None and str(g) not in unnamed:
                unnamed.append(str(g))
    return unnamed


def define_gates(specs: list[str]) -> None:
    """Registers each --gate NAME=FILE.npy, so later gate names resolve to it."""
    for spec in specs:
        name, sep, path = spec.partition("=")
        if not sep or not path:
            raise UsageError(f"--gate expects NAME=FILE.npy, got {escaped(spec)!r}")
        if not _USER_GATE_NAME.fullmatch(name):
            raise UsageError(
                f"--gate {escaped(name)!r}: a gate name is letters, digits and '_', not starting with a digit"
            )
        matrix = load(path, NPY_MATRIX)
        taken = Gate.from_name(name)
        try:
            gate = Gate(name, [], matrix)
        except (NativeAbort, ValueError) as exc:
            raise CommandError(f"{escaped(path)}: not a gate matrix ({escaped(str(exc))})") from None
        if str(gate) != name:
            raise CommandError(f"--gate {name}: the matrix in {escaped(path)} is the registered gate {gate}; use that name")
        if taken is not None and taken != gate:
            raise CommandError(f"--gate {name}: the name is taken by another registered gate")
        if name not in _user_gates:
            _user_gates.append(name)

