"""`QasmDocument`: OpenQASM 2.0 with measure, reset, barrier and if kept in place, and register names."""
import pytest

import trevalon
from reference_model import equal_up_to_phase, program_unitary

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
# As Qiskit's qasm2.dumps writes it.
QISKIT_TEXT = HEADER + """qreg qa[3];
creg cb[2];
creg d[1];
h qa[0];
crz(0.3) qa[0],qa[1];
barrier qa[0],qa[1],qa[2];
measure qa[0] -> cb[0];
reset qa[1];
if (cb == 2) x qa[2];
cx qa[2],qa[1];
measure qa[1] -> cb[1];
measure qa[2] -> d[0];
"""


def test_operations_registers_and_blocks_are_read_in_place():
    doc = trevalon.QasmDocument.from_qasm(QISKIT_TEXT)
    assert doc.registers == [("qreg", "qa", 3), ("creg", "cb", 2), ("creg", "d", 1)]
    assert (doc.nqubits, doc.nclbits) == (3, 3)
    assert [len(b) for b in doc.blocks] == [2, 0, 0, 0, 1, 0, 0]
    ops = doc.ops()
    assert [(kind, qubits, clbits, condition) for kind, qubits, clbits, condition, _ in ops] == [
        ("barrier", [0, 1, 2], [], None), ("measure", [0], [0], None), ("reset", [1], [], None),
        ("if", [2], [], ("cb", 2)), ("measure", [1], [1], None), ("measure", [2], [2], None)]
    assert ops[3][4] == trevalon.Gate.from_name("x")


def test_writes_its_own_names_and_reads_back_equal(tmp_path):
    doc = trevalon.QasmDocument.from_qasm(QISKIT_TEXT)
    text = doc.to_qasm()
    assert "qreg qa[3];\ncreg cb[2];\ncreg d[1];\n" in text
    assert "\nmeasure qa[2] -> d[0];\n" in text and "\nif(cb==2) x qa[2];\n" in text
    assert trevalon.QasmDocument.from_qasm(text) == doc
    path = tmp_path / "doc.qasm"
    path.write_text(text)
    assert trevalon.QasmDocument.from_qasm_file(str(path)) == doc


def test_broadcast_measure_pairs_register_bits_in_order():
    doc = trevalon.QasmDocument.from_qasm(HEADER + "qreg a[1];\nqreg q[3];\ncreg c[3];\nh q;\nmeasure q -> c;\n")
    assert [(qubits, clbits) for _, qubits, clbits, _, _ in doc.ops()] == [([1], [0]), ([2], [1]), ([3], [2])]


def test_a_plain_program_writes_as_the_program_does():
    text = HEADER + "qreg q[2];\nh q[0];\ncrz(0.25) q[0],q[1];\n"
    doc = trevalon.QasmDocument.from_qasm(text)
    assert doc.ops() == [] and len(doc.blocks) == 1
    assert doc.to_qasm() == trevalon.Program.from_qasm(text).to_qasm()


@pytest.mark.parametrize("body, fragment, line, column", [
    ("measure q -> e;", "registers of different sizes in a measure", 6, 14),
    ("if(c==4) x q[0];", "value 4 is out of range for register 'c' of size 2", 6, 7),
    ("if(f==1) x q[0];", "unknown classical register 'f'", 6, 4),
    ("reset r;", "unknown register 'r'", 6, 7),
])
def test_bad_operations_name_line_and_column(body, fragment, line, column):
    with pytest.raises(trevalon.QasmError) as info:
        trevalon.QasmDocument.from_qasm(HEADER + "qreg q[2];\ncreg c[2];\ncreg e[1];\n" + body)
    assert fragment in str(info.value)
    assert str(info.value).startswith(f"line {line}, column {column}: ")


def test_the_program_reader_points_to_the_document():
    with pytest.raises(ValueError, match=r"'measure' is not supported: .*QasmDocument and 'trevalon optimize'"):
        trevalon.Program.from_qasm(QISKIT_TEXT)


def test_with_blocks_moves_later_operations_with_their_qubits():
    doc = trevalon.QasmDocument.from_qasm(HEADER + "qreg q[2];\ncreg c[2];\ncx q[0],q[1];\ncx q[1],q[0];\n"
                                          "cx q[0],q[1];\nmeasure q[0] -> c[0];\nh q[0];\n")
    rewritten = doc.with_blocks([trevalon.Program(2), doc.blocks[1]], [[1, 0], [0, 1]])
    assert rewritten.ops()[0][:3] == ("measure", [1], [0])
    assert rewritten.blocks[1].instrs()[0][1] == [1]
    assert rewritten.relabelling == [1, 0]
    assert rewritten.unplaced_blocks([[1, 0], [0, 1]]) == [trevalon.Program(2), doc.blocks[1]]
    with pytest.raises(ValueError, match="not a permutation"):
        doc.with_blocks(doc.blocks, [[0, 0], [0, 1]])
    with pytest.raises(ValueError, match="2 blocks"):
        doc.with_blocks(doc.blocks[:1], [[0, 1]])


def test_qiskit_reads_what_the_document_writes():
    qiskit = pytest.importorskip("qiskit", reason="Qiskit is not installed")
    from qiskit.quantum_info import Operator

    doc = trevalon.QasmDocument.from_qasm(QISKIT_TEXT)
    circuit = qiskit.qasm2.loads(doc.to_qasm())
    names = [inst.operation.name for inst in circuit.data]
    assert names.count("measure") == 3 and "reset" in names and "barrier" in names
    assert [r.name for r in circuit.qregs] == ["qa"] and [r.name for r in circuit.cregs] == ["cb", "d"]
    measured = [(circuit.find_bit(i.qubits[0]).index, circuit.find_bit(i.clbits[0]).index)
                for i in circuit.data if i.operation.name == "measure"]
    assert measured == [(0, 0), (1, 1), (2, 2)]
    # The first block as Qiskit reads it (both number qubit q as bit q of a basis index).
    head = circuit.copy_empty_like()
    for inst in circuit.data[:2]:
        head.append(inst)
    want = program_unitary(doc.blocks[0])
    assert equal_up_to_phase(Operator(head).data, want)


def test_new_two_qubit_gates_write_for_qiskit():
    qiskit = pytest.importorskip("qiskit", reason="Qiskit is not installed")
    from qiskit.quantum_info import Operator

    body = "crx(0.7) q[0],q[1];\ncry(0.2) q[1],q[0];\ncu3(0.3,0.5,-0.9) q[0],q[1];\ncu(0.3,0.5,-0.9,0.25) q[1],q[0];\n" \
           "csx q[0],q[1];\nrxx(0.6) q[0],q[1];\nrzz(0.4) q[1],q[0];\n"
    program = trevalon.Program.from_qasm(HEADER + "qreg q[2];\n" + body)
    # The gates Qiskit's exporter writes and QuantumCircuit.from_qasm_str reads.
    circuit = qiskit.qasm2.loads(program.to_qasm(), custom_instructions=qiskit.qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    assert equal_up_to_phase(Operator(circuit).data, program_unitary(program))
