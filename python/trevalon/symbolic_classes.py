"""Which gate families a circuit rotates with, and the gate set of a search for classes with
symbols beside fixed classes, so that `optimize` can rewrite rotations of any angle.

A gate counts as a rotation of a family by its name (rz, p, u1, rx, ry, cp, cu1, crz and the
rotations a circuit reads at any angle) or, for rz, by its matrix: z, s, sdg, t and tdg are
rz at fixed angles, and the index binds them to symbols like any other rz. The classes of such
a search are joined to the fixed ones (`ECCs.joined`) in one `ECCIndex`:

    fixed = <classes over gates>
    symbolic = <classes over symbolic_gate_set(gates, rotation_families(...), 2)>
    optimize(program, fixed.joined(symbolic).index(seed))
"""
from __future__ import annotations

from collections.abc import Iterable, Sequence

import numpy as np

from .trevalon import Gate

__all__ = ["FAMILY_OF_NAME", "rotation_families", "symbolic_gate_set"]

# Gate names of the families, each to the family's own name.
FAMILY_OF_NAME = {"rz": "rz", "p": "rz", "u1": "rz", "rx": "rx", "ry": "ry", "cp": "cp", "cu1": "cp", "crz": "crz"}
# Entries this close are equal: matrices come from the registry or from cos/sin of an angle.
_TOLERANCE = 1e-9


def _is_phase_rotation(gate: Gate) -> bool:
    """Whether `gate`'s matrix is diag(1, e^{i theta}) for some theta (rz at that angle)."""
    m = np.asarray(gate.matrix)
    return (m.shape == (2, 2) and abs(m[0, 1]) < _TOLERANCE and abs(m[1, 0]) < _TOLERANCE
            and abs(m[0, 0] - 1) < _TOLERANCE and abs(abs(m[1, 1]) - 1) < _TOLERANCE)


def rotation_families(gates: Iterable[Gate]) -> list[str]:
    """rotation_families(gates)

    The families ("rz", "rx", "ry", "cp", "crz") that `gates` are rotations of, in order of
    first appearance: by name, a symbolic gate by its family, and rz for every phase rotation
    diag(1, e^{i theta}) (z, s, sdg, t, tdg)."""
    found: list[str] = []
    for gate in gates:
        symbolic = gate.symbolic
        family = FAMILY_OF_NAME.get(symbolic[0] if symbolic is not None else gate.name)
        if family is None and _is_phase_rotation(gate):
            family = "rz"
        if family is not None and family not in found:
            found.append(family)
    return found


def symbolic_gate_set(gates: Sequence[Gate], families: Sequence[str], symbols: int) -> list[Gate]:
    """symbolic_gate_set(gates, families, symbols)

    The gates of a search for classes with symbols: those of `gates` that are neither symbolic
    nor rotations of `families` (the index reads those as the family at an angle), then each
    family's gates over `symbols` symbols (`Gate.family_gates`). ValueError for a family that is
    not one, or for no symbols."""
    if symbols <= 0:
        raise ValueError("classes with symbols need at least one symbol")
    out: list[Gate] = []
    for gate in gates:
        if gate.symbolic is not None or gate in out:
            continue
        if FAMILY_OF_NAME.get(gate.name) in families or ("rz" in families and _is_phase_rotation(gate)):
            continue
        out.append(gate)
    for family in families:
        if family not in FAMILY_OF_NAME.values():
            raise ValueError(f"{family!r} is not a gate family ({', '.join(sorted(set(FAMILY_OF_NAME.values())))})")
        out.extend(g for g in Gate.family_gates(family, symbols) if g not in out)
    return out
