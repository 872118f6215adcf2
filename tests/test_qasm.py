"""OpenQASM 2.0 in and out: `Program.from_qasm`, `to_qasm` and their file forms.

Programs are checked against an independent reading of the text (one regex per
line of the benchmark files) and against the NumPy reference model."""
import pathlib
import re

import numpy as np
import pytest

import trevalon
from reference_model import MATRICES, apply_gate, equal_up_to_phase, gate_on, matrix_of, random_unitary, unitary
from trevalon.cli.circuits import RELABELLING_COMMENT, parse_circuit
from trevalon.cli.errors import CommandError

BENCH = pathlib.Path(__file__).resolve().parents[2] / "shared" / "bench-circuits"
BENCH_FILES = sorted(BENCH.glob("*.qasm"))
HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
LINE = re.compile(r"^(\w+) q\[(\d+)\](?:,q\[(\d+)\])?;$")


def text_gates(text):
    """(name, qubits) of every gate line of a benchmark file."""
    out = []
    for line in text.splitlines()[3:]:
        m = LINE.match(line.strip())
        assert m, line
        out.append((m[1], [int(q) for q in m.groups()[1:] if q is not None]))
    return out


def simulate(gate_list, n, state):
    """`state` after the (matrix, qubits) list, on n qubits."""
    for matrix, qubits in gate_list:
        state = apply_gate(state, matrix, qubits, n)
    return state


def program_unitary(program):
    return unitary(program.to_circ())


def test_bench_files_are_there():
    assert len(BENCH_FILES) == 6


@pytest.mark.parametrize("path", BENCH_FILES, ids=lambda p: p.name)
def test_bench_circuit_reads_writes_and_reads_back(path, tmp_path, rng):
    text = path.read_text()
    program = trevalon.Program.from_qasm_file(str(path))
    expected = text_gates(text)
    assert program.nqubits == int(re.search(r"qreg q\[(\d+)\]", text)[1])
    assert [(g.name, q) for g, q in program.instrs()] == expected

    again = trevalon.Program.from_qasm(program.to_qasm())
    assert again == program
    out = tmp_path / "out.qasm"
    program.to_qasm_file(str(out))
    assert trevalon.Program.from_qasm_file(str(out)) == program

    # Same action on a random state: the text's gates by the reference
    # matrices against the read-back program's gates.
    n = program.nqubits
    psi = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
    want = simulate([(MATRICES[name], q) for name, q in expected], n, psi)
    got = simulate([(matrix_of(g), q) for g, q in again.instrs()], n, psi)
    assert np.allclose(want, got, atol=1e-9)


@pytest.mark.parametrize("qubits", [[0], [2], [0, 1], [1, 0], [3, 1]])
def test_state_simulation_agrees_with_dense_operators(qubits, rng):
    # The wide benchmark files are simulated gate by gate on a state; the
    # dense operator is the definition it must match.
    n = 4
    matrix = random_unitary(1 << len(qubits), rng)
    psi = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
    assert np.allclose(apply_gate(psi, matrix, qubits, n), gate_on(matrix, qubits, n) @ psi)


S2 = 1 / np.sqrt(2)


def phase(theta):
    return np.diag([1, np.exp(1j * theta)])


def controlled(u):
    out = np.eye(4, dtype=complex)
    out[2:, 2:] = u
    return out


def rx(theta):
    return np.cos(theta / 2) * np.eye(2) - 1j * np.sin(theta / 2) * PAULI_X


def ry(theta):
    return np.array([[np.cos(theta / 2), -np.sin(theta / 2)], [np.sin(theta / 2), np.cos(theta / 2)]])


def u3(theta, phi, lam):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array([[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]])


PAULI_X = np.array([[0, 1], [1, 0]])
TOFFOLI = np.eye(8)
TOFFOLI[[6, 7]] = TOFFOLI[[7, 6]]  # flips the target (lowest bit) when both controls are set

