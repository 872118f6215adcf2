"""The command line against hostile paths, damaged files, signals and the
mistakes a new user makes: each run in a child process, as a user would."""
import os
import random
import re
import stat
import sys
import threading
import time

import numpy as np
import pytest

import trevalon
from cli_support import assert_clean_failure, relabelling_of, run
from interrupt_support import DEADLINE, Child
from reference_model import equal_up_to_phase, perm_op, program_unitary

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
CIRCUIT = HEADER + "qreg q[4];\nh q[0]; h q[0]; cx q[0],q[1]; cx q[1],q[0]; cx q[0],q[1]; t q[1];\n" \
    "tdg q[2]; cx q[2],q[3]; t q[2]; x q[3]; x q[3];\n"


def random_clifford_t(nqubits, length, seed):
    rng = random.Random(seed)
    lines = [HEADER, f"qreg q[{nqubits}];\n"]
    for _ in range(length):
        if rng.random() < 0.35:
            a, b = rng.sample(range(nqubits), 2)
            lines.append(f"cx q[{a}],q[{b}];\n")
        else:
            lines.append(f"{rng.choice(['h', 't', 'tdg', 'x'])} q[{rng.randrange(nqubits)}];\n")
    return "".join(lines)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("doors")
    records, prover = d / "eccs.bin", d / "prover.bin"
    assert run("generate", "-n", "3", "-g", "h,t,cx,x", "-s", "3", "-o", str(records), "--seed", "1").returncode == 0
    small = d / "small.bin"
    assert run("generate", "-n", "2", "-g", "h,t,cx", "-s", "3", "-o", str(small), "--seed", "1").returncode == 0
    assert run("prove", str(small), "-o", str(prover), "--seed", "1").returncode == 0
    circuit = d / "in.qasm"
    circuit.write_text(CIRCUIT)
    return {"dir": d, "records": records, "prover": prover, "in": circuit}


def listing(folder):
    return sorted(p.name for p in folder.iterdir())


# ---- two paths naming one file, and outputs that are links or devices ----

@pytest.mark.parametrize("args", [
    ["optimize", "{in}", "-c", "{records}", "-o", "{in}"],
    ["optimize", "{in}", "-c", "{records}", "-o", "{out}", "--certificate", "{out}"],
    ["optimize", "{in}", "-c", "{records}", "-o", "{link}"],
    ["optimize", "{in}", "-c", "{records}", "-o", "{out}", "--certificate", "{records}"],
    ["generate", "-n", "2", "-g", "h,cx", "-s", "2", "-o", "{out}", "-q", "{out}"],
    ["prove", "{records}", "-o", "{records}"],
    ["proof", "{prover}", "h(0) h(0)", "--json", "{prover}"],
], ids=["output is input", "circuit and certificate", "output links to input", "certificate is the classes",
        "records and quartz", "prover over classes", "proof over prover"])
def test_two_paths_naming_one_file_are_refused_before_any_work(files, tmp_path, args):
    work = tmp_path / "work"
    work.mkdir()
    inp, records, prover = work / "in.qasm", work / "eccs.bin", work / "prover.bin"
    inp.write_text(CIRCUIT)
    records.write_bytes(files["records"].read_bytes())
    prover.write_bytes(files["prover"].read_bytes())
    (work / "link.qasm").symlink_to(inp)
    saved = {p: p.read_bytes() for p in (inp, records, prover)}
    before = listing(work)
    fill = {"in": inp, "records": records, "prover": prover, "out": work / "out", "link": work / "link.qasm"}
    proc = run(*(a.format(**fill) for a in args))
    assert_clean_failure(proc, 1, "name the same file")
    assert listing(work) == before
    assert {p: p.read_bytes() for p in saved} == saved


def test_outputs_write_through_links_keep_modes_and_leave_no_temporary(files, tmp_path):
    target = tmp_path / "kept.qasm"
    target.write_text("old\n")
    target.chmod(0o640)
    link = tmp_path / "out.qasm"
    link.symlink_to(target)
    cert = tmp_path / "cert.json"
    old_umask = os.umask(0o022)
    try:
        proc = run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(link),
                   "--certificate", str(cert), "--time-limit", "0")
    finally:
        os.umask(old_umask)
    assert proc.returncode == 0, proc.stderr
    assert link.is_symlink() and target.read_text().startswith("OPENQASM 2.0;")
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert stat.S_IMODE(cert.stat().st_mode) == 0o644
    assert listing(tmp_path) == ["cert.json", "kept.qasm", "out.qasm"]
    assert run("check-rewrite", str(files["in"]), str(link), str(cert)).returncode == 0


