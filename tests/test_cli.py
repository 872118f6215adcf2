"""The `trevalon` command, run as a user would: in a child process."""
import json
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import trevalon
from trevalon import cli

import record_bytes as rb
from reference_model import package_env
from cli_support import assert_clean_failure, run


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Classes over {h, t, cx} on 3 qubits up to 3 gates, and a prover built from them."""
    d = tmp_path_factory.mktemp("cli")
    records, quartz, prover = d / "eccs.bin", d / "eccs.json", d / "prover.bin"
    gen = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "3", "-o", str(records), "-q", str(quartz))
    assert gen.returncode == 0, gen.stderr
    prove = run("prove", str(records), "-o", str(prover))
    assert prove.returncode == 0, prove.stderr
    return {"dir": d, "records": records, "quartz": quartz, "prover": prover,
            "generate": gen.stdout, "prove": prove.stdout}


@pytest.mark.parametrize("command", [[], ["generate"], ["prove"], ["check"], ["proof"], ["demo"]])
def test_help(command):
    proc = run(*command, "--help")
    assert proc.returncode == 0
    assert proc.stdout.startswith("usage: trevalon" + "".join(" " + c for c in command))


def test_generate_worked_example(tmp_path):
    # One qubit, {h}, up to two gates: the circuits are (), h and h h, and
    # h h equals the empty circuit, so there are two classes and three circuits.
    records = tmp_path / "h.bin"
    proc = run("generate", "-n", "1", "-g", "h", "-s", "2", "-o", str(records), "--all")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines()[0] == "2 classes, 1 with two or more circuits, 3 circuits"
    assert re.match(r"explored \d+, evaluated \d+, offered \d+ in [\d.]+ s, peak memory \d+ MiB$",
                    proc.stdout.splitlines()[1])
    assert "#0 Exploring" not in proc.stdout  # progress lines only with --progress
    eccs = trevalon.ECCs.from_postcard(str(records))
    assert sorted(" ".join(map(str, c)) for ecc in eccs.to_list() for c in ecc.circuits()) == [
        "", "h(0)", "h(0) h(0)"]


def test_generate_writes_what_it_reports(files):
    counts = re.match(r"(\d+) classes, (\d+) with two or more circuits", files["generate"])
    eccs = trevalon.ECCs.from_postcard(str(files["records"]))
    assert len(eccs) == int(counts.group(2)) < int(counts.group(1))
    assert eccs.nqubits == 3
    assert eccs.check() == []
    doc = json.loads(files["quartz"].read_text())
    members = doc[1]
    assert doc[0] == [[0], [0]] and members
    # The optimiser's form: members of the written classes, as many as reported.
    assert {int(key.split("_")[0], 16) for key in members} <= set(range(len(eccs)))
    circuits = sum(len(m) for m in members.values())
    assert (f"wrote {len(members)} members, {circuits} circuits to {files['quartz']} (Quartz JSON for Quartz's optimizer)\n"
            in files["generate"])


def test_generate_quartz_forms(tmp_path):
    opt, swaps = tmp_path / "opt.json", tmp_path / "swaps.json"
    a = run("generate", "-n", "2", "-g", "h,cx", "-s", "3", "-q", str(opt), "--seed", "3")
    b = run("generate", "-n", "2", "-g", "h,cx", "-s", "3", "-q", str(swaps), "--quartz-swaps", "--seed", "3")
    assert a.returncode == 0 and b.returncode == 0, a.stderr + b.stderr
    for path, proc, form in ((opt, a, "for Quartz's optimizer"), (swaps, b, "with swap gates")):
        members = json.loads(path.read_text())[1]
        count = sum(len(m) for m in members.values())
        assert f"wrote {len(members)} members, {count} circuits to {path} (Quartz JSON {form})\n" in proc.stdout
    assert '"swap"' in swaps.read_text() and '"swap"' not in opt.read_text()


def test_generate_refuses_gates_quartz_would_misread(tmp_path):
    records, quartz = tmp_path / "e.bin", tmp_path / "e.json"
    proc = run("generate", "-n", "2", "-g", "h,t1/2", "-s", "2", "-o", str(records), "-q", str(quartz))
    # Refused before the search, as a bad command line.
    assert_clean_failure(proc, 2, "t1/2, tdg1/2 have no Quartz name")
    assert not records.exists() and not quartz.exists()
    ok = run("generate", "-n", "2", "-g", "h,t1/2", "-s", "2", "-q", str(quartz), "--quartz-swaps")
    assert ok.returncode == 0, ok.stderr
    assert '"t1/2"' in quartz.read_text()


def test_generate_naive_explores_every_placement():
    counters = {}
    for flag in ([], ["--naive"]):
        proc = run("generate", "-n", "2", "-g", "h,cx", "-s", "3", *flag)
        assert proc.returncode == 0, proc.stderr
        m = re.match(r"explored (\d+), evaluated (\d+), offered (\d+)", proc.stdout.splitlines()[1])
        counters[bool(flag)] = tuple(map(int, m.groups()))
    explored, evaluated, offered = counters[True]
    # One fixed state and no relabelling: every tried circuit is offered once,
    # and placements that the permutation-aware search merges are explored apart.
    assert evaluated == offered
    assert explored > counters[False][0]


def test_prove_counts_add_up(files):
    m = re.match(r"inserted (\d+) identities: (\d+) assumed, (\d+) derived", files["prove"])
    assert m, files["prove"]
    inserted, assumed, derived = map(int, m.groups())
    assert inserted == assumed + derived and assumed > 0 and derived > 0
    prover = trevalon.IdentityProver.from_postcard(str(files["prover"]))
    assert len(prover.get_assumed()) == assumed


def test_proof_prints_a_dag_of_identities(files):
    proc = run("proof", str(files["prover"]), "cx(0, 1) t(0) cx(1, 0) cx(0, 1) tdg(1) (1 0)")
    assert proc.returncode == 0, proc.stderr
    head, *rest = proc.stdout.splitlines()
    # The entries, then one line per entry on how it follows.
    entries, steps = rest[:rest.index("Steps:")], rest[rest.index("Steps:") + 1:]
    assert len(steps) == len(entries)
    assert head == "Proof of Identity { cx(0, 1) t(0) cx(1, 0) cx(0, 1) tdg(1) (1 0) }:"
    assert re.match(r"0: Identity \{ cx\(0, 1\) t\(0\) cx\(1, 0\) cx\(0, 1\) tdg\(1\) \(1 0\) \} <- \d+, \d+$",
                    entries[0])
    for i, line in enumerate(entries):
        m = re.match(r"(\d+): Identity \{ (.*) \} <- (ASSUME|(\d+), (\d+))$", line)
        assert m and int(m.group(1)) == i
        if m.group(4):
            assert {int(m.group(4)), int(m.group(5))} <= set(range(len(entries))) - {i}
    assert any(line.endswith("<- ASSUME") for line in entries)


def test_proof_not_derivable(files):
    # The prover knows no rule that mentions s, and says so.
    proc = run("proof", str(files["prover"]), "s(0) sdg(0)")
    assert proc.returncode == 1 and proc.stdout == ""
    assert proc.stderr.splitlines()[-1] == (
        "trevalon: error: Identity { s(0) sdg(0) (0) } uses s, sdg, which no identity of the prover holds; "
        "build the prover from classes over these gates")


def test_check_passes_and_reports_failing_classes(files, tmp_path):
    ok = run("check", str(files["records"]))
    assert ok.returncode == 0, ok.stderr
    assert re.fullmatch(r"0 of \d+ classes fail the check\nseed (\d+) \(repeat with --seed \1\)\n", ok.stdout)
    # A class claiming that h equals x is caught on a fresh random state.
    bad = tmp_path / "bad.bin"
    bad.write_bytes(rb.eccs([[rb.pair([rb.instr("h", 0)], [0]), rb.pair([rb.instr("x", 0)], [0])]], 1))
    proc = run("check", str(bad), "--seed", "7")
    assert proc.returncode == 1
    assert proc.stdout.splitlines()[-2:] == ["1 of 1 classes fail the check", "seed 7 (repeat with --seed 7)"]
    assert proc.stdout.startswith("failing class: ")


def test_demo_runs_end_to_end(tmp_path):
    proc = run("demo", "--out", str(tmp_path / "out"))
    assert proc.returncode == 0, proc.stderr
    assert "Proof of Identity {" in proc.stdout and "<- ASSUME" in proc.stdout
    for name in ("eccs.bin", "eccs.json", "prover.bin"):
        assert (tmp_path / "out" / name).stat().st_size > 0
    # The saved files are usable by the other subcommands.
    assert run("check", str(tmp_path / "out" / "eccs.bin")).returncode == 0


def test_no_subcommand_runs_the_demo(tmp_path):
    proc = run(cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "trevalon-demo" / "prover.bin").exists()


@pytest.mark.parametrize("args, status, message", [
    (["generate", "-n", "0", "-g", "h", "-s", "2"], 2, "must be between 1 and 8, got 0"),
    (["generate", "-n", "9", "-g", "h", "-s", "2"], 2, "must be between 1 and 8, got 9"),
    (["generate", "-n", "x", "-g", "h", "-s", "2"], 2, "invalid integer: 'x'"),
    (["generate", "-n", "2", "-g", "h,frob", "-s", "2"], 2, "unknown gate 'frob' (known gates: i, h, x, z, y, "),
    (["generate", "-n", "2", "-g", "h,,t", "-s", "2"], 2, "empty gate name"),
    (["generate", "-n", "1", "-g", "h,cx", "-s", "2"], 2, "gate cx acts on 2 qubits, more than the 1"),
    (["generate", "-n", "2", "-g", "h", "-s", "-1"], 2, "must be at least 1, got -1"),
    (["generate", "-n", "2", "-g", "h", "-s", "0"], 2, "must be at least 1, got 0"),
    (["generate", "-n", "2", "-g", "h", "-s", "18446744073709551616"], 2,
     "must be at least 1 and at most 18446744073709551615, got 18446744073709551616"),
    (["generate", "-n", "2", "-g", "h", "-s", "99999999999999999999"], 2, "at most 18446744073709551615"),
    (["generate", "-n", "99999999999999999999", "-g", "h", "-s", "1"], 2, "must be between 1 and 8"),
    (["proof", "{prover}", "h(0) h(0)", "--count-limit", "99999999999999999999999"], 2,
     "argument --count-limit: must be at least 0 and at most 18446744073709551615"),
    (["proof", "{prover}", "h(0) h(0)", "--additional-size", "18446744073709551616"], 2, "at most 18446744073709551615"),
    (["generate", "-n", "2", "-g", "h"], 2, "the following arguments are required: -s/--size"),
    (["generate", "-n", "2", "-g", "h", "-s", "2", "--quartz-swaps"], 2, "--quartz-swaps needs -q/--quartz FILE"),
    (["frobnicate"], 2, "invalid choice: 'frobnicate'"),
    (["prove", "{missing}", "-o", "{dir}/p.bin"], 1, "{missing}: no such file (expected a class record file)"),
    (["prove", "{garbage}", "-o", "{dir}/p.bin"], 1, "{garbage}: not a class record file at byte"),
    (["prove", "{records}", "-o", "{dir}"], 1, "{dir}: is a directory, expected a file name for the prover file (-o)"),
    (["check", "{missing}"], 1, "{missing}: no such file (expected a class record file)"),
    (["check", "{dir}"], 1, "{dir}: is a directory, expected a class record file"),
    (["check", "{truncated}"], 1, "{truncated}: not a class record file at byte"),
    (["check", "{quartz}"], 1, "{quartz}: not a class record file (it names no gate where one should stand)"),
    (["check", "{prover}"], 1, "{prover}: not a class record file at byte"),
    (["check", "{control}"], 1, "{control}: not a class record file (it names no gate where one should stand)"),
    (["proof", "{missing}", "h(0) h(0)"], 1, "{missing}: no such file (expected a prover file)"),
    (["proof", "{records}", "h(0) h(0)"], 1, "{records}: not a prover file"),
    (["proof", "{dir}", "h(0) h(0)"], 1, "{dir}: is a directory, expected a prover file"),
    (["proof", "{prover}", "cx(0)"], 2, "gate cx takes 2 qubit(s), got 1"),
    (["proof", "{prover}", "h(0, 1)"], 2, "gate h takes 1 qubit(s), got 2"),
    (["proof", "{prover}", "frob(0)"], 2, "unknown gate 'frob' at position 1 of 'frob(0)' (known gates: i, h, "),
    (["proof", "{prover}", "h(0) h(0"], 2, "unbalanced parenthesis"),
    (["proof", "{prover}", "cx(1, 1)"], 2, "Qubit arguments must be unique"),
    (["proof", "{prover}", "h(8) h(8)"], 2, "qubit indices must be less than 8"),
    (["proof", "{prover}", "h(0) h(0) (0 0)"], 2, "Permutation values must be unique"),
    (["proof", "{prover}", "h(0) (0) h(0)"], 2, "the permutation must come last"),
    (["proof", "{prover}", "h(0)"], 1, "'h(0)' is not an identity"),
    (["proof", "{prover}", "h(5)"], 2,
     "qubit 5 is out of range: the prover's identities act on 3 qubits (0 to 2)"),
    (["proof", "{prover}", "cx(0, 3) cx(0, 3)"], 2, "qubit 3 is out of range"),
    (["proof", "{prover}", " ".join(["h(0)"] * 20)], 2, "at most 19 instructions, this one has 20"),
    (["proof", "{prover}", "h(0) h(0)", "--count-limit", "-5"], 2, "must be at least 0"),
    (["generate", "-n", "1", "-g", "h", "-s", "1", "-o", "{dir}/no/such/dir/x.bin"], 1,
     "{dir}/no/such/dir/x.bin: cannot write the class record file (-o) there (No such file or directory)"),
    (["generate", "-n", "1", "-g", "h", "-s", "1", "-q", "{dir}"], 1,
     "{dir}: is a directory, expected a file name for the Quartz JSON file (-q)"),
    (["demo", "--out", "{records}"], 2, "--out {records}: is a file; the output must be a directory"),
])
def test_failures_are_one_line(files, tmp_path, args, status, message):
    garbage = tmp_path / "garbage.bin"
    garbage.write_bytes(b"\x05not a record file at all\xff\xff\xff\xff")
    truncated = tmp_path / "truncated.bin"
    truncated.write_bytes(files["records"].read_bytes()[:100])
    control = tmp_path / "control.bin"  # one class whose gate name is two control bytes
    control.write_bytes(b"\x01\x01\x01\x02\x07\x1b\x00\xff\x00")
    fill = {"missing": str(tmp_path / "missing.bin"), "garbage": str(garbage), "dir": str(tmp_path),
            "truncated": str(truncated), "prover": str(files["prover"]), "records": str(files["records"]),
            "quartz": str(files["quartz"]), "control": str(control)}
    proc = run(*(a.format(**fill) for a in args))
    assert_clean_failure(proc, status, message.format(**fill))
    assert all(c.isprintable() for c in proc.stderr.replace("\n", ""))


@pytest.mark.parametrize("text, expected", [
    ("h(0) h(0)", "Circuit { h(0) h(0) (0) }"),
    ("  cx(0, 1)   cx(0,1) ", "Circuit { cx(0, 1) cx(0, 1) (0 1) }"),
    ("rz(pi/3)(1) rz(-pi/3)(1)", "Circuit { rz(pi/3)(1) rz(-pi/3)(1) (0 1) }"),
    ("cx(0, 1) cx(1, 0) cx(0, 1) (1 0)", "Circuit { cx(0, 1) cx(1, 0) cx(0, 1) (1 0) }"),
    ("h(2) (0 1 2)", "Circuit { h(2) (0 1 2) }"),
    ("", "Circuit { (0) }"),
])
def test_parse_circuit_reads_the_display_form(text, expected):
    assert str(cli.parse_circuit(text)) == expected


def test_console_script_is_installed():
    script = shutil.which("trevalon")
    if script is None:
        pytest.skip("the package is not installed with pip here (development build)")
    proc = subprocess.run([script, "--help"], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0 and proc.stdout.startswith("usage: trevalon")


def test_unwritable_output_fails_before_the_search(tmp_path):
    # A search that runs for a while: the failure must come first, with no
    # summary (which is printed after the search) and no file left behind.
    proc = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "9", "-o", str(tmp_path / "ok.bin"),
               "-q", str(tmp_path / "missing" / "x.json"))
    assert_clean_failure(proc, 1, "x.json: cannot write the Quartz JSON file (-q) there")
    assert proc.stdout == "" and os.listdir(tmp_path) == []


def test_written_lines_say_what_each_file_holds(tmp_path):
    records, quartz = tmp_path / "s2.bin", tmp_path / "s2.json"
    proc = run("generate", "-n", "2", "-g", "h,t,cx", "-s", "3", "--all", "-o", str(records), "-q", str(quartz))
    assert proc.returncode == 0, proc.stderr
    eccs = trevalon.ECCs.from_postcard(str(records))
    circuits = sum(len(ecc.circuits()) for ecc in eccs.to_list())
    single = sum(len(ecc.circuits()) == 1 for ecc in eccs.to_list())
    assert 0 < single < len(eccs)
    members = json.loads(quartz.read_text())[1]
    assert all(len(member) >= 2 for member in members.values())
    assert proc.stdout.splitlines()[3:] == [
        f"wrote {len(members)} members, {sum(map(len, members.values()))} circuits to {quartz}"
        " (Quartz JSON for Quartz's optimizer)",
        f"wrote {len(eccs)} classes ({circuits} circuits) to {records}",
    ]


def test_closed_pipe_ends_quietly():
    # The reader goes away before anything is written, as `| head -0` would.
    # (Progress goes to standard error, so the summary is what meets the closed pipe.)
    proc = subprocess.Popen([sys.executable, "-m", "trevalon", "generate", "-n", "2", "-g", "h,t,cx", "-s", "4"],
                            env=package_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.close()
    _, err = proc.communicate(timeout=600)
    assert err == b"" and proc.returncode == 141  # 128 + SIGPIPE, as a shell reports `yes | head`


def test_known_gates_listed_for_an_unknown_one_are_the_registry_builtins():
    proc = run("generate", "-n", "1", "-g", "frob", "-s", "1")
    listed = re.search(r"\(known gates: (.*)\)$", proc.stderr.strip()).group(1).split(", ")
    gates = [trevalon.Gate.from_name(name) for name in listed]
    assert len(listed) == 23 and None not in gates and len(set(gates)) == 23
    assert [str(g) for g in gates] == listed


SX = np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2  # the square root of x


def test_user_gates_from_npy_files(tmp_path):
    np.save(tmp_path / "sx.npy", SX)
    records, prover = tmp_path / "sx.bin", tmp_path / "prover.bin"
    gen = run("generate", "-n", "1", "-g", "sx", "-s", "2", "--all", "--gate", "sx=sx.npy", "-o", str(records),
              cwd=tmp_path)
    assert gen.returncode == 0, gen.stderr
    # Over {sx, sx†}: (), sx sx† and sx† sx are the identity; sx sx and sx† sx† are x.
    assert gen.stdout.splitlines()[0] == "4 classes, 2 with two or more circuits, 7 circuits"
    # A new process reads the file (which names sx†) with only sx defined.
    check = run("check", str(records), "--gate", "sx=sx.npy", cwd=tmp_path)
    assert check.returncode == 0 and check.stdout.startswith("0 of 4 classes fail the check\n"), check.stderr
    # In a fresh interpreter: this one's registry may hold sx's adjoint under another name
    # (sxdg, once a test read Qiskit's gates), and the file names it sx†.
    code = ("import sys, numpy as np, trevalon\n"
            "from reference_model import circuit_unitary, equal_up_to_phase\n"
            "trevalon.Gate('sx', [], np.load('sx.npy'))\n"
            "for ecc in trevalon.ECCs.from_postcard('sx.bin').to_list():\n"
            "    first, *others = (circuit_unitary(c, 1) for c in ecc.circuits())\n"
            "    assert all(equal_up_to_phase(first, u) for u in others)\n"
            "print('ok')\n")
    env = package_env()
    env["PYTHONPATH"] += os.pathsep + os.path.dirname(os.path.abspath(__file__))
    child = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                           timeout=120)
    assert child.stdout == "ok\n", child.stderr
    assert run("prove", str(records), "-o", str(prover), "--gate", "sx=sx.npy", cwd=tmp_path).returncode == 0
    proof = run("proof", str(prover), "sx(0) sx(0) sx(0) sx(0)", "--gate", "sx=sx.npy", cwd=tmp_path)
    assert proof.returncode == 0 and proof.stdout.startswith("Proof of Identity { sx(0) sx(0) sx(0) sx(0) (0) }:")
    missing = run("check", str(records), cwd=tmp_path)
    assert_clean_failure(missing, 1, "sx.bin: names the gate 'sx', which is not defined here (give user gates with --gate")


@pytest.mark.parametrize("spec, matrix, status, message", [
    ("sx", None, 2, "--gate expects NAME=FILE.npy, got 'sx'"),
    ("9a=u.npy", SX, 2, "--gate '9a': a gate name is letters, digits and '_', not starting with a digit"),
    ("u=missing.npy", None, 1, "missing.npy: no such file (expected a NumPy .npy file holding a unitary matrix)"),
    ("u=u.npy", np.array([[1, 1], [0, 1]]), 1, "u.npy: not a gate matrix (Matrix must be unitary"),
    ("u=u.npy", np.arange(3), 1, "expected a two-dimensional numeric array, found an array of shape (3,) and type int64"),
    ("u=u.npy", np.array([[0, 1], [1, 0]]), 1, "--gate u: the matrix in u.npy is the registered gate x; use that name"),
    ("h=u.npy", SX, 1, "--gate h: the name is taken by another registered gate"),
])
def test_bad_user_gates(tmp_path, spec, matrix, status, message):
    if matrix is not None:
        np.save(tmp_path / "u.npy", matrix)
    proc = run("generate", "-n", "1", "-g", "h", "-s", "1", "--gate", spec, cwd=tmp_path)
    assert_clean_failure(proc, status, message)
