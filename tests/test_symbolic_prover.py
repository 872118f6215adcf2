"""The prover over classes of symbolic gates: proofs of identities over
symbols, checked entry by entry by a NumPy simulation at random angles;
prover files and identity dict records in a fresh process; and identities
that hold only at the generic point the gates are registered at, refused by
the prover's identity check and by check-proof."""
import json
import math
import re
import subprocess
import sys

import numpy as np
import pytest

from trevalon import Circ, ECCs, Evaluator, Gate, IdentityCirc, IdentityProver, NativeAbort, RawECCs
from trevalon.proof_check import ProofCheckError, check_proof_document

from cli_support import assert_clean_failure, run
from reference_model import MATRICES, gate_on, package_env, perm_op
from record_bytes import eccs as eccs_bytes, instr, pair

# The generic point: 2π times the fractional part of the square roots of the first primes.
THETA_STAR = [2 * math.pi * (math.sqrt(p) % 1) for p in (2, 3, 5, 7, 11, 13, 17, 19)]
SYMBOLIC = re.compile(r"(rz|cp)\((.+)\)")


def angle(text, point):
    """The value of "θ0", "-θ1", "θ0+θ1", ... at `point`."""
    terms = re.findall(r"([+-]?)θ(\d)", text)
    assert "".join(sign + "θ" + k for sign, k in terms) == text
    return sum((-1 if sign == "-" else 1) * point[int(k)] for sign, k in terms)


def matrix(name, point):
    """A gate's matrix by its display name, written out here: rz and cp at an angle over symbols, or a
    fixed gate of the reference model."""
    found = SYMBOLIC.fullmatch(name)
    if found is None:
        return MATRICES[name]
    phase = np.exp(1j * angle(found[2], point))
    return np.diag([1, phase]) if found[1] == "rz" else np.diag([1, 1, 1, phase])


def holds_at(gates, perm, nqubits, point):
    """Whether (display name, qubits) pairs then the permutation are the identity up to phase at `point`."""
    u = np.eye(1 << nqubits, dtype=complex)
    for name, qubits in gates:
        u = gate_on(matrix(name, point), list(qubits), nqubits) @ u
    u = perm_op(perm, nqubits) @ u
    phase = u[0, 0]
    return abs(abs(phase) - 1) < 1e-9 and np.allclose(u, phase * np.eye(1 << nqubits), atol=1e-9)


def document_gates(circuit):
    return [(g["gate"], g["qubits"]) for g in circuit["gates"]]


def identity_gates(identity):
    return [(str(i.gate), [q for q in i.qargs if q != 255]) for i in identity.inner.instrs]