# (body, qubits, expected operator in the reference model's convention on
# those qubits, first qubit = most significant bit)
GATE_CASES = [
    ("rz(pi/4) q[0];", [0], np.diag([np.exp(-1j * np.pi / 8), np.exp(1j * np.pi / 8)])),
    ("u1(pi/2) q[0];", [0], phase(np.pi / 2)),
    ("p(-pi / 4) q[0];", [0], phase(-np.pi / 4)),
    ("rz(0.3) q[0];", [0], phase(0.3)),
    ("rz(1.5e-1*2) q[0];", [0], phase(0.3)),
    ("sx q[0];", [0], 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])),
    ("u3(pi/2,0,pi) q[0];", [0], np.array([[S2, S2], [S2, -S2]])),
    ("u2(0,pi) q[0];", [0], np.array([[S2, S2], [S2, -S2]])),
    ("ry(pi/3) q[0];", [0], np.array([[np.cos(np.pi / 6), -np.sin(np.pi / 6)], [np.sin(np.pi / 6), np.cos(np.pi / 6)]])),
    ("U(0,0,pi) q[0];", [0], np.diag([1, -1])),
    ("y q[0];", [0], np.array([[0, -1j], [1j, 0]])),
    ("cz q[1],q[0];", [1, 0], np.diag([1, 1, 1, -1])),
    ("cy q[1],q[0];", [1, 0], controlled(np.array([[0, -1j], [1j, 0]]))),
    ("ch q[0],q[1];", [0, 1], controlled(np.array([[S2, S2], [S2, -S2]]))),
    ("CX q[1],q[0];", [1, 0], controlled(np.array([[0, 1], [1, 0]]))),
    ("cu1(pi/2) q[0],q[1];", [0, 1], np.diag([1, 1, 1, 1j])),
    ("swap q[0],q[2];", [0, 2], np.eye(4)[[0, 2, 1, 3]]),
    ("ccx q[2],q[0],q[1];", [2, 0, 1], TOFFOLI),
    ("gate g(a) x,y { rz(a) x; cx x,y; }\ng(pi/2) q[1],q[0];", [1, 0],
     controlled(np.array([[0, 1], [1, 0]])) @ np.kron(phase(np.pi / 2), np.eye(2))),
    ("gate inner x { h x; }\ngate outer a,b { inner b; barrier a,b; cx a,b; }\nouter q[0],q[1];", [0, 1],
     controlled(np.array([[0, 1], [1, 0]])) @ np.kron(np.eye(2), np.array([[S2, S2], [S2, -S2]]))),
    ("x q;", [0, 1, 2], np.kron(np.kron([[0, 1], [1, 0]], [[0, 1], [1, 0]]), [[0, 1], [1, 0]])),
    ("crx(0.7) q[2],q[0];", [2, 0], controlled(rx(0.7))),
    ("cry(-1.1) q[0],q[1];", [0, 1], controlled(ry(-1.1))),
    # Under a control rz's phase is relative: crz is not cp.
    ("crz(0.4) q[1],q[2];", [1, 2], controlled(np.diag([np.exp(-0.2j), np.exp(0.2j)]))),
    ("cu3(0.3,0.5,-0.9) q[0],q[2];", [0, 2], controlled(u3(0.3, 0.5, -0.9))),
    ("cu(0.3,0.5,-0.9,0.25) q[2],q[1];", [2, 1], controlled(np.exp(0.25j) * u3(0.3, 0.5, -0.9))),
    ("csx q[1],q[0];", [1, 0], controlled(0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]))),
    ("rxx(0.6) q[0],q[1];", [0, 1], np.cos(0.3) * np.eye(4) - 1j * np.sin(0.3) * np.kron(PAULI_X, PAULI_X)),
    ("rzz(0.6) q[2],q[0];", [2, 0], np.diag(np.exp(-0.3j * np.array([1, -1, -1, 1])))),
    ("cswap q[1],q[0],q[2];", [1, 0, 2], np.eye(8)[[0, 1, 2, 3, 4, 6, 5, 7]]),
]