def test_a_pipe_is_written_in_place(files, tmp_path):
    # A pipe stands for any device: a writer that replaced it with a regular
    # file would do the same to /dev/null (which this test leaves alone).
    fifo = tmp_path / "out.qasm"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_text()), daemon=True)
    reader.start()
    proc = run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(fifo), "--time-limit", "0")
    reader.join(timeout=DEADLINE)
    if reader.is_alive():  # unblock the reader before failing
        os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    assert proc.returncode == 0, proc.stderr
    assert got and got[0].startswith("OPENQASM 2.0;")
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert listing(tmp_path) == ["out.qasm"]


@pytest.mark.parametrize("args, message", [
    (["optimize", "{in}", "-c", "{records}", "-o", "{dir}"], "{dir}: is a directory"),
    (["optimize", "{in}", "-c", "{missing}", "-o", "{out}"], "{missing}: no such file (expected a class record file)"),
    (["optimize", "{in}", "-c", "{in}", "-o", "{out}"], "{in}: not a class record file"),
    (["check-proof", "{missing}"], "{missing}"),
    (["check-proof", "{records}"], "{records}: "),
    (["proof", "{prover}", "h(0) h(0)", "--json", "{dir}"], "{dir}: is a directory"),
    (["check", "{grown}"], "{grown}: not a class record file"),
    (["proof", "{grown_prover}", "h(0) h(0)"], "{grown_prover}: not a prover file"),
    (["generate", "-n", "1", "-g", "h", "-s", "2", "--gate", "ug={empty}"], "{empty}: not a NumPy .npy file"),
    (["generate", "-n", "1", "-g", "h", "-s", "2", "--max-memory", "9" * 400], "invalid memory size"),
    (["generate", "-n", "1", "-g", "h", "-s", "9" * 400], "must be at most"),
    (["generate", "--qub", "2", "-g", "h", "-s", "2"], "arguments are required: -n/--qubits"),
    (["optimize", "{in}", "-c", "{records}", "-o", "{out}", "--time", "5"], "unrecognized arguments: --time"),
    (["optimize", "{in}", "--gate", "h,t", "-s", "2", "-o", "{out}"], "--gate expects NAME=FILE.npy"),
], ids=["output dir", "missing classes", "qasm as classes", "missing proof", "records as proof", "json dir",
        "class file with a byte left over", "prover with a byte left over", "empty npy", "huge memory size",
        "huge size", "no prefix of --qubits", "no prefix of --time-limit", "--gate is not --gates"])
def test_failures_name_the_file_in_one_line(files, tmp_path, args, message):
    grown, grown_prover, empty = tmp_path / "grown.bin", tmp_path / "grown_prover.bin", tmp_path / "empty.npy"
    grown.write_bytes(files["records"].read_bytes() + b"\0")
    grown_prover.write_bytes(files["prover"].read_bytes() + b"\0")
    empty.write_bytes(b"")
    fill = {"in": files["in"], "records": files["records"], "prover": files["prover"], "dir": tmp_path,
            "missing": tmp_path / "missing", "out": tmp_path / "out.qasm", "grown": grown,
            "grown_prover": grown_prover, "empty": empty}
    before = listing(tmp_path)
    proc = run(*(a.format(**fill) for a in args))
    assert proc.returncode in (1, 2) and "Traceback" not in proc.stderr, proc.stderr
    last = proc.stderr.strip().splitlines()[-1]
    assert last.startswith("trevalon") and "error:" in last and message.format(**fill) in last, proc.stderr
    assert ".trevalon-" not in proc.stderr
    assert listing(tmp_path) == before


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("option, what", [("-o", "the class records"), ("-q", "the Quartz JSON")])
def test_a_full_disk_names_the_file(option, what):
    proc = run("generate", "-n", "1", "-g", "h", "-s", "2", option, "/dev/full")
    assert_clean_failure(proc, 1, f"/dev/full: cannot write {what} (No space left on device)")
    assert stat.S_ISCHR(os.stat("/dev/full").st_mode)


def test_a_trailing_byte_still_loads_through_the_python_api(files, tmp_path):
    grown = tmp_path / "grown.bin"
    grown.write_bytes(files["records"].read_bytes() + b"\0")
    assert trevalon.ECCs.from_postcard(str(grown)) == trevalon.ECCs.from_postcard(str(files["records"]))


# ---- what a new user meets ----

def test_quartz_names_are_checked_before_the_search(tmp_path):
    u = tmp_path / "u.npy"
    np.save(u, np.array([[0, 1], [1j, 0]]) * np.exp(0.3j))
    out, quartz = tmp_path / "f.bin", tmp_path / "f.json"
    start = time.monotonic()
    proc = run("generate", "-n", "2", "-g", "h,ug,cx", "-s", "12", "--gate", f"ug={u}", "-o", str(out), "-q", str(quartz))
    assert_clean_failure(proc, 2, "ug, ug† have no Quartz name")
    assert time.monotonic() - start < 30  # twelve gates would take far longer: refused before the search
    assert not out.exists() and not quartz.exists()