def generate(tmp_path, nqubits, gates):
    proc = run("generate", "-n", str(nqubits), "-g", gates, "--symbols", "2", "-s", "3", "--seed", "4",
               "-o", "classes.bin", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    proc = run("prove", "classes.bin", "-o", "prover.bin", "--seed", "5", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    # The report counts the file's identities, not the renamed copies the prover holds too.
    inserted, assumed, derived = map(int, re.match(r"inserted (\d+) identities: (\d+) assumed, (\d+) derived",
                                                   proc.stdout).groups())
    assert inserted == assumed + derived


# Identities over symbols that follow from the classes of a search with two
# symbols, some only through a class whose symbols are named the other way.
@pytest.mark.parametrize("nqubits,gates,identity", [
    (1, "x,rz", "x(0) rz(θ1)(0) x(0) = rz(-θ1)(0)"),
    (1, "x,rz", "x(0) rz(θ1)(0) rz(θ0)(0) x(0) = rz(-θ0-θ1)(0)"),
    (1, "x,rz", "rz(θ1)(0) rz(θ0)(0) = rz(θ0+θ1)(0)"),
    (2, "cx,rz", "rz(θ1)(0) cx(0, 1) rz(θ0)(0) = cx(0, 1) rz(θ0+θ1)(0)"),
])
def test_proofs_over_symbols_hold_at_random_angles(tmp_path, rng, nqubits, gates, identity):
    generate(tmp_path, nqubits, gates)
    proof = run("proof", "prover.bin", identity, "--json", "proof.json", cwd=tmp_path)
    assert proof.returncode == 0, proof.stderr
    # check-proof in its own process meets the symbolic gates for the first time.
    checked = run("check-proof", "proof.json", cwd=tmp_path)
    assert checked.returncode == 0 and "the proof holds" in checked.stdout, checked.stderr
    doc = json.loads((tmp_path / "proof.json").read_text())
    lhs, rhs = identity.split("=")
    asked = Circ.parse(lhs) + Circ.parse(rhs).inverse()
    assert sorted(name for name, _ in document_gates(doc["claim"])) == sorted(str(i.gate) for i in asked.instrs)
    points = [list(rng.uniform(0, 2 * math.pi, 2)) for _ in range(3)]
    for e in doc["entries"]:
        for point in points:
            assert holds_at(document_gates(e["identity"]), e["identity"]["perm"], nqubits, point), e["identity"]


def test_symbolic_prover_and_identity_records_in_a_fresh_process(tmp_path, rng):
    generate(tmp_path, 2, "cx,rz")
    loaded = IdentityProver.from_postcard(str(tmp_path / "prover.bin"))
    assumed = loaded.get_assumed()
    assert any(i.gate.symbolic for a in assumed for i in a.inner.instrs)
    records = [a.pythonize() for a in assumed]
    code = f"""
import sys
from trevalon import IdentityCirc, IdentityProver
# The dict records first: nothing has named a symbolic gate in this process yet.
print([str(IdentityCirc.from_python(r)) for r in {records!r}])
prover = IdentityProver.from_postcard({str(tmp_path / 'prover.bin')!r})
print([str(a) for a in prover.get_assumed()])
prover.dump_postcard({str(tmp_path / 'again.bin')!r})
"""
    proc = subprocess.run([sys.executable, "-c", code], env=package_env(), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    texts = [str(a) for a in assumed]
    assert proc.stdout == f"{texts}\n{texts}\n"
    again = IdentityProver.from_postcard(str(tmp_path / "again.bin"))
    assert [str(a) for a in again.get_assumed()] == texts
    points = [list(rng.uniform(0, 2 * math.pi, 2)) for _ in range(2)]
    for a in assumed:
        assert all(holds_at(identity_gates(a), a.inner.perm, max(a.nqubits(), 1), p) for p in points), a


def generic_rz(offset=0.0):
    """A user gate equal to rz(θ0) at the generic point, give or take `offset`: a fixed gate the
    registry keeps apart from rz(θ0) though the check at the generic point cannot tell them apart."""
    return np.diag([1, np.exp(1j * (THETA_STAR[0] + offset))]).astype(complex)


def test_identity_check_refuses_an_identity_of_the_generic_point_only():
    fake = Gate("generic_u", [], generic_rz(3e-7))
    assert fake != Gate.from_family("rz", "θ0")
    circ = Circ([Gate.from_family("rz", "-θ0")(0), fake(0)], [0])
    assert holds_at([("rz(-θ0)", [0]), ("rz(θ0)", [0])], [0], 1, THETA_STAR)  # as seen at Θ*
    with pytest.raises(NativeAbort, match="identity at the generic angles of its symbols but not at random ones"):
        circ.rotate_representative()
    with pytest.raises(NativeAbort, match="not at random ones"):
        IdentityCirc(circ)
    # The same cycle over symbols alone is an identity at every point.
    sound = Circ.parse("rz(-θ0)(0) rz(θ0)(0)")
    assert IdentityCirc(sound).check(3)


def test_check_proof_refuses_an_entry_of_the_generic_point_only():
    fake = Gate("generic_w", [], generic_rz(-2e-7))
    identity = {"gates": [{"gate": "rz(-θ0)", "qubits": [0]}, {"gate": str(fake), "qubits": [0]}], "perm": [0]}
    doc = {"format": "trevalon-proof", "version": 1, "nqubits": 1, "claim": identity,
           "entries": [{"identity": identity, "premises": None}]}
    with pytest.raises(ProofCheckError, match=r"entry 0: .* is an identity at the generic angles of its symbols "
                                              r"but not for all angles \(not at θ0 = "):
        check_proof_document(doc)
    sound = dict(identity, gates=[identity["gates"][0], {"gate": "rz(θ0)", "qubits": [0]}])
    assert check_proof_document(dict(doc, claim=sound, entries=[{"identity": sound, "premises": None}])) == 1


def test_prove_refuses_a_class_of_the_generic_point_only(tmp_path):
    # v is rz(θ0) at the generic point only: the class {rz(θ0), v} holds there and nowhere else.
    np.save(tmp_path / "v.npy", generic_rz(4e-7))
    Gate("generic_v", [], generic_rz(4e-7))
    # One symbol: the prover renames none, so the tampered class is checked as written.
    sound = pair([instr("rz(θ0)", 0), instr("x", 0)], [0]), pair([instr("x", 0), instr("rz(-θ0)", 0)], [0])
    tampered = pair([instr("rz(θ0)", 0)], [0]), pair([instr("generic_v", 0)], [0])
    (tmp_path / "sound.bin").write_bytes(eccs_bytes([list(sound)], 1))
    (tmp_path / "tampered.bin").write_bytes(eccs_bytes([list(sound), list(tampered)], 1))
    ok = run("prove", "sound.bin", "-o", "p.bin", "--seed", "2", cwd=tmp_path)
    assert ok.returncode == 0, ok.stderr
    bad = run("prove", "tampered.bin", "-o", "q.bin", "--seed", "2", "--gate", "generic_v=v.npy", cwd=tmp_path)
    assert_clean_failure(bad, 1, "identity at the generic angles of its symbols but not at random ones")
    assert not (tmp_path / "q.bin").exists()
    with pytest.raises(NativeAbort, match="not at random ones"):
        IdentityProver.build_from_eccs(ECCs.from_postcard(str(tmp_path / "tampered.bin")), 2)


def test_prover_holds_every_renaming_of_a_class_over_symbols():
    gates = [Gate.from_name("x")] + Gate.family_gates("rz", 2)
    raw, _, _ = RawECCs.generate_levels(Evaluator(1, 3), gates, 3, lambda s: True, symbol_uses=1)
    eccs = raw.simplify().without_symbol_renamings(Evaluator(1, 3))
    prover = IdentityProver.build_from_eccs(eccs, 4)
    for text in ("x(0) rz(θ0)(0) x(0) rz(θ0)(0)", "x(0) rz(θ1)(0) x(0) rz(θ1)(0)"):
        identity = Circ.parse(text).rotate_representative()
        assert prover.prove_identity(identity, 3, 10_000) is None, text



def test_prover_refuses_to_rename_more_than_four_symbols(tmp_path):
    wide = "rz(θ0+θ1+θ2+θ3+θ4)"
    path = tmp_path / "five.bin"
    path.write_bytes(eccs_bytes([[pair([instr(wide, 0)], [0]),
                                  pair([instr(f"rz(θ{k})", 0) for k in range(5)], [0])]], 1))
    with pytest.raises(NativeAbort, match="Classes over 5 symbols: renaming their symbols is supported for at most 4"):
        IdentityProver.build_from_eccs(ECCs.from_postcard(str(path)), 1)


MANY_NAMES = """
import itertools, sys
from trevalon.proof_check import ProofCheckError, check_proof_document
sums = ("".join(("-" if c < 0 else "+") + f"θ{k}" for k, c in enumerate(cs) if c).lstrip("+")
        for cs in itertools.product((0, 1, -1), repeat=8) if any(cs))
names = [f"{f}({s})" for s in sums for f in ("rz", "rx")][:4097]
circuits = [{"gates": [{"gate": n, "qubits": [0]} for n in names[k:k + 40]], "perm": [0]} for k in range(0, 4097, 40)]
doc = {"format": "trevalon-proof", "version": 1, "nqubits": 1, "claim": circuits[0],
       "entries": [{"identity": c, "premises": None} for c in circuits]}
try:
    check_proof_document(doc)
except ProofCheckError as exc:
    print(exc)
"""


def test_check_proof_bounds_the_symbolic_gates_a_document_names():
    proc = subprocess.run([sys.executable, "-c", MANY_NAMES], env=package_env(), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "entry 102: the document names more than 4096 symbolic gates\n"
