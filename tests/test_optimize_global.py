"""Optimised random circuits equal their inputs, by a simulation independent of
the optimiser: matrices are written out here (rotations rebuilt from the angle
in their names), states run through NumPy, and the output is followed by the
relabelling the optimiser states. Circuits of 2 to 10 qubits, over Clifford+T
and over rotations of any angle, with and without relabelling, with the
whole-circuit passes and the classes together."""
import json
import pathlib
import re

import numpy as np
import pytest

import trevalon
from reference_model import MATRICES, apply_gate, generated

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
ANGLE = re.compile(r"^(?:rz|p|u1)\((-?[0-9.e+-]+)\)$")


def matrix_of(gate):
    """Our own matrix for each gate an optimised circuit holds."""
    name = str(gate)
    if name in MATRICES:
        return MATRICES[name]
    m = ANGLE.match(name)
    assert m, f"no reference matrix for {name}"
    return np.diag([1, np.exp(1j * float(m.group(1)))])


def run(program, state):
    for gate, qubits in program.instrs():
        state = apply_gate(state, matrix_of(gate), list(qubits), program.nqubits)
    return state


def relabelled(state, relabelling, n):
    """The state with the content of wire k moved to wire relabelling[k]."""
    tensor = state.reshape([2] * n)  # axis n-1-q is qubit q
    moved = np.moveaxis(tensor, [n - 1 - k for k in range(n)], [n - 1 - r for r in relabelling])
    return moved.reshape(-1)


def random_circuit(n, length, family, rng):
    lines = []
    for _ in range(length):
        a, b = (int(x) for x in rng.choice(n, size=2, replace=False))
        roll = rng.random()
        if roll < 0.35:
            lines.append(f"cx q[{a}],q[{b}];")
        elif family == "angles" and roll < 0.65:
            lines.append(f"rz({rng.uniform(-np.pi, np.pi):.6f}) q[{a}];")
        else:
            lines.append(f"{rng.choice(['h', 't', 'tdg', 'x', 's'])} q[{a}];")
    return f"{HEADER}qreg q[{n}];\n" + "\n".join(lines) + "\n"


def reference_state(text, n, state):
    """The input's state, from the QASM text itself."""
    for line in text.splitlines()[3:]:
        name, args = line.rstrip(";").split(" ")
        qubits = [int(q) for q in re.findall(r"\[(\d+)\]", args)]
        m = re.match(r"rz\((.*)\)", name)
        matrix = np.diag([1, np.exp(1j * float(m.group(1)))]) if m else MATRICES[name]
        state = apply_gate(state, matrix, qubits, n)
    return state


@pytest.fixture(scope="module")
def index():
    return generated(3, ["h", "t", "cx", "x"], 3).index(5)


@pytest.mark.parametrize("relabel", [True, False])
@pytest.mark.parametrize("family", ["clifford_t", "angles"])
@pytest.mark.parametrize("n", [2, 5, 10])
def test_optimised_random_circuits_equal_their_inputs(index, n, family, relabel):
    rng = np.random.default_rng(100 * n + len(family) + relabel)
    text = random_circuit(n, 12 * n, family, rng)
    before = trevalon.Program.from_qasm(text)
    after, relabelling, certificate = trevalon.optimize(before, index, time_limit=0.0, relabel=relabel)
    assert trevalon.check_rewrite(before, after, certificate) == len(json.loads(certificate)["steps"])
    assert len(after) <= len(before)
    if not relabel:
        assert relabelling == list(range(n))
    for _ in range(2):
        psi = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
        want = reference_state(text, n, psi)
        got = relabelled(run(after, psi), relabelling, n)
        overlap = np.vdot(want, got)
        assert abs(abs(overlap) - np.vdot(want, want).real) < 1e-8 * np.vdot(want, want).real


