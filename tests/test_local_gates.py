"""Rotations read from circuits stay out of the gate registry.

A long-running program reads circuits with any number of distinct angles: the
rotations it reads are gates of their programs, with their matrices, and the
process-wide registry (65,536 handles) never fills. Matrices are checked
against NumPy formulas written out here.
"""
import json

import numpy as np
import pytest

import trevalon
from reference_model import equal_up_to_phase, fresh_process, gate_on, generated

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'


def phase(theta):
    return np.diag([1, np.exp(1j * theta)])


def u3(theta, phi, lam):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array([[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]])


def read(n, body):
    return trevalon.Program.from_qasm(f"{HEADER}qreg q[{n}];\n{body}")


def test_reading_more_angles_than_the_registry_holds():
    out = fresh_process(
        "import trevalon, numpy as np\n"
        f"header = {HEADER!r} + 'qreg q[2];\\n'\n"
        "for k in range(70000):\n"
        "    p = trevalon.Program.from_qasm(header + f'rz({1 + k * 1e-4:.4f}) q[0];\\n')\n"
        "    assert len(p) == 1\n"
        "print(trevalon.Gate.from_name('rz(1.0000)') is None)\n"
        # The next registration still gets the first handle after the built-ins.
        "g = trevalon.Gate('u', [], np.diag([1, np.exp(0.3j)]))\n"
        "print(hash(g) == hash(bytes([23, 0])))\n")
    assert out.split() == ["True", "True"]


def rx(a):
    return np.array([[np.cos(a / 2), -1j * np.sin(a / 2)], [-1j * np.sin(a / 2), np.cos(a / 2)]])


def ry(a):
    return np.array([[np.cos(a / 2), -np.sin(a / 2)], [np.sin(a / 2), np.cos(a / 2)]])


# Angles no other test reads: the registry is the process's, and a test that
# registers one of them (through `to_circ`) would make it registered here.
ROTATIONS = [
    ("rz(0.31415)", 1, phase(0.31415)),
    ("p(-1.2519)", 1, phase(-1.2519)),
    ("u1(2/7)", 1, phase(2 / 7)),
    ("rx(0.7013)", 1, rx(0.7013)),
    ("ry(0.7019)", 1, ry(0.7019)),
    ("u3(0.113,0.227,0.331)", 1, u3(0.113, 0.227, 0.331)),
    ("u2(0.229,0.337)", 1, u3(np.pi / 2, 0.229, 0.337)),
    ("cp(0.4139)", 2, np.diag([1, 1, 1, np.exp(0.4139j)])),
    # Exponents, which the reader takes and the writer's own check must too.
    ("rz(1.7e-05)", 1, phase(1.7e-5)),
    ("ry(2.7e-3)", 1, ry(2.7e-3)),
]

@pytest.mark.parametrize("text, nqubits, matrix", ROTATIONS, ids=[r[0] for r in ROTATIONS])
def test_a_rotation_read_is_a_gate_with_its_matrix(text, nqubits, matrix):
    qubits = ",".join(f"q[{k}]" for k in range(nqubits))
    program = read(2, f"{text} {qubits};\n{text} {qubits};\n")
    (g1, q1), (g2, _) = program.instrs()
    assert np.allclose(g1.matrix, matrix, atol=1e-12)
    assert g1.nqargs == nqubits and list(q1) == list(range(nqubits))
    assert g1 == g2 and hash(g1) == hash(g2) and len({g1, g2}) == 1
    assert g1 != trevalon.Gate.from_name("h")
    assert trevalon.Gate.from_name(str(g1)) is None  # not registered
    # Back to text and in again, and through Python values.
    assert trevalon.Program.from_qasm(program.to_qasm()) == program
    assert trevalon.Program(2, program.instrs()) == program


def test_an_angle_of_a_registered_gate_reads_as_that_gate():
    program = read(1, "rz(pi/4) q[0];\np(-pi/4) q[0];\n")
    assert [g for g, _ in program.instrs()] == [trevalon.Gate.from_name("t"), trevalon.Gate.from_name("tdg")]


def test_a_rotation_is_registered_only_when_a_circuit_of_handles_needs_it():
    program = read(1, "ry(0.731) q[0];\n")
    (gate, _), = program.instrs()
    assert trevalon.Gate.from_name("ry(0.731)") is None
    circ = program.to_circ()
    assert trevalon.Gate.from_name("ry(0.731)") == gate == circ.instrs[0].gate
    assert trevalon.Gate.from_name("ry(0.731)").quartz_name is None


def reference_unitary(n, instrs):
    u = np.eye(1 << n, dtype=complex)
    for matrix, qubits in instrs:
        u = gate_on(matrix, qubits, n) @ u
    return u


# Without the whole-circuit passes the classes cancel the pairs around the
# rotations; with them the two rz(0.3) on one parity also merge into rz(0.6).
@pytest.mark.parametrize("passes, left", [(False, 3), (True, 2)])
def test_optimize_works_around_rotations_and_keeps_them_exact(passes, left):
    h = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
    cx = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]])
    body = "h q[0]; h q[0]; rz(0.3) q[1]; cx q[0],q[2]; cx q[0],q[2]; ry(1.1) q[0]; rz(0.3) q[1];"
    before = read(3, body)
    index = generated(3, ["h", "t", "cx", "x"], 3).index(7)
    after, relabelling, certificate = trevalon.optimize(before, index, time_limit=0.0, passes=passes)
    assert trevalon.check_rewrite(before, after, certificate) == len(json.loads(certificate)["steps"])
    assert len(after) == left
    ry = np.array([[np.cos(0.55), -np.sin(0.55)], [np.sin(0.55), np.cos(0.55)]])
    expected = reference_unitary(3, [(h, [0]), (h, [0]), (phase(0.3), [1]), (cx, [0, 2]), (cx, [0, 2]),
                                     (ry, [0]), (phase(0.3), [1])])
    written = trevalon.Program.from_qasm(after.to_qasm())
    got = reference_unitary(3, [(g.matrix, q) for g, q in written.instrs()])
    assert relabelling == [0, 1, 2] and equal_up_to_phase(expected, got)


def test_classes_loaded_after_the_circuit_still_apply():
    # An angle no other test registers: the registry is the process's.
    theta = np.pi / 11
    before = read(1, "rz(pi/11) q[0];\nrz(-pi/11) q[0];\n")
    assert all(trevalon.Gate.from_name(str(g)) is None for g, _ in before.instrs())
    gate = trevalon.Gate("rz", ["pi/11"], phase(theta))
    index = generated(1, ["rz(pi/11)", str(gate.adjoint())], 2).index(3)
    after, _, certificate = trevalon.optimize(before, index, time_limit=0.0)
    assert len(after) == 0
    assert trevalon.check_rewrite(before, after, certificate) == 1
