"""`trevalon proof` with steps, equations, files of identities and JSON, and `trevalon check-proof`."""
import json

import pytest

from trevalon import IdentityProver, cli
from trevalon.cli.files import FileKind
from cli_support import assert_clean_failure, run

@pytest.fixture(scope="module")
def prover(tmp_path_factory):
    """The demo's prover: classes of {h, t, cx} on 3 qubits up to 3 gates."""
    d = tmp_path_factory.mktemp("cli_proof")
    records, prover = d / "eccs.bin", d / "prover.bin"
    assert run("generate", "-n", "3", "-g", "h,t,cx", "-s", "3", "-o", str(records)).returncode == 0
    assert run("prove", str(records), "-o", str(prover)).returncode == 0
    return prover


@pytest.mark.parametrize("identity, assumed", [
    ("h(0) h(0)", True), ("t(0) tdg(0)", True), ("", True),
    # Held, not assumed: derived from h(0) h(0) twice.
    ("h(0) h(1) h(0) h(1)", False),
])
def test_what_the_prover_holds_is_proved(prover, identity, assumed):
    proc = run("proof", str(prover), identity)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("Proof of Identity {")
    if assumed:
        assert lines[1].startswith("0: Identity {") and lines[1].endswith("<- ASSUME")
        assert lines[2:] == ["Steps:", "  0 assumed"]
    else:
        assert lines[1].endswith("<- 1, 1")
        assert "  0 = 1 with [h(0) h(0)] replaced by [] (rule 1)" in lines


def test_steps_are_printed_and_the_json_checks(prover, tmp_path):
    # h h t h h tdg: both h h pairs are cut out (replaced by nothing) by the
    # assumed rule h h, which leaves t tdg.
    out = tmp_path / "proof.json"
    proc = run("proof", str(prover), "h(0) h(0) t(0) h(0) h(0) tdg(0)", "--json", str(out))
    assert proc.returncode == 0, proc.stderr
    steps = proc.stdout.split("Steps:\n")[1].splitlines()
    assert steps[0] == "  0 = 1 with [h(0) h(0)] replaced by [] (rule 2)"
    assert steps[1] == "  1 = 3 with [h(0) h(0)] replaced by [] (rule 2)"
    assert steps[2:] == ["  2 assumed", "  3 assumed"]
    doc = json.loads(out.read_text())
    assert [e["premises"] for e in doc["entries"]] == [[1, 2], [2, 3], None, None]
    check = run("check-proof", str(out))
    assert check.returncode == 0, check.stderr
    assert check.stdout == f"{out}: the proof holds (4 entries checked)\n"


def test_an_equation_is_its_identity(prover):
    # h x h = z: h x h followed by the inverse of z.
    as_equation = run("proof", str(prover), "h(0) h(0) t(0) = t(0) h(0) h(0)")
    as_identity = run("proof", str(prover), "h(0) h(0) t(0) h(0) h(0) tdg(0)")
    assert as_equation.returncode == 0, as_equation.stderr
    assert as_equation.stdout == as_identity.stdout


@pytest.mark.parametrize("args, status, message", [
    (["h(0) = h(0) = h(0)"], 2, "an equation has one '='"),
    (["h(0) = t(0)"], 1, "is not an identity"),
    ([], 2, "give either one IDENTITY or -f FILE"),
])
def test_identity_errors(prover, args, status, message):
    assert_clean_failure(run("proof", str(prover), *args), status, message)


def test_bad_check_proof_files(tmp_path, prover):
    missing = run("check-proof", str(tmp_path / "missing.json"))
    assert_clean_failure(missing, 1, "No such file or directory")
    garbage = tmp_path / "garbage.json"
    garbage.write_text("{")
    assert_clean_failure(run("check-proof", str(garbage)), 1, "document: not valid JSON")
    out = tmp_path / "proof.json"
    assert run("proof", str(prover), "h(0) h(0) t(0) h(0) h(0) tdg(0)", "--json", str(out)).returncode == 0
    doc = json.loads(out.read_text())
    doc["entries"][1]["premises"] = [1, 3]
    out.write_text(json.dumps(doc))
    assert_clean_failure(run("check-proof", str(out)), 1, "entry 1: depends on itself")


def test_a_file_of_identities_loads_the_prover_once(prover, tmp_path, monkeypatch, capsys):
    ids = tmp_path / "ids.txt"
    lines = ["# one hundred identities", ""]
    lines += ["h(0) h(0)", "t(0) tdg(0)", "h(0) h(0) t(0) = t(0) h(0) h(0)", "x(0) x(0)"] * 25
    ids.write_text("\n".join(lines) + "\n")
    loads = []

    def counting_load(path):
        loads.append(path)
        return IdentityProver.load(path)

    monkeypatch.setattr(cli.commands.proof, "PROVER_RECORDS", FileKind("prover file", counting_load))
    # x(0) x(0) is not derivable from classes without x: exit status 1.
    assert cli.main(["proof", str(prover), "-f", str(ids)]) == 1
    assert loads == [str(prover)]
    captured = capsys.readouterr()
    # Each identity that fails is one error line; the others are still proved.
    assert captured.out.count("Proof of ") == 75
    assert captured.err.count("trevalon: error: ") == 25
    assert captured.err.count("uses x, which no identity of the prover holds") == 25
    assert captured.err.splitlines()[-1] == f"trevalon: proved 75 of 100 identities of {ids}"


@pytest.mark.parametrize("lines, status, message", [
    (["h(0) h(0)", "h(0) t(0)"], 1, "ids.txt, line 2: 'h(0) t(0)' is not an identity"),
    (["nonsense(0)"], 1, "ids.txt, line 1:"),
])
def test_bad_identity_files(prover, tmp_path, lines, status, message):
    ids = tmp_path / "ids.txt"
    ids.write_text("\n".join(lines) + "\n")
    proc = run("proof", str(prover), "-f", str(ids))
    assert proc.returncode == status and "Traceback" not in proc.stderr
    errors = proc.stderr.strip().splitlines()
    assert len(errors) == 2 and errors[0].startswith("trevalon: error: ") and message in errors[0], proc.stderr
    assert errors[1].startswith(f"trevalon: proved {len(lines) - 1} of {len(lines)} identities")


def test_json_needs_a_single_identity(prover, tmp_path):
    ids = tmp_path / "ids.txt"
    ids.write_text("h(0) h(0)\n")
    proc = run("proof", str(prover), "-f", str(ids), "--json", str(tmp_path / "p.json"))
    assert_clean_failure(proc, 2, "--json writes the proof of a single IDENTITY")


def test_check_proof_help():
    proc = run("check-proof", "--help")
    assert proc.returncode == 0
    assert proc.stdout.startswith("usage: trevalon check-proof")
