"""Merge steps of a rewrite certificate, checked by tracking the parity every wire carries.

In the sum-over-paths form of a circuit, each wire holds an affine parity of path variables: a
set of variables (a Python int, one bit per variable) and a constant bit. Wire w starts as
variable w; cx a,b adds wire a's parity to wire b's; x flips the constant; swap exchanges two
wires; a diagonal gate changes nothing; any other gate gives every wire it touches a fresh
variable. A one-qubit diagonal gate turns by theta = arg(m11 / m00) on its wire's parity, and
such phases add: rotations on the same variable set merge into one turning by their sum, each
counted negated when its constant differs from the first's, and the result may stand where the
first one stood. A group holds when its rotations share the variable set and the replacement's
angles (one-qubit diagonal gates on the first rotation's qubit) sum to that total modulo 2 pi.

Work: one walk from the start of the circuit to the last rotation named, one dictionary lookup
per instruction for what its gate does (`GateFacts`), and a splice of the same span.
"""
from __future__ import annotations

import math
from typing import Any

from ._local_steps import StepContext, claim, entries, increasing_positions
from ._phase_gates import GateFacts, ParityAction
from ._rewrite_replay import Instr

__all__ = ["ANGLE_TOLERANCE", "merge_step", "parities_at"]

# Per angle summed: the angles come from matrices accurate to a few ulps.
ANGLE_TOLERANCE = 1e-9


def parities_at(instrs: list[Instr], wanted: set[int], nqubits: int, facts: GateFacts) -> dict[int, tuple[int, int]]:
    """parities_at(instrs, wanted, nqubits, facts) -> {position: (variables, constant)}

    The parity of the first wire of each instruction at a `wanted` position, just before it, with
    wire w starting as variable w (bit w) and fresh variables numbered from `nqubits` on."""
    variables = [1 << w for w in range(nqubits)]
    constants = [0] * nqubits
    fresh = nqubits
    found: dict[int, tuple[int, int]] = {}
    for i, (gate, qubits) in enumerate(instrs):
        if i in wanted:
            found[i] = (variables[qubits[0]], constants[qubits[0]])
        action = facts.action(gate)
        if action is ParityAction.KEEP:
            continue
        if action is ParityAction.CNOT:
            control, target = qubits
            variables[target] ^= variables[control]
            constants[target] ^= constants[control]
        elif action is ParityAction.FLIP:
            constants[qubits[0]] ^= 1
        elif action is ParityAction.SWAP:
            a, b = qubits
            variables[a], variables[b] = variables[b], variables[a]
            constants[a], constants[b] = constants[b], constants[a]
        else:
            for q in qubits:
                variables[q], constants[q] = 1 << fresh, 0
                fresh += 1
    return found


def _gap(a: float, b: float) -> float:
    """The distance between two angles on the circle."""
    d = math.fmod(a - b, 2 * math.pi) % (2 * math.pi)
    return min(d, 2 * math.pi - d)


def merge_step(step: dict[str, Any], context: StepContext, nqubits: int) -> None:
    """Checks a "merge" step against the circuit and applies it; raises `context.fail(...)` naming
    the group, position and fact that fails."""
    circuit, facts, fail = context.circuit, context.facts, context.fail
    size = len(circuit)
    owner: dict[int, int] = {}
    groups: list[tuple[list[int], list[Instr]]] = []
    for k, item in enumerate(entries(step, "groups", fail)):
        rotations = item.get("rotations")
        if not increasing_positions(rotations, size, 2):
            raise fail(f"group {k}: rotations must be at least two increasing positions of the {size} instructions")
        claim(owner, rotations, k, "group", fail)
        groups.append((rotations, context.read(item.get("replacement"), f"group {k}: replacement")))
    if not groups:
        return
    last = max(owner)
    span = circuit.span(0, last)
    angles: dict[int, float] = {}  # of every rotation named, by position
    turns: list[float] = []  # the sum of each group's replacement
    for k, (rotations, replacement) in enumerate(groups):
        for p in rotations:
            gate, qubits = span[p]
            angle = facts.angle(gate)
            if len(qubits) != 1 or angle is None:
                shown = f"{gate} on {list(qubits)}"
                raise fail(f"group {k}: the instruction at {p} ({shown}) is not a one-qubit diagonal gate")
            angles[p] = angle
        wire = span[rotations[0]][1]
        replaced = [facts.angle(gate) if qubits == wire else None for gate, qubits in replacement]
        if None in replaced:
            raise fail(f"group {k}: replacement: not one-qubit diagonal gates on qubit {wire[0]}")
        turns.append(sum(a for a in replaced if a is not None))
    parities = parities_at(span, set(owner), nqubits, facts)
    for k, (rotations, replacement) in enumerate(groups):
        first = rotations[0]
        variables, constant = parities[first]
        total = 0.0
        for p in rotations:
            if parities[p][0] != variables:
                raise fail(f"group {k}: rotation at {p} is on another parity than the rotation at {first}")
            total += angles[p] if parities[p][1] == constant else -angles[p]
        turned = turns[k]
        if _gap(turned, total) > ANGLE_TOLERANCE * (len(rotations) + len(replacement)):
            raise fail(f"group {k}: the replacement turns by {turned:.12g}, the rotations by {total:.12g} (mod 2 pi)")
    edited: list[Instr] = []
    for i, instr in enumerate(span):
        at = owner.get(i)
        if at is None:
            edited.append(instr)
        elif groups[at][0][0] == i:
            edited.extend(groups[at][1])
    circuit.splice(0, last, edited, {})