def test_optimize_reads_classes_over_user_gates(tmp_path):
    u = tmp_path / "u.npy"
    matrix = np.array([[1, 0], [0, np.exp(0.7j)]])
    np.save(u, matrix)
    records, circuit, out = tmp_path / "u.bin", tmp_path / "in.qasm", tmp_path / "out.qasm"
    assert run("generate", "-n", "2", "-g", "h,ug,cx", "-s", "3", "--gate", f"ug={u}", "-o", str(records)).returncode == 0
    circuit.write_text(HEADER + "qreg q[2];\nug q[0]; h q[1]; h q[1]; ug q[0];\n")
    proc = run("optimize", str(circuit), "-c", str(records), "--gate", f"ug={u}", "-o", str(out), "--time-limit", "0")
    assert proc.returncode == 0, proc.stderr
    assert re.match(r"4 gates, 0 t, 0 2q -> [0-3] gates", proc.stdout), proc.stdout


def test_proof_file_reports_every_line(files, tmp_path):
    listed = tmp_path / "ids.txt"
    listed.write_text("h(0) h(0)\n# a comment\nh(0) frob(0)\nh(0) t(0)\n\ncx(0, 1) cx(0, 1)\n")
    proc = run("proof", str(files["prover"]), "-f", str(listed))
    assert proc.returncode == 1 and "Traceback" not in proc.stderr
    assert proc.stdout.count("Proof of ") == 2
    errors = proc.stderr.strip().splitlines()
    assert [re.search(r", line (\d+): ", line).group(1) for line in errors[:-1]] == ["3", "4"]
    assert errors[-1].endswith(f"proved 2 of 4 identities of {listed}")


# ---- relabelling, interrupts and time limits of optimize ----

def test_optimizing_an_optimized_file_composes_the_relabelling(files, tmp_path):
    first, second = tmp_path / "first.qasm", tmp_path / "second.qasm"
    cert = tmp_path / "cert.json"
    proc = run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(first), "--time-limit", "0")
    assert proc.returncode == 0, proc.stderr
    r1 = relabelling_of(first.read_text())
    assert r1 is not None and r1 != sorted(r1)
    assert "--no-relabel" in proc.stderr  # the note on standard error
    # Wires swapped by hand: the second run can move them again.
    text = first.read_text().replace("cx q[0],q[1];", "cx q[0],q[1]; cx q[0],q[1]; cx q[0],q[1];")
    first.write_text(text)
    proc = run("optimize", str(first), "-c", str(files["records"]), "-o", str(second), "--certificate", str(cert),
               "--time-limit", "0")
    assert proc.returncode == 0, proc.stderr
    before = trevalon.Program.from_qasm_file(str(files["in"]))
    after = trevalon.Program.from_qasm_file(str(second))
    r = relabelling_of(second.read_text()) or list(range(4))
    assert equal_up_to_phase(program_unitary(before), perm_op(r, 4) @ program_unitary(after))
    assert run("check-rewrite", str(first), str(second), str(cert)).returncode == 0


def test_huge_time_limits_keep_the_search(files, tmp_path):
    outs = []
    for limit in ("600", "1e10", "inf"):
        out = tmp_path / f"out{limit}.qasm"
        proc = run("optimize", str(files["in"]), "-c", str(files["records"]), "-o", str(out), "--time-limit", limit,
                   "--search-steps", "50", "--walks", "1", "--seed", "3")
        assert proc.returncode == 0, proc.stderr
        outs.append(out.read_text())
    assert outs[0] == outs[1] == outs[2]


def test_ctrl_c_stops_optimize_and_writes_the_best_so_far(files, tmp_path):
    circuit, out, cert = tmp_path / "long.qasm", tmp_path / "out.qasm", tmp_path / "cert.json"
    circuit.write_text(random_clifford_t(6, 1500, seed=5))
    args = [sys.executable, "-m", "trevalon", "optimize", str(circuit), "-c", str(files["records"]), "-o", str(out),
            "--certificate", str(cert), "--time-limit", "600", "--search-steps", "0"]
    with Child(args, stderr=None) as child:
        time.sleep(4.0)
        assert child.proc.poll() is None
        sent = time.monotonic()
        child.interrupt()
        status, lines = child.rest(timeout=DEADLINE)
        took = time.monotonic() - sent
    assert status == 0
    assert "interrupted: the best circuit found so far" in lines[-1]
    assert took < 15  # a second to stop; the rest is checking and writing 1,500 gates
    check = run("check-rewrite", str(circuit), str(out), str(cert))
    assert check.returncode == 0, check.stderr