def test_rotations_far_apart_on_one_parity_merge(index):
    # The two rz act on the parity q0 ^ q1, with a Hadamard on another wire
    # and cx networks between: one rotation of the summed angle is left.
    text = HEADER + ("qreg q[3];\ncx q[0],q[1];\nrz(0.25) q[1];\ncx q[0],q[1];\nh q[2];\ncx q[1],q[2];\n"
                     "cx q[0],q[1];\nrz(0.5) q[1];\ncx q[0],q[1];\n")
    before = trevalon.Program.from_qasm(text)
    after, _, certificate = trevalon.optimize(before, index, time_limit=0.0, relabel=False)
    rotations = [str(g) for g, _ in after.instrs() if str(g).startswith("rz")]
    assert len(rotations) == 1 and abs(float(ANGLE.match(rotations[0]).group(1)) - 0.75) < 1e-12
    assert json.loads(certificate)["version"] == 2


@pytest.mark.parametrize("output_gates, expected", [
    ("clifford_t", ["t", "t"]), ("clifford_t_sz", ["s"]), ("nam", ["s"]),
])
def test_the_output_gate_set_writes_merged_rotations(index, output_gates, expected):
    before = trevalon.Program.from_qasm(HEADER + "qreg q[2];\nt q[0];\ncx q[0],q[1];\nh q[1];\nt q[0];\n")
    after, _, _ = trevalon.optimize(before, index, time_limit=0.0, output_gates=output_gates)
    assert sorted(str(g) for g, _ in after.instrs() if g.nqargs == 1 and str(g) != "h") == expected


def test_an_unknown_output_gate_set_is_refused(index):
    program = trevalon.Program.from_qasm(HEADER + "qreg q[1];\nt q[0];\n")
    with pytest.raises(ValueError, match="unknown output gates 'cliford'"):
        trevalon.optimize(program, index, output_gates="cliford")



ANGLES = pathlib.Path(__file__).resolve().parents[2] / "shared" / "bench-circuits" / "angles"


# Their merged rotations give angles equal up to rounding on several wires,
# which the output holds as one gate: the certificate must name it so.
@pytest.mark.parametrize("name", ["QFT8.qasm", "QFTAdd8.qasm"])
def test_circuits_of_any_angle_are_certified(index, name):
    if not (ANGLES / name).exists():
        pytest.skip(f"no {ANGLES / name}")
    before = trevalon.Program.from_qasm_file(str(ANGLES / name))
    after, _, certificate = trevalon.optimize(before, index, time_limit=0.0)
    assert len(after) < len(before)
    assert trevalon.check_rewrite(before, after, certificate) == len(json.loads(certificate)["steps"])


def test_controlled_phases_of_pi_take_one_cx(index):
    # cp(pi) as cx rz(-pi/2) cx with rz(pi/2) on both wires is a cz: h cx h.
    # Beside it a cp(0.6) shares a wire, whose phase there the cz's merges into.
    half = "1.5707963267948966"
    cp_pi = f"cx q[{{a}}],q[{{b}}];\nrz(-{half}) q[{{b}}];\ncx q[{{a}}],q[{{b}}];\nrz({half}) q[{{b}}];\nrz({half}) q[{{a}}];\n"
    text = (HEADER + "qreg q[4];\n" + cp_pi.format(a=0, b=2)
            + "cx q[1],q[2];\nrz(-0.3) q[2];\ncx q[1],q[2];\nrz(0.3) q[2];\nrz(0.3) q[1];\n"
            + cp_pi.format(a=1, b=3) + "h q[2];\nh q[3];\n")
    before = trevalon.Program.from_qasm(text)
    after, relabelling, certificate = trevalon.optimize(before, index, time_limit=0.0, output_gates="nam")
    assert trevalon.check_rewrite(before, after, certificate) == len(json.loads(certificate)["steps"])
    assert before.counts()["cx"] == 6 and after.counts()["cx"] == 4
    assert len(after) < len(before)
    assert any(step.get("kind") == "blocks" for step in json.loads(certificate)["steps"])
    rng = np.random.default_rng(29)
    psi = rng.normal(size=16) + 1j * rng.normal(size=16)
    want, got = reference_state(text, 4, psi), relabelled(run(after, psi), relabelling, 4)
    assert abs(abs(np.vdot(want, got)) - np.vdot(want, want).real) < 1e-8 * np.vdot(want, want).real