@pytest.mark.parametrize("body, qubits, operator", GATE_CASES, ids=[c[0].splitlines()[-1] for c in GATE_CASES])
def test_gates_read_as_their_qelib1_meaning(body, qubits, operator):
    program = trevalon.Program.from_qasm(HEADER + "qreg q[3];\n" + body)
    want = gate_on(operator, qubits, 3)
    assert equal_up_to_phase(program_unitary(program), want)
    again = trevalon.Program.from_qasm(program.to_qasm())
    assert again == program


# qelib1.inc's own definitions of the two-qubit gates read directly, in the gates read before.
QELIB1_BODIES = [
    ("crx(l) a,b { u1(pi/2) b; cx a,b; u3(-l/2,0,0) b; cx a,b; u3(l/2,-pi/2,0) b; }", "crx", "(0.7)"),
    ("cry(l) a,b { ry(l/2) b; cx a,b; ry(-l/2) b; cx a,b; }", "cry", "(-1.1)"),
    ("crz(l) a,b { u1(l/2) b; cx a,b; u1(-l/2) b; cx a,b; }", "crz", "(0.4)"),
    ("cu3(t,p,l) c,t { u1((l+p)/2) c; u1((l-p)/2) t; cx c,t; u3(-t/2,0,-(p+l)/2) t; cx c,t; u3(t/2,p,0) t; }",
     "cu3", "(0.3,0.5,-0.9)"),
    ("cu(t,p,l,g) c,t { p(g) c; p((l+p)/2) c; p((l-p)/2) t; cx c,t; u(-t/2,0,-(p+l)/2) t; cx c,t; u(t/2,p,0) t; }",
     "cu", "(0.3,0.5,-0.9,0.25)"),
    ("csx a,b { h b; cu1(pi/2) a,b; h b; }", "csx", ""),
    ("rxx(t) a,b { u3(pi/2,t,0) a; h b; cx a,b; u1(-t) b; cx a,b; h b; u2(-pi,pi-t) a; }", "rxx", "(0.6)"),
    ("rzz(t) a,b { cx a,b; u1(t) b; cx a,b; }", "rzz", "(0.6)"),
]


@pytest.mark.parametrize("definition, name, params", QELIB1_BODIES, ids=[b[1] for b in QELIB1_BODIES])
def test_two_qubit_library_gates_equal_their_qelib1_bodies(definition, name, params):
    body = trevalon.Program.from_qasm(HEADER + f"gate my{definition}\nqreg q[2];\nmy{name}{params} q[1],q[0];")
    gate = trevalon.Program.from_qasm(HEADER + f"qreg q[2];\n{name}{params} q[1],q[0];")
    assert len(gate) == 1
    assert equal_up_to_phase(program_unitary(body), program_unitary(gate))


def test_ccx_is_seven_t_clifford_t():
    program = trevalon.Program.from_qasm(HEADER + "qreg q[3];\nccx q[0],q[1],q[2];")
    names = [g.name for g, _ in program.instrs()]
    assert len(names) == 15 and names.count("t") + names.count("tdg") == 7
    assert set(names) == {"h", "t", "tdg", "cx"}


@pytest.mark.parametrize("body, gate", [("rz(pi/4) q[0];", "t"), ("p(pi/2) q[0];", "s"), ("u1(-pi/3) q[0];", "rz(-pi/3)"),
                                        ("id q[0];", "i"), ("p(pi/8) q[0];", "t1/2"), ("cu1(pi/2) q[0],q[1];", "cs")])
def test_rotations_resolve_to_the_registered_gate_of_their_matrix(body, gate):
    program = trevalon.Program.from_qasm(HEADER + "qreg q[2];\n" + body)
    assert program.instrs()[0][0] == trevalon.Gate.from_name(gate)


