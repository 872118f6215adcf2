"""`trevalon optimize` and `check-rewrite` on circuits with mid-circuit measure, reset, barrier and if,
checked by an independent NumPy simulation of the whole circuit, measurements and all."""
import json

import numpy as np
import pytest

import trevalon
from cli_support import relabelling_of, run
from reference_model import apply_gate, matrix_of, perm_op

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
# Block 0 swaps qa[0] and qa[1] with three cx (a relabelling) and doubles a t; the operations
# after it must follow qa[0] onto its new wire.
CIRCUIT = HEADER + """qreg qa[3];
qreg anc[1];
creg cb[2];
creg flag[1];
h qa[0];
t qa[0];
cx qa[0],qa[1];
cx qa[1],qa[0];
cx qa[0],qa[1];
t qa[2];
t qa[2];
cx qa[2],anc[0];
barrier qa[0],qa[1],qa[2];
measure qa[1] -> cb[0];
h qa[0];
h qa[0];
cx qa[0],qa[2];
x anc[0];
x anc[0];
reset qa[1];
if (cb == 1) x qa[2];
h qa[1];
cx qa[1],qa[0];
cx qa[0],qa[1];
cx qa[1],qa[0];
tdg qa[0];
t qa[0];
measure anc[0] -> flag[0];
measure qa[0] -> cb[1];
"""


def simulate(doc, state, relabelling=None):
    """{bits: density matrix} of the qubits after `doc` run on `state`, one entry per classical
    outcome, each weighted by its probability; the qubits put back in input order by `relabelling`
    (wire k carries input qubit r[k]). Branches of a measure or a reset add incoherently."""
    n = doc.nqubits
    offsets, at = {}, 0
    for kind, name, size in doc.registers:
        if kind == "creg":
            offsets[name] = (at, size)
            at += size
    branches = [(np.asarray(state, dtype=complex), (0,) * doc.nclbits)]
    ops = doc.ops()
    for b, block in enumerate(doc.blocks):
        for gate, qubits in block.instrs():
            branches = [(apply_gate(psi, matrix_of(gate), qubits, n), bits) for psi, bits in branches]
        if b == len(ops):
            break
        kind, qubits, clbits, condition, gate = ops[b]
        out = []
        for psi, bits in branches:
            if kind == "barrier":
                out.append((psi, bits))
            elif kind in ("measure", "reset"):
                for outcome in (0, 1):
                    keep = np.array([((x >> qubits[0]) & 1) == outcome for x in range(1 << n)])
                    projected = np.where(keep, psi, 0)
                    if kind == "measure":
                        new_bits = list(bits)
                        new_bits[clbits[0]] = outcome
                        out.append((projected, tuple(new_bits)))
                    else:
                        flip = np.array([[0, 1], [1, 0]]) if outcome else np.eye(2)
                        out.append((apply_gate(projected, flip, qubits, n), bits))
            else:
                first, size = offsets[condition[0]]
                value = sum(bits[first + k] << k for k in range(size))
                out.append((apply_gate(psi, matrix_of(gate), qubits, n) if value == condition[1] else psi, bits))
        branches = out
    move = perm_op(relabelling, n) if relabelling is not None else np.eye(1 << n)
    result = {}
    for psi, bits in branches:
        psi = move @ psi
        result[bits] = result.get(bits, 0) + np.outer(psi, psi.conj())
    return result


def assert_same_action(before, after, relabelling, rng):
    psi = rng.normal(size=1 << before.nqubits) + 1j * rng.normal(size=1 << before.nqubits)
    psi /= np.linalg.norm(psi)
    want, got = simulate(before, psi), simulate(after, psi, relabelling)
    assert want.keys() == got.keys()
    for bits in want:
        assert np.allclose(want[bits], got[bits], atol=1e-9), bits


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("documents")
    records = d / "eccs.bin"
    gen = run("generate", "-n", "3", "-g", "h,t,tdg,cx,x", "-s", "3", "-o", str(records))
    assert gen.returncode == 0, gen.stderr
    circuit = d / "in.qasm"
    circuit.write_text(CIRCUIT)
    return {"records": records, "in": circuit}


