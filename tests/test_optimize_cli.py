"""`trevalon optimize` and `trevalon check-rewrite`, run as a user would: in a child process."""
import json

import pytest

import trevalon
from reference_model import equal_up_to_phase, perm_op, program_unitary
from cli_support import relabelling_of, run

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
CIRCUIT = HEADER + "qreg q[4];\nh q[0]; h q[0]; cx q[0],q[1]; cx q[1],q[0]; cx q[0],q[1]; t q[1];\n" \
    "tdg q[2]; cx q[2],q[3]; t q[2]; x q[3]; x q[3]; rz(0.3) q[3];\n"


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("optimize")
    records = d / "eccs.bin"
    gen = run("generate", "-n", "3", "-g", "h,t,cx,x", "-s", "3", "-o", str(records))
    assert gen.returncode == 0, gen.stderr
    circuit = d / "in.qasm"
    circuit.write_text(CIRCUIT)
    return {"dir": d, "records": records, "in": circuit}


@pytest.mark.parametrize("classes", [["-c", "{records}"], ["-g", "h,t,cx,x", "-s", "3"], ["-s", "3"]],
                         ids=["from file", "generated", "generated on the circuit's gates"])
def test_optimize_then_check_rewrite(files, tmp_path, classes):
    out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
    args = [a.format(records=files["records"]) for a in classes]
    proc = run("optimize", str(files["in"]), *args, "-o", str(out), "--certificate", str(cert), "--time-limit", "0")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("12 gates, 3 t, 4 2q -> 3 gates, 1 t, 1 2q")
    relabelling = relabelling_of(out.read_text())
    assert relabelling == [1, 0, 2, 3]
    before = trevalon.Program.from_qasm_file(str(files["in"]))
    after = trevalon.Program.from_qasm_file(str(out))
    assert len(after) < len(before)
    assert any(g.name == "rz" for g, _ in after.instrs())
    assert equal_up_to_phase(program_unitary(before), perm_op(relabelling, 4) @ program_unitary(after))
    check = run("check-rewrite", str(files["in"]), str(out), str(cert))
    assert check.returncode == 0, check.stderr
    assert check.stdout.startswith("ok: ")


def test_no_relabel_keeps_the_qubit_order(files, tmp_path):
    out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
    proc = run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(out), "--certificate", str(cert),
               "--time-limit", "0", "--no-relabel")
    assert proc.returncode == 0, proc.stderr
    assert relabelling_of(out.read_text()) is None
    before = trevalon.Program.from_qasm_file(str(files["in"]))
    after = trevalon.Program.from_qasm_file(str(out))
    assert equal_up_to_phase(program_unitary(before), program_unitary(after))
    assert run("check-rewrite", str(files["in"]), str(out), str(cert)).returncode == 0


@pytest.mark.parametrize("budget", [["--search-steps", "10"], []], ids=["ten steps", "default steps"])
def test_same_seed_same_files(files, tmp_path, budget):
    outputs = []
    for k in range(2):
        out, cert = tmp_path / f"out{k}.qasm", tmp_path / f"cert{k}.json"
        proc = run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(out), "--certificate",
                   str(cert), "--seed", "9", "--time-limit", "600", *budget)
        assert proc.returncode == 0, proc.stderr
        outputs.append((out.read_text(), cert.read_text()))
    assert outputs[0] == outputs[1]


def test_check_rewrite_names_the_failing_step(files, tmp_path):
    out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
    assert run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(out), "--certificate", str(cert),
               "--time-limit", "0", "--no-passes").returncode == 0
    doc = json.loads(cert.read_text())
    doc["steps"][1]["replacement"] = doc["steps"][1]["replacement"][1:] + [["x", [0]]]
    cert.write_text(json.dumps(doc))
    proc = run("check-rewrite", str(files["in"]), str(out), str(cert))
    assert proc.returncode == 1
    assert proc.stderr.strip().splitlines() == [proc.stderr.strip()]
    assert proc.stderr.startswith(f"trevalon: error: {cert}: step 2: ")