def test_registers_flatten_in_declaration_order():
    program = trevalon.Program.from_qasm(HEADER + "qreg a[2];\ncreg c[2];\nqreg b[3];\ncx a[1],b[2];\nh b;")
    assert program.nqubits == 5
    assert [q for _, q in program.instrs()] == [[1, 4], [2], [3], [4]]


# Matrices of their own: a matrix another test registered first would come
# back under that test's name.
OWN = np.random.default_rng(20261212)


def test_run_time_gate_is_read_and_written_by_name():
    gate = trevalon.Gate("qasm_user_gate", [], random_unitary(4, OWN))
    assert gate.name == "qasm_user_gate"
    program = trevalon.Program.from_qasm(HEADER + "qreg q[2];\nqasm_user_gate q[1],q[0];")
    assert program.instrs() == [(gate, [1, 0])]
    assert "qasm_user_gate q[1],q[0];" in program.to_qasm()
    assert trevalon.Program.from_qasm(program.to_qasm()) == program


def test_gate_without_a_spelling_is_refused_on_write():
    gate = trevalon.Gate("qasm_spell", [], random_unitary(2, OWN)).adjoint()  # "qasm_spell†"
    program = trevalon.Program(1, [(gate, [0])])
    with pytest.raises(ValueError, match="qasm_spell†' has no OpenQASM 2.0 spelling"):
        program.to_qasm()


@pytest.mark.parametrize("name", ["t1/2", "tdg1/2", "cs", "csdg", "sx†", "rz(pi/5)", "i", "y", "cy", "cz"])
def test_builtins_write_and_read_back(name):
    gate = trevalon.Gate.from_name(name)
    if gate is None:  # sx† exists once sx was read
        trevalon.Program.from_qasm(HEADER + "qreg q[1];\nsxdg q[0];")
        gate = trevalon.Gate.from_name(name) or trevalon.Gate.from_name("sxdg")
    program = trevalon.Program(2, [(gate, list(range(gate.nqargs)))])
    assert trevalon.Program.from_qasm(program.to_qasm()) == program