def test_the_simulation_sees_a_moved_measurement(rng):
    # The check below must be able to fail: a measurement on the wrong qubit changes the outcomes.
    before = trevalon.QasmDocument.from_qasm(CIRCUIT)
    wrong = trevalon.QasmDocument.from_qasm(CIRCUIT.replace("measure qa[1] -> cb[0];", "measure qa[0] -> cb[0];"))
    with pytest.raises(AssertionError):
        assert_same_action(before, wrong, None, rng)


@pytest.mark.parametrize("extra", [["--time-limit", "0"], ["--time-limit", "1", "--search-steps", "200"],
                                   ["--time-limit", "0", "--no-relabel"]], ids=["greedy", "search", "no relabel"])
def test_optimize_keeps_operations_and_checks(files, tmp_path, rng, extra):
    out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
    proc = run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(out), "--certificate", str(cert),
               *extra)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("19 gates, 5 t, 8 2q -> ")
    before = trevalon.QasmDocument.from_qasm(CIRCUIT)
    after = trevalon.QasmDocument.from_qasm_file(str(out))
    assert sum(len(b) for b in after.blocks) < sum(len(b) for b in before.blocks)
    assert after.registers == before.registers
    assert [(kind, clbits) for kind, _, clbits, _, _ in after.ops()] == \
        [(kind, clbits) for kind, _, clbits, _, _ in before.ops()]
    # Block 0's swap becomes a relabelling, so the measure after it reads wire 0; the last block's
    # swap undoes it.
    assert (after.ops()[1][1] == [0]) == ("--no-relabel" not in extra)
    assert_same_action(before, after, relabelling_of(out.read_text()), rng)

    bundle = json.loads(cert.read_text())
    assert bundle["format"] == "trevalon document certificate" and len(bundle["blocks"]) == len(before.blocks)
    check = run("check-rewrite", str(files["in"]), str(out), str(cert))
    assert check.returncode == 0, check.stderr
    assert "the kept operations and registers are the input's" in check.stdout


def test_check_rewrite_refuses_a_moved_operation_or_a_plain_certificate(files, tmp_path):
    out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
    assert run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(out), "--certificate", str(cert),
               "--time-limit", "0").returncode == 0
    text = out.read_text()
    swapped = tmp_path / "swapped.qasm"
    swapped.write_text(text.replace("-> flag[0];", "-> FLAG;").replace("-> cb[1];", "-> flag[0];")
                       .replace("-> FLAG;", "-> cb[1];"))
    proc = run("check-rewrite", str(files["in"]), str(swapped), str(cert))
    assert proc.returncode == 1
    assert proc.stderr.startswith(f"trevalon: error: {cert}: operations: kept operation ")

    plain = tmp_path / "plain.json"
    plain.write_text(json.dumps(json.loads(cert.read_text())["blocks"][0]))
    proc = run("check-rewrite", str(files["in"]), str(out), str(plain))
    assert proc.returncode == 1 and "one certificate per block" in proc.stderr

    bundle = json.loads(cert.read_text())
    bundle["blocks"][1], bundle["blocks"][0] = bundle["blocks"][0], bundle["blocks"][1]
    cert.write_text(json.dumps(bundle))
    proc = run("check-rewrite", str(files["in"]), str(out), str(cert))
    assert proc.returncode == 1 and ": block 0: " in proc.stderr

    bundle["blocks"][1], bundle["blocks"][0] = bundle["blocks"][0], bundle["blocks"][1]
    cert.write_text(json.dumps(bundle).replace('"steps": [', '"steps": [' + "7" * 50 + ", ", 1))
    proc = run("check-rewrite", str(files["in"]), str(out), str(cert))
    assert proc.returncode == 1 and "Traceback" not in proc.stderr
    assert proc.stderr.startswith(f"trevalon: error: {cert}: block 0: step 1: ")


def test_a_file_without_operations_keeps_the_plain_certificate(files, tmp_path):
    plain = tmp_path / "plain.qasm"
    plain.write_text(HEADER + "qreg q[2];\nh q[0];\nh q[0];\ncx q[0],q[1];\n")
    out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
    proc = run("optimize", str(plain), "-c", str(files["records"]), "-o", str(out), "--certificate", str(cert),
               "--time-limit", "0")
    assert proc.returncode == 0, proc.stderr
    assert json.loads(cert.read_text())["format"] == "trevalon rewrite certificate"
    assert out.read_text() == HEADER + "qreg q[2];\ncx q[0],q[1];\n"