@pytest.mark.parametrize("args, status, message", [
    (["optimize", "{measure}", "-c", "{records}", "-o", "{out}"], 1, "registers of different sizes in a measure"),
    (["optimize", "{in}", "-c", "{missing}", "-o", "{out}"], 1, "missing.bin: no such file (expected a class record file)"),
    (["optimize", "{in}", "-c", "{damaged}", "-o", "{out}"], 1, "damaged.bin: not a class record file at byte 60"),
    (["optimize", "{missing}", "-c", "{records}", "-o", "{out}"], 1, "missing.bin: no such file (expected an OpenQASM"),
    (["optimize", "{in}", "-c", "{records}", "-o", "{dir}/no/such/dir/out.qasm"], 1, "cannot write"),
    (["optimize", "{in}", "-c", "{records}", "-o", "{out}", "--certificate", "{dir}/no/such/c.json"], 1,
     "cannot write"),
    (["optimize", "{in}", "-o", "{out}"], 2, "give the classes with -c FILE"),
    (["optimize", "{in}", "-c", "{records}", "-s", "3", "-o", "{out}"], 2, "-c cannot be combined"),
    (["optimize", "{in}", "-g", "h,frob", "-s", "2", "-o", "{out}"], 2, "unknown gate 'frob'"),
    (["optimize", "{in}", "-c", "{records}", "-o", "{out}", "--cost", "depth"], 2, "invalid choice"),
    (["optimize", "{in}", "-c", "{records}", "-o", "{out}", "--time-limit", "-1"], 2, "at least 0, got -1"),
    (["check-rewrite", "{in}", "{in}", "{missing}"], 1, "missing.bin: no such file (expected a rewrite certificate)"),
    (["check-rewrite", "{in}", "{in}", "{records}"], 1, "eccs.bin: not a rewrite certificate (not UTF-8 text"),
    (["check-rewrite", "{in}", "{in}", "{in}"], 1, "certificate: not JSON"),
])
def test_failures_are_one_line_and_write_nothing(files, tmp_path, args, status, message):
    measure = tmp_path / "measure.qasm"
    measure.write_text(HEADER + "qreg q[2];\ncreg c[1];\nh q[0];\nmeasure q -> c;\n")
    damaged = tmp_path / "damaged.bin"
    damaged.write_bytes(files["records"].read_bytes()[:60])
    fill = {"measure": measure, "records": files["records"], "in": files["in"], "out": tmp_path / "out.qasm",
            "missing": tmp_path / "missing.bin", "damaged": damaged, "dir": tmp_path}
    before = sorted(p.name for p in tmp_path.iterdir())
    proc = run(*(a.format(**fill) for a in args))
    assert proc.returncode == status, proc.stderr
    assert "Traceback" not in proc.stderr
    last = proc.stderr.strip().splitlines()[-1]
    assert last.startswith("trevalon") and "error:" in last and message in last, proc.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == before


@pytest.mark.parametrize("body, output_gates, expected", [
    ("h q[0]; t q[0]; cx q[0],q[1];", None, ["h", "t", "cx"]),
    ("h q[0]; t q[0]; cx q[0],q[1];", "clifford_t", ["h", "t", "cx"]),
    ("h q[0]; tdg q[0]; cx q[0],q[1];", "clifford_t_sz", ["h", "tdg", "cx", "s"]),
    ("h q[0]; t q[0]; cx q[0],q[1];", "nam", ["h", "t", "cx", "s"]),
    ("h q[0]; t q[0]; sdg q[1];", "clifford_t_sz", ["h", "t", "sdg"]),
    ("h q[0]; cx q[0],q[1];", "nam", ["h", "cx"]),
])
def test_default_classes_know_s_where_the_output_may_hold_it(body, output_gates, expected):
    from trevalon.cli.commands.optimize import default_class_gates

    program = trevalon.Program.from_qasm(HEADER + "qreg q[2];\n" + body)
    assert [str(g) for g in default_class_gates(program, output_gates)] == expected