# (text after the header line, message fragment, line, column)
MALFORMED = [
    ("", "expected the header 'OPENQASM 2.0;'", 1, 1),
    ("OPENQASM 3.0;", "only OpenQASM 2.0 is read", 1, 10),
    ("OPENQASM 2.0;\nqreg q[2];\ncreg c[2];\nmeasure q[0] -> c[0];", "'measure' is not supported", 4, 1),
    ("OPENQASM 2.0;\nqreg q[2];\n  reset q[0];", "'reset' is not supported", 3, 3),
    ("OPENQASM 2.0;\nqreg q[2];\ncreg c[1];\nif(c==1) x q[0];", "'if' is not supported", 4, 1),
    ("OPENQASM 2.0;\nopaque g a;", "'opaque' is not supported", 2, 1),
    ("OPENQASM 2.0;\nqreg q[4];\nc3x q[0],q[1],q[2],q[3];", "gate 'c3x' is not supported: it acts on 4 qubits", 3, 1),
    ("OPENQASM 2.0;\nqreg q[2];\nfoo q[0];", "unknown gate 'foo'", 3, 1),
    ("OPENQASM 2.0;\nqreg q[2];\nh q[2];", "index 2 is out of range for register 'q' of size 2", 3, 5),
    ("OPENQASM 2.0;\nqreg q[2];\nh r[0];", "unknown register 'r'", 3, 3),
    ("OPENQASM 2.0;\nqreg q[2];\ncreg c[2];\nh c[0];", "'c' is a classical register", 4, 3),
    ("OPENQASM 2.0;\nqreg q[2];\ncx q[0];", "gate 'cx' takes 2 qubit(s), got 1", 3, 1),
    ("OPENQASM 2.0;\nqreg q[2];\ncx q[1],q[1];", "gate 'cx' is given one qubit twice", 3, 1),
    ("OPENQASM 2.0;\nqreg q[2];\nrz q[0];", "gate 'rz' takes 1 parameter(s), got 0", 3, 1),
    ("OPENQASM 2.0;\nqreg q[2];\nrz(theta) q[0];", "unknown name 'theta' in an expression", 3, 4),
    ("OPENQASM 2.0;\nqreg q[2];\nrz(1/0) q[0];", "fails: DivisionByZero", 3, 4),
    ("OPENQASM 2.0;\nqreg q[2];\nrz(pi/) q[0];", "malformed expression 'pi/'", 3, 4),
    ("OPENQASM 2.0;\nqreg q[2];\nrz(pi q[0];", "expected ')' to close the parameters", 3, 11),
    ('OPENQASM 2.0;\ninclude "other.inc";', 'only "qelib1.inc" can be included', 2, 9),
    ("OPENQASM 2.0;\nqreg q[2];\nh q[0]", "expected ';', found the end of the text", 3, 7),
    ("OPENQASM 2.0;\nqreg q[2];\nqreg q[1];", "register 'q' is already declared", 3, 6),
    ("OPENQASM 2.0;\nqreg q[0];", "register 'q' must have at least one bit", 2, 6),
    ("OPENQASM 2.0;\ngate g a { h b; }", "unknown qubit 'b'", 2, 14),
    ("OPENQASM 2.0;\ngate h a { x a; }", "gate 'h' is already defined", 2, 6),
    ("OPENQASM 2.0;\nqreg a[2];\nqreg b[3];\ncx a,b;", "registers of different sizes", 4, 6),
    ("OPENQASM 2.0;\nqreg q[2];\n% q[0];", "expected a statement, found '%'", 3, 1),
    # A body calls only gates defined before it: recursion is refused where it is written.
    ("OPENQASM 2.0;\nqreg q[1];\ngate g a { g a; }\ng q[0];", "gate 'g' calls itself", 3, 12),
    ("OPENQASM 2.0;\nqreg q[1];\ngate a q { b q; }\ngate b q { a q; }\na q[0];", "unknown gate 'b': a gate body", 3, 12),
    ("OPENQASM 2.0;\nqreg q[1];\ngate g(t) a { g(t) a; }\ng(1) q[0];", "gate 'g' calls itself", 3, 15),
    ("OPENQASM 2.0;\nqreg q[1];\ngate g(pi) a { rz(pi) a; }\ng(1) q[0];", "parameter 'pi' has the name", 3, 8),
    ("OPENQASM 2.0;\nqreg q[1];\ngate g(a,a) b { rz(a) b; }", "parameter 'a' is named twice", 3, 10),
    ("OPENQASM 2.0;\nqreg q[2];\nbarrier q[99];", "index 99 is out of range for register 'q'", 3, 11),
    ("OPENQASM 2.0;\nqreg q[2];\nbarrier r;", "unknown register 'r'", 3, 9),
    ("OPENQASM 2.0;\nqreg q[1];\nu3(1e308,1e308,1e308) q[0];", "gate 'u3' has no unitary matrix", 3, 1),
]


@pytest.mark.parametrize("text, fragment, line, column", MALFORMED, ids=[m[1] for m in MALFORMED])
def test_malformed_and_unsupported_inputs_name_line_column_and_statement(text, fragment, line, column):
    with pytest.raises(ValueError) as info:
        trevalon.Program.from_qasm(text)
    message = str(info.value)
    assert message.startswith(f"line {line}, column {column}: ")
    assert fragment in message
    statement_line = text.splitlines()[line - 1].strip() if text else ""
    if statement_line:
        assert statement_line in message


def test_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(OSError, match="Failed to open file"):
        trevalon.Program.from_qasm_file(str(tmp_path / "none.qasm"))


