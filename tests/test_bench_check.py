"""The optimiser comparison benchmark's own equivalence check (bench/statevec_check.py):
it must tell a circuit from a slightly altered one and accept the wire moves tools report,
or the benchmark's "ok" means nothing."""
import math
import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "bench"))
import statevec_check  # noqa: E402

SWAP01 = [("cx", (0, 1), None), ("cx", (1, 0), None), ("cx", (0, 1), None)]


def ops(*names):
    """Operations from "name:q" or "name:q,r" or "rz@angle:q" strings."""
    out = []
    for text in names:
        head, qubits = text.split(":")
        name, _, angle = head.partition("@")
        out.append((name, tuple(int(q) for q in qubits.split(",")), float(angle) if angle else None))
    return out


# (before, after, wire_of, start_wire_of, equal)
CASES = [
    (ops("h:0", "x:0", "h:0"), ops("z:0"), None, None, True),
    (ops("t:1", "t:1"), ops("s:1"), None, None, True),
    (ops(f"rz@{math.pi / 4}:0", "cx:0,1"), ops("t:0", "cx:0,1"), None, None, True),  # phase e^{-i pi/8}
    (ops("t:0", "cx:0,1"), ops("tdg:0", "cx:0,1"), None, None, False),
    (ops("t:0", "cx:0,1"), ops(f"rz@{math.pi / 4 + 1e-3}:0", "cx:0,1"), None, None, False),
    (ops("cx:0,1", "t:1", "cx:0,1"), ops("t:1"), None, None, False),  # differs by a controlled phase
    (SWAP01 + ops("t:0", "h:1"), ops("t:1", "h:0"), [1, 0], None, True),
    (SWAP01 + ops("t:0", "h:1"), ops("t:1", "h:0"), None, None, False),
    (SWAP01 + ops("t:0", "h:1"), ops("t:1", "h:0"), [0, 1], None, False),
    (ops("t:0", "h:1", "cx:1,2"), ops("t:2", "h:0", "cx:0,1"), [2, 0, 1], [2, 0, 1], True),
    (ops("t:0", "h:1", "cx:1,2"), ops("t:2", "h:0", "cx:0,1"), [2, 0, 1], None, False),
]


@pytest.mark.parametrize("before, after, wire_of, start_wire_of, equal", CASES)
def test_difference_tells_circuits_apart_up_to_phase_and_wire_moves(before, after, wire_of, start_wire_of, equal):
    nqubits = 1 + max(q for _, qubits, _ in before + after for q in qubits)
    found = statevec_check.difference(nqubits, before, after, wire_of=wire_of, start_wire_of=start_wire_of)
    assert (found is None) == equal, found


def kron_unitary(nqubits, circuit):
    """The circuit's matrix built from Kronecker products, qubit 0 the most significant bit."""
    total = np.eye(2 ** nqubits, dtype=complex)
    for name, qubits, angle in circuit:
        if name == "cx":
            c, t = qubits
            full = np.zeros((2 ** nqubits,) * 2, dtype=complex)
            for index in range(2 ** nqubits):
                bit = lambda q: (index >> (nqubits - 1 - q)) & 1  # noqa: E731
                full[index ^ (bit(c) << (nqubits - 1 - t)), index] = 1
        else:
            gate = np.diag([np.exp(-0.5j * angle), np.exp(0.5j * angle)]) if name == "rz" else statevec_check.GATES[name]
            full = np.eye(1)
            for q in range(nqubits):
                full = np.kron(full, gate if q == qubits[0] else np.eye(2))
        total = full @ total
    return total


def test_apply_is_the_kronecker_product_matrix(rng):
    names = ["h", "x", "z", "s", "sdg", "t", "tdg", "rz", "cx"]
    circuit = []
    for _ in range(40):
        name = names[rng.integers(len(names))]
        qubits = tuple(int(q) for q in rng.choice(3, size=2 if name == "cx" else 1, replace=False))
        circuit.append((name, qubits, float(rng.uniform(-4, 4)) if name == "rz" else None))
    states = statevec_check.random_states(3, 2, rng)
    want = kron_unitary(3, circuit) @ states.reshape(8, 2)
    got = statevec_check.apply(states.copy(), circuit).reshape(8, 2)
    assert np.allclose(got, want)


def test_an_unknown_gate_is_refused():
    with pytest.raises(ValueError, match="no simulation for gate 'y'"):
        statevec_check.difference(1, ops("y:0"), ops("x:0"))
