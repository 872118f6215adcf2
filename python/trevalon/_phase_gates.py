"""What the rewrite checker knows about a gate, read from its matrix alone, and the rotations
a certificate may name at any angle.

The facts are taken from the matrix, never from the gate's name: a gate is diagonal when
its off-diagonal entries vanish; a one-qubit diagonal gate is a phase rotation by
arg(m11 / m00); on parities a gate acts as CNOT, X or swap when its matrix is that
permutation up to global phase. `GateFacts` caches every verdict per gate and per
qubit pattern, so a long circuit costs one dictionary lookup per instruction. A
`NamedRotation` stands for a rotation no circuit holds yet (a merge's result, or a
member of a class over symbols written at a piece's angles); it compares equal only
to a rotation of the same name and angle, never to a native gate.
"""
from __future__ import annotations

import math
import re
from collections.abc import Hashable, Sequence
from enum import Enum
from typing import Any

import numpy as np

from ._tensor_sim import Array, apply_gate, equal_up_to_phase

__all__ = ["GateFacts", "NamedRotation", "ParityAction", "named_rotation", "one_qubit_product"]

# Entries this small are zero: matrices come from the registry or from cos/sin of an angle.
ZERO = 1e-9

_CX = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]], dtype=np.complex128)
_SWAP = np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], dtype=np.complex128)
_X = np.array([[0, 1], [1, 0]], dtype=np.complex128)
# The only names read as rotations at any angle, with their qelib1 matrices (the first qubit
# the high bit of a two-qubit matrix, as in the registry's).
_ROTATION_NAME = re.compile(r"(rz|p|u1|rx|ry|cp|cu1|crz)\(([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\)")


class ParityAction(Enum):
    """What a gate does to the parities its wires carry."""

    KEEP = "diagonal"  # phases only: every wire keeps its parity
    CNOT = "cx"  # target ^= control
    FLIP = "x"  # the constant bit flips
    SWAP = "swap"  # the two wires exchange parities
    RENEW = "other"  # every wire it touches gets a fresh variable


def _rotation_matrix(family: str, angle: float) -> Array:
    c, s = math.cos(angle / 2), math.sin(angle / 2)
    phase = complex(math.cos(angle), math.sin(angle))
    if family in ("rz", "p", "u1"):
        return np.diag([1, phase]).astype(np.complex128)
    if family == "rx":
        return np.array([[c, -1j * s], [-1j * s, c]], dtype=np.complex128)
    if family == "ry":
        return np.array([[c, -s], [s, c]], dtype=np.complex128)
    if family in ("cp", "cu1"):
        return np.diag([1, 1, 1, phase]).astype(np.complex128)
    return np.diag([1, 1, complex(c, -s), complex(c, s)]).astype(np.complex128)  # crz


class NamedRotation:
    """A rotation named "rz(x)", "p(x)", "u1(x)", "rx(x)", "ry(x)", "cp(x)", "cu1(x)" or "crz(x)" that
    no circuit holds: a stand-in with the attributes the checker reads (`name`, `nqargs`, `matrix`).
    Immutable; equal only to a rotation of the same name and angle."""

    __slots__ = ("name", "angle", "matrix", "nqargs", "_text")

    def __init__(self, name: str, angle: float, text: str) -> None:
        self.name = name
        self.angle = angle
        self.matrix = _rotation_matrix(name, angle)
        self.nqargs = 2 if name in ("cp", "cu1", "crz") else 1
        self._text = text

    def __str__(self) -> str:
        return self._text

    def __repr__(self) -> str:
        return f"NamedRotation({self._text!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, NamedRotation) and (self.name, self.angle) == (other.name, other.angle)

    def __hash__(self) -> int:
        return hash((NamedRotation, self.name, self.angle))


def named_rotation(name: str) -> NamedRotation | None:
    """named_rotation(name) -> NamedRotation | None

    The rotation a name of the form FAMILY(<decimal>) stands for (FAMILY one of rz, p, u1, rx, ry,
    cp, cu1, crz), or None for any other name or an angle that is not finite. Pure."""
    found = _ROTATION_NAME.fullmatch(name)
    if found is None:
        return None
    angle = float(found.group(2))
    return NamedRotation(found.group(1), angle, name) if math.isfinite(angle) else None


def _equal_to_phase(matrix: Array, model: Array) -> bool:
    return matrix.shape == model.shape and equal_up_to_phase(matrix, model)


def one_qubit_product(gates: Sequence[Any]) -> Array:
    """The 2 x 2 product of one-qubit gates applied in order (the first rightmost)."""
    product = np.eye(2, dtype=np.complex128)
    for gate in gates:
        product = np.asarray(gate.matrix, dtype=np.complex128) @ product
    return product


class GateFacts:
    """Verdicts about gates from their matrices, cached for one certificate check. Gates must be
    hashable. Not thread safe (one instance per check)."""

    def __init__(self) -> None:
        self._actions: dict[Hashable, ParityAction] = {}
        self._angles: dict[Hashable, float | None] = {}
        self._commute: dict[tuple[Hashable, ...], bool] = {}

    def action(self, gate: Any) -> ParityAction:
        """What `gate` does to parities."""
        found = self._actions.get(gate)
        if found is None:
            found = self._actions[gate] = _parity_action(np.asarray(gate.matrix, dtype=np.complex128))
        return found

    def angle(self, gate: Any) -> float | None:
        """The angle of a one-qubit diagonal gate (arg(m11 / m00) in (-pi, pi], gates being unitary); None
        for any other."""
        if gate not in self._angles:
            matrix = np.asarray(gate.matrix, dtype=np.complex128)
            diagonal = matrix.shape == (2, 2) and _is_diagonal(matrix)
            self._angles[gate] = float(np.angle(matrix[1, 1] / matrix[0, 0])) if diagonal else None
        return self._angles[gate]

    def commute(
        self, first: Any, first_qubits: Sequence[int], second: Any, second_qubits: Sequence[int]
    ) -> bool:
        """Whether the two instructions commute up to global phase, by a dense product on the union of
        their wires (at most four: a program's gates have one or two qubits)."""
        wires = sorted(set(first_qubits) | set(second_qubits))
        index = {w: i for i, w in enumerate(wires)}
        key = (first, tuple(index[q] for q in first_qubits), second, tuple(index[q] for q in second_qubits), len(wires))
        found = self._commute.get(key)
        if found is None:
            k = len(wires)
            identity = np.eye(1 << k, dtype=np.complex128).reshape((2,) * k + (1 << k,))

            def on_wires(tensor: Array, gate: Any, qubits: tuple[int, ...]) -> Array:
                return apply_gate(tensor, gate.matrix, qubits, k)

            one_way = on_wires(on_wires(identity, first, key[1]), second, key[3])
            other_way = on_wires(on_wires(identity, second, key[3]), first, key[1])
            found = self._commute[key] = equal_up_to_phase(one_way, other_way)
        return found


def _is_diagonal(matrix: Array) -> bool:
    return bool(np.all(np.abs(matrix - np.diag(np.diag(matrix))) <= ZERO))


def _parity_action(matrix: Array) -> ParityAction:
    if _is_diagonal(matrix):
        return ParityAction.KEEP
    if _equal_to_phase(matrix, _X):
        return ParityAction.FLIP
    if _equal_to_phase(matrix, _CX):
        return ParityAction.CNOT
    if _equal_to_phase(matrix, _SWAP):
        return ParityAction.SWAP
    return ParityAction.RENEW