def test_program_construction_and_circ_conversion(gates):
    with pytest.raises(ValueError, match="qubit 3 is not below the program's 3 qubits"):
        trevalon.Program(3, [(gates["h"], [3])])
    with pytest.raises(ValueError, match="repeated qubit"):
        trevalon.Program(3, [(gates["cx"], [1, 1])])
    with pytest.raises(ValueError, match="takes 2 qubit"):
        trevalon.Program(3, [(gates["cx"], [1])])
    with pytest.raises(ValueError, match="at most 8 qubits"):
        trevalon.Program(9).to_circ()
    circ = trevalon.Circ([gates["h"](0), gates["cx"](0, 2)], [1, 2, 0])
    program = trevalon.Program.from_circ(circ)
    assert equal_up_to_phase(program_unitary(program), unitary(circ))


def test_slice_is_a_circ_on_local_qubits(gates):
    # h 9; cx 9,3; t 5; cx 3,9 on 12 qubits: positions 0, 1, 3 touch qubits 9 and 3.
    program = trevalon.Program(12, [(gates["h"], [9]), (gates["cx"], [9, 3]), (gates["t"], [5]), (gates["cx"], [3, 9])])
    circ, qubit_map = program.slice([0, 1, 3])
    assert qubit_map == [9, 3]
    assert circ == trevalon.Circ([gates["h"](0), gates["cx"](0, 1), gates["cx"](1, 0)])
    for bad, fragment in [([1, 0], "strictly increasing"), ([4], "not below the program's 4 instructions")]:
        with pytest.raises(ValueError, match=fragment):
            program.slice(bad)
    wide = trevalon.Program(10, [(gates["h"], [q]) for q in range(10)])
    with pytest.raises(ValueError, match="more than 8 qubits"):
        wide.slice(list(range(9)))


def test_command_line_reads_a_qasm_circuit(tmp_path, gates):
    path = tmp_path / "c.qasm"
    path.write_text(HEADER + "qreg q[2];\nh q[1];\ncx q[1],q[0];\n")
    assert parse_circuit(str(path)) == trevalon.Circ([gates["h"](1), gates["cx"](1, 0)])
    path.write_text(HEADER + "qreg q[2];\nmeasure q[0];\n")
    with pytest.raises(CommandError, match=": line 4, column 1"):
        parse_circuit(str(path))
    with pytest.raises(CommandError, match="missing.qasm: no such file"):
        parse_circuit(str(tmp_path / "missing.qasm"))


def test_long_sums_and_many_angles_read(tmp_path):
    # The values of a long sum and of many distinct angles; the time of reading
    # them (minutes before reading was linear) is in bench/qasm_read_bench.py.
    total = trevalon.Program.from_qasm(HEADER + "qreg q[1];\nrz(" + "+".join(["1"] * 200_000) + ") q[0];")
    (gate, _), = total.instrs()
    assert np.allclose(matrix_of(gate), np.diag([1, np.exp(200_000j)]))
    angles = trevalon.Program.from_qasm(HEADER + "qreg q[1];\n" + "".join(f"rz({k}/8191) q[0];\n" for k in range(1, 2000)))
    for k, (gate, _) in zip(range(1, 2000), angles.instrs()):
        assert np.allclose(matrix_of(gate), np.diag([1, np.exp(1j * k / 8191)]))


def test_a_byte_order_mark_is_skipped(tmp_path):
    path = tmp_path / "bom.qasm"
    path.write_bytes(b"\xef\xbb\xbf" + (HEADER + "qreg q[1];\nh q[0];\n").encode())
    assert trevalon.Program.from_qasm_file(str(path)) == trevalon.Program.from_qasm(HEADER + "qreg q[1];\nh q[0];")