def test_qiskit_reads_the_optimised_file(files, tmp_path):
    qasm2 = pytest.importorskip("qiskit.qasm2", reason="Qiskit is not installed")
    out = tmp_path / "out.qasm"
    assert run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(out),
               "--time-limit", "0").returncode == 0
    circuit = qasm2.load(str(out), custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    assert [r.name for r in circuit.qregs] == ["qa", "anc"] and [r.name for r in circuit.cregs] == ["cb", "flag"]
    measured = [circuit.find_bit(i.clbits[0]).index for i in circuit.data if i.operation.name == "measure"]
    assert measured == [0, 2, 1]


def test_a_relabelling_left_at_the_end_is_stated_and_checked(files, tmp_path, rng):
    # Without the last block's swap, the output ends relabelled: its comment says so.
    circuit = tmp_path / "in.qasm"
    circuit.write_text(CIRCUIT.replace("cx qa[1],qa[0];\ncx qa[0],qa[1];\ncx qa[1],qa[0];\n", ""))
    out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
    proc = run("optimize", str(circuit), "-c", str(files["records"]), "-o", str(out), "--certificate", str(cert),
               "--time-limit", "0")
    assert proc.returncode == 0, proc.stderr
    assert "relabelled" in proc.stderr
    relabelling = relabelling_of(out.read_text())
    assert relabelling == [1, 0, 2, 3]
    assert_same_action(trevalon.QasmDocument.from_qasm_file(str(circuit)),
                       trevalon.QasmDocument.from_qasm_file(str(out)), relabelling, rng)
    assert run("check-rewrite", str(circuit), str(out), str(cert)).returncode == 0
    stated = tmp_path / "stated.qasm"
    stated.write_text(out.read_text().replace("r[k]): 1 0 2 3", "r[k]): 0 1 2 3"))
    proc = run("check-rewrite", str(circuit), str(stated), str(cert))
    assert proc.returncode == 1 and "relabelling: the blocks give [1, 0, 2, 3]" in proc.stderr


def test_relabel_swaps_leaves_no_relabelling_in_a_document(files, tmp_path, rng):
    # The circuit that ends relabelled above: with --relabel swaps each block restores its order.
    circuit = tmp_path / "in.qasm"
    circuit.write_text(CIRCUIT.replace("cx qa[1],qa[0];\ncx qa[0],qa[1];\ncx qa[1],qa[0];\n", ""))
    out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
    proc = run("optimize", str(circuit), "-c", str(files["records"]), "-o", str(out), "--certificate", str(cert),
               "--time-limit", "0", "--relabel", "swaps")
    assert proc.returncode == 0, proc.stderr
    assert "relabelled" not in proc.stderr and relabelling_of(out.read_text()) is None
    assert_same_action(trevalon.QasmDocument.from_qasm_file(str(circuit)),
                       trevalon.QasmDocument.from_qasm_file(str(out)), None, rng)
    assert run("check-rewrite", str(circuit), str(out), str(cert)).returncode == 0


@pytest.mark.parametrize("sizes, limit, shares", [
    ([3, 0, 1], 4.0, [3.0, 0.0, 1.0]),
    ([3, 0, 1], 0.0, [0.0, 0.0, 0.0]),
    ([2, 2], float("inf"), [float("inf")] * 2),
    ([10000, 1], 1.0, [10000 / 10001, 1e-3]),
])
def test_the_time_limit_is_shared_by_gate_counts(sizes, limit, shares):
    from trevalon.cli.documents import block_time_limits

    lines = "\nbarrier q[0];\n".join("h q[0];\n" * size for size in sizes)
    doc = trevalon.QasmDocument.from_qasm(HEADER + "qreg q[1];\n" + lines)
    assert [len(b) for b in doc.blocks] == sizes
    assert block_time_limits(doc, limit) == pytest.approx(shares)
