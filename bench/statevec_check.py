"""Equivalence of two circuits by state-vector simulation, in NumPy alone.

The side-by-side optimiser benchmark checks every tool's output with this
module rather than with any tool's own checker (trevalon's included). A
circuit is a qubit count and a list of operations `(name, qubits, angle)`:
`name` is one of `GATES` or "rz" (angle in radians, rz(a) = diag(e^{-ia/2},
e^{ia/2})), `qubits` a tuple of indices (control first for cx), `angle` None
except for rz. Both circuits are run on a few random states at once and must
agree up to one global phase, the same for every state (a phase that varied
with the state would hide a wrong diagonal gate). Imports nothing but NumPy,
so the check can be tested without the tools it judges.
"""
import cmath
import math

import numpy as np

_S2 = 1 / math.sqrt(2)
GATES = {
    "h": np.array([[_S2, _S2], [_S2, -_S2]], dtype=complex),
    "x": np.array([[0, 1], [1, 0]], dtype=complex),
    "z": np.diag([1, -1]).astype(complex),
    "s": np.diag([1, 1j]),
    "sdg": np.diag([1, -1j]),
    "t": np.diag([1, cmath.exp(1j * math.pi / 4)]),
    "tdg": np.diag([1, cmath.exp(-1j * math.pi / 4)]),
}
# Agreement within this much of a unit overlap; rounding over 10^4 gates stays far below it.
TOLERANCE = 1e-6


def random_states(nqubits, count, rng):
    """`count` random unit states of `nqubits` qubits as one array of shape (2,)*nqubits + (count,),
    axis q being qubit q."""
    shape = (2,) * nqubits + (count,)
    states = rng.standard_normal(shape) + 1j * rng.standard_normal(shape)
    return states / np.sqrt(np.sum(np.abs(states) ** 2, axis=tuple(range(nqubits))))


def _halves(states, qubit):
    """Views of the amplitudes with `qubit` at 0 and at 1."""
    picked = [slice(None)] * states.ndim
    picked[qubit] = 0
    low = states[tuple(picked)]
    picked[qubit] = 1
    return low, states[tuple(picked)]


def _swap(a, b):
    kept = a.copy()
    a[...] = b
    b[...] = kept


def apply(states, ops):
    """The states (as from `random_states`, updated in place and returned) after `ops`.
    Raises ValueError for an operation outside `GATES`, rz and cx."""
    for name, qubits, angle in ops:
        if name == "cx":
            control, target = qubits
            _, on = _halves(states, control)
            _swap(*_halves(on, target if target < control else target - 1))
            continue
        if name != "rz" and name not in GATES:
            raise ValueError(f"no simulation for gate '{name}'")
        low, high = _halves(states, qubits[0])
        if name == "x":
            _swap(low, high)
        elif name == "h":
            difference = low - high
            low += high
            low *= _S2
            np.multiply(difference, _S2, out=high)
        elif name == "rz":
            low *= cmath.exp(-0.5j * angle)
            high *= cmath.exp(0.5j * angle)
        else:
            low *= GATES[name][0, 0]
            high *= GATES[name][1, 1]
    return states


def move_wires(states, wire_of):
    """The states with wire q moved onto wire `wire_of[q]` (a permutation)."""
    nqubits = len(wire_of)
    source = [0] * nqubits
    for qubit, wire in enumerate(wire_of):
        source[wire] = qubit
    return np.transpose(states, source + [nqubits])


def reference(nqubits, before, states=3, seed=0):
    """(initial, final): `states` random states drawn from `seed`, and the same after circuit
    `before`; computed once per circuit, then compared with each output by `difference_from`."""
    initial = random_states(nqubits, states, np.random.default_rng(seed))
    return initial, apply(initial.copy(), before)


def difference_from(reference_states, after, wire_of=None, start_wire_of=None):
    """None when circuit `after` takes the reference's initial states to its final ones up to
    one global phase, else a short phrase saying how they differ.

    `after` may move wires: it starts with input qubit q on wire `start_wire_of[q]`, and ends
    with what `before` leaves on wire q on wire `wire_of[q]` (each the identity when None)."""
    initial, want = reference_states
    nqubits = initial.ndim - 1
    start = initial if start_wire_of is None else move_wires(initial, start_wire_of)
    got = apply(np.array(start, order="C"), after)
    if wire_of is not None:
        want = move_wires(want, wire_of)
    overlaps = np.sum(np.conj(want) * got, axis=tuple(range(nqubits)))
    worst = float(np.max(np.abs(np.abs(overlaps) - 1)))
    if worst > TOLERANCE:
        return f"differs: |<input|output>| off 1 by {worst:.2g}"
    spread = float(np.max(np.abs(overlaps - overlaps[0])))
    if spread > TOLERANCE:
        return f"differs: the phase varies with the state by {spread:.2g}"
    return None


def difference(nqubits, before, after, wire_of=None, start_wire_of=None, states=3, seed=0):
    """`difference_from` for one pair of circuits on `nqubits` qubits."""
    return difference_from(reference(nqubits, before, states, seed), after, wire_of, start_wire_of)