@pytest.mark.parametrize("statement, ending", [
    (b"h q[0]; \xff q[0];", "found '\\xFF': '\\xFF q[0];'"),    # an invalid byte
    (b"h q[0]; \x00 q[0];", "found '\\x00': '\\x00 q[0];'"),    # a NUL no longer ends the message
    (b"foo" + b" " * 73 + "\u00e9".encode() * 5 + b" q[0];",       # cut after a whole character
     "found '\u00e9': 'foo" + " " * 73 + "\u00e9...'"),
])
def test_messages_are_whole_utf8_whatever_the_bytes(statement, ending, tmp_path):
    path = tmp_path / "bad.qasm"
    path.write_bytes(HEADER.encode() + b"qreg q[1];\n" + statement + b"\n")
    with pytest.raises(ValueError) as info:
        trevalon.Program.from_qasm_file(str(path))
    message = str(info.value)
    message.encode("utf-8")  # no lone surrogates
    assert message.startswith("line 4, column ") and message.endswith(ending)
    assert not any(ord(c) < 32 for c in message)


def relabelled_text(relabelling):
    return HEADER + "qreg q[3];\ncx q[0],q[2];\nt q[1];\n" + RELABELLING_COMMENT + " ".join(map(str, relabelling)) + "\n"


def test_relabelling_written_by_optimize_reads_back(tmp_path):
    path = tmp_path / "opt.qasm"
    path.write_text(relabelled_text([2, 0, 1]))
    program, relabelling = trevalon.Program.read_qasm_file(str(path))
    assert relabelling == [2, 0, 1]
    assert program == trevalon.Program.from_qasm_file(str(path))
    assert trevalon.Program.read_qasm(relabelled_text([2, 0, 1])) == (program, [2, 0, 1])
    assert trevalon.Program.read_qasm(HEADER + "qreg q[1];\nh q[0];\n")[1] is None


@pytest.mark.parametrize("relabelling, fragment", [
    ([0, 1], "not a permutation of the program's 3 qubits"),
    ([0, 1, 1], "not a permutation"),
    ([0, 1, 2, 3], "not a permutation"),
    (["0", "x", "1"], "expected numbers separated by spaces"),
])
def test_a_malformed_relabelling_names_its_line(relabelling, fragment, tmp_path):
    path = tmp_path / "bad.qasm"
    path.write_text(relabelled_text(relabelling))
    assert len(trevalon.Program.from_qasm_file(str(path))) == 2  # the plain readers ignore comments
    with pytest.raises(ValueError, match=re.escape("line 6, column 1: ") + ".*" + re.escape(fragment)):
        trevalon.Program.read_qasm_file(str(path))


def test_counts_and_repr(gates):
    text = HEADER + "qreg q[4];\nccx q[0],q[1],q[2];\ncz q[0],q[3];\nswap q[1],q[2];\ntdg q[3];\n"
    program = trevalon.Program.from_qasm(text)
    names = [g.name for g, _ in program.instrs()]
    two_qubit = sum(len(q) == 2 for _, q in program.instrs())
    # ccx: 6 cx and 7 T; then cz, swap and one more tdg.
    assert program.counts() == {"gates": 18, "t": 8, "two_qubit": 8, "cx": 6}
    assert (len(names), names.count("t") + names.count("tdg"), two_qubit, names.count("cx")) == (18, 8, 8, 6)
    assert repr(program) == "Program(4 qubits, 18 instructions)"
    assert repr(trevalon.Program(1, [(gates["h"], [0])])) == "Program(1 qubit, 1 instruction)"


@pytest.mark.parametrize("make, error", [
    (lambda g: trevalon.Program(-1), ValueError),
    (lambda g: trevalon.Program(2**40), ValueError),
    (lambda g: trevalon.Program(2, [(g["h"], [-1])]), ValueError),
    (lambda g: trevalon.Program(2, [(g["h"], [2**70])]), ValueError),
    (lambda g: trevalon.Program(2, [(g["cx"], [0])]), ValueError),
    (lambda g: trevalon.Program(2, [(g["h"], ["0"])]), TypeError),
    (lambda g: trevalon.Program("2"), TypeError),
    (lambda g: trevalon.Program(2).slice([2**70]), ValueError),
])
def test_program_mistakes_are_value_or_type_errors(make, error, gates):
    with pytest.raises(error):
        make(gates)
