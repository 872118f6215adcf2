"""What a prover holds, proof steps, proof files and their independent checker."""
import copy
import json
import random

import numpy as np
import pytest

import reference_model
import trevalon
from trevalon import Circ, Evaluator, Gate, IdentityProver, Proof, RawECCs
from trevalon.proof_check import ProofCheckError, check_proof_document, check_proof_file, is_identity

G = {name: Gate.from_name(name) for name in ("h", "t", "tdg", "cx", "x", "z")}


def canonical(instrs, nqubits=3):
    return Circ(instrs, list(range(nqubits))).rotate_representative()


def build(max_size):
    eccs = RawECCs.generate(Evaluator(3), [G["h"], G["t"], G["cx"]], max_size)[0].simplify()
    return eccs, IdentityProver.build_from_eccs(eccs)


@pytest.fixture(scope="module", params=[3, 4, 5])
def built(request):
    return build(request.param)


@pytest.fixture(scope="module")
def small():
    return build(3)


def test_every_assumption_is_held(built, capsys):
    _, prover = built
    assumed = prover.get_assumed()
    assert assumed
    for identity in assumed:
        assert prover.prove_identity(identity, 3, 1000) is None
        assert prover.export_proof(identity, 3, 1000) == Proof([(identity, None)])
    empty = Circ([], [0, 1, 2]).rotate_representative()
    assert empty.inner.len() == 0
    assert prover.prove_identity(empty, 0, 0) is None
    assert prover.export_proof(empty, 0, 0) == Proof([(empty, None)])
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("instrs", [
    [G["h"](0), G["h"](0)],
    [G["t"](0), G["tdg"](0)],
    [G["h"](0), G["h"](1), G["h"](0), G["h"](1)],
])
def test_worked_identities_are_proved(small, instrs):
    _, prover = small
    identity = canonical(instrs)
    assert prover.prove_identity(identity, 3, 1000) is None
    proof = prover.export_proof(identity, 3, 1000)
    assert proof is not None and proof.raw[0][0] == identity


def test_held_but_not_assumed_identities_get_derivations(small):
    eccs, prover = small
    assumed = set(prover.get_assumed())
    derived = [w[0] for w in eccs.to_identity_circuits() if w[0] not in assumed]
    assert derived
    for identity in derived:
        proof = prover.export_proof(identity, 3, 100000)
        # Within these limits the tracker rebuilds each class identity.
        assert proof is not None and len(proof.raw) > 1
        assert check_proof_document(document(proof)) == len(proof.raw)


def document(proof):
    """The JSON document of `proof`, through a file as users get it."""
    import os
    import tempfile
    fd, path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        proof.dump_json(path)
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    finally:
        os.remove(path)


@pytest.fixture(scope="module")
def derived_proofs():
    """Proofs of 50 derivable identities: one random rule rewrite of a class identity each."""
    eccs, prover = build(4)
    rng = random.Random(15)
    classes = sorted({w[0] for w in eccs.to_identity_circuits()})
    assumed = set(prover.get_assumed())
    proofs, seen = [], set()
    for _ in range(2000):
        rewrites = prover.par_apply_rules(rng.choice(classes), 2)
        if not rewrites:
            continue
        identity = rng.choice(rewrites)
        if identity in seen or identity in assumed or identity.inner.len() == 0:
            continue
        seen.add(identity)
        proof = prover.export_proof(identity, 2, 20000)
        if proof is not None and len(proof.raw) > 1:
            proofs.append(proof)
        if len(proofs) == 50:
            break
    assert len(proofs) == 50
    return proofs


def test_steps_redo_each_derived_entry(derived_proofs):
    # The step, redone with circuit operations: the rule premise is the
    # replacement followed by the inverse of the piece, and the piece
    # consists of the entry's cut instructions.
    for proof in derived_proofs:
        raw, steps = proof.raw, proof.steps
        assert len(steps) == len(raw)
        for (identity, dep), step in zip(raw, steps):
            if dep is None:
                assert step is None
                continue
            assert step is not None and sorted((step["rule"], step["rewritten"])) == sorted(dep)
            circ = identity.inner
            # Cut instructions that wrap around the cycle's end come to the
            # front relabelled by the permutation; their gates stay.
            assert sorted(circ[i].gate.name for i in step["cut"]) == sorted(i.gate.name for i in step["piece"].instrs)
            # Rules stand in the piece's representative, whose commuting
            # instructions may be reordered.
            piece_rep, relabelling = step["piece"].representative_with_perm()
            rule = (step["replacement"].permut(relabelling) + piece_rep.inverse()).rotate_representative()
            assert rule == raw[step["rule"]][0]
            assert is_identity(step["replacement"] + step["piece"].inverse())


def test_fifty_proof_files_hold(derived_proofs, tmp_path):
    for k, proof in enumerate(derived_proofs):
        path = tmp_path / f"proof{k}.json"
        proof.dump_json(str(path))
        assert check_proof_file(str(path)) == len(proof.raw)
        doc = json.loads(path.read_text())
        assert doc["format"] == "trevalon-proof" and doc["version"] == 1 and doc["nqubits"] == 3
        assert doc["claim"] == doc["entries"][0]["identity"]


def circuit_json(circ):
    return {"gates": [{"gate": i.gate.name, "qubits": [q for q in i.qargs if q != 255]} for i in circ.instrs],
            "perm": list(circ.perm)}


def one_step_document(conclusion, cut, replacement, rewritten, rule):
    """Entry 0 derived in one step from two assumed premises: the rewritten one (1) and the rule (2)."""
    entries = [{"identity": circuit_json(conclusion), "premises": [1, 2],
                "step": {"cut": cut, "replacement": circuit_json(replacement), "rule": 2, "rewritten": 1}}]
    entries += [{"identity": circuit_json(c), "premises": None, "step": None} for c in (rewritten, rule)]
    return {"format": "trevalon-proof", "version": 1, "nqubits": 3, "claim": circuit_json(conclusion),
            "entries": entries}


def steps_the_prover_writes():
    h, t, tdg, cx = G["h"], G["t"], G["tdg"], G["cx"]
    # The uncut tdg(1) t(1) between the cut h(0) h(0) and cx(2, 0) share no
    # qubit with the piece: the cut cx(2, 0) swaps to the front past them,
    # so they stay after the piece, ahead of the cycle's wrapped-around head.
    # The replacement is the piece itself: enough to show where the rest goes.
    between = (
        Circ([cx(0, 1), cx(0, 1), cx(2, 0), h(0), h(0), tdg(1), t(1), cx(2, 0)], [0, 1, 2]),
        [3, 4, 7],
        Circ([h(0), h(0), cx(2, 0)], [0, 1, 2]),
        canonical([h(0), h(0), cx(2, 0), tdg(1), t(1), cx(0, 1), cx(0, 1), cx(2, 0)]).inner,
        canonical([h(0), h(0), cx(2, 0), cx(2, 0), h(0), h(0)]).inner,
    )
    # A step the prover wrote: the cut's cx(0, 1) cx(0, 2) commute, and its
    # representative orders them otherwise, which changes the rule's cycle.
    # The premises are as the prover wrote them: canonical forms need not be
    # canonical again, since the representative can reorder a rotation.
    reordered = (
        Circ([cx(0, 1), cx(0, 2), tdg(0), tdg(0), cx(1, 0), cx(1, 2), cx(0, 1), cx(0, 2), t(1), t(1)], [1, 0, 2]),
        [5, 6, 7, 8, 9],
        Circ([cx(0, 1), t(1), t(1), cx(1, 2)], [0, 1, 2]),
        Circ([cx(0, 1), cx(0, 2), cx(0, 1), tdg(0), tdg(0), cx(2, 0), cx(0, 2), t(2), t(2)], [2, 1, 0]),
        Circ([cx(0, 1), tdg(0), tdg(0), cx(2, 1), cx(2, 0), cx(0, 1), cx(2, 0), t(0), t(0)], [0, 1, 2]),
    )
    return [between, reordered]


@pytest.mark.parametrize("conclusion, cut, replacement, rewritten, rule", steps_the_prover_writes())
def test_steps_in_the_provers_convention_hold(conclusion, cut, replacement, rewritten, rule):
    assert conclusion.rotate_representative().inner == conclusion
    doc = one_step_document(conclusion, cut, replacement, rewritten, rule)
    assert check_proof_document(copy.deepcopy(doc)) == 3
    # Either premise changed by one gate no longer follows.
    for k in (1, 2):
        broken = copy.deepcopy(doc)
        broken["entries"][k]["identity"]["gates"].reverse()
        with pytest.raises(ProofCheckError, match="^entry 0: the (rule|rewritten) premise"):
            check_proof_document(broken)


def test_is_identity_worked_examples():
    cx, h, x, z, t = G["cx"], G["h"], G["x"], G["z"], G["t"]
    # Three CNOTs make a swap, which the trailing permutation undoes.
    assert is_identity(Circ([cx(0, 1), cx(1, 0), cx(0, 1)], [1, 0]))
    assert not is_identity(Circ([cx(0, 1), cx(1, 0), cx(0, 1)], [0, 1]))
    # h x h = z, so h x h z is the identity up to phase; x z is not.
    assert is_identity(Circ([h(0), x(0), h(0), z(0)], [0]))
    assert not is_identity(Circ([x(0), z(0)], [0]))
    # Swapping qubits 0, 1 and then 1, 2 takes the state of qubit 0 to qubit 2,
    # of 1 to 0 and of 2 to 1; the trailing permutation moves q to perm[q]
    # and so must take 2 back to 0, 0 to 1 and 1 to 2.
    swaps = [cx(0, 1), cx(1, 0), cx(0, 1), cx(1, 2), cx(2, 1), cx(1, 2)]
    assert is_identity(Circ(swaps, [1, 2, 0]))
    assert not is_identity(Circ(swaps, [2, 0, 1]))
    assert is_identity(Circ([t(0)] * 8, [0]))
    assert not is_identity(Circ([t(0)] * 4, [0]))
    assert is_identity(Circ([], [0, 1, 2]))


def test_is_identity_agrees_with_the_reference_model():
    # Random identities with non-trivial permutations (often 3-cycles) hold;
    # random circuits and identities with a permutation changed mostly do
    # not; the checker's simulation says what the reference model says.
    rng = np.random.default_rng(15)
    seen = {True: 0, False: 0}
    for k in range(60):
        n = int(rng.integers(1, 5))
        ident = reference_model.random_identity(rng, n, int(rng.integers(1, 4)))
        circ = ident if k % 3 else reference_model.random_circ(rng, n, int(rng.integers(1, 6)))
        if k % 3 == 1:
            circ = Circ(circ.instrs, list(reversed(circ.perm)))
        width = max(circ.nqubits(), 1)
        expected = reference_model.equal_up_to_phase(reference_model.unitary(circ, width), np.eye(1 << width))
        assert is_identity(Circ(circ.instrs, list(circ.perm) or [0])) == expected, str(circ)
        seen[expected] += 1
    assert seen[True] > 10 and seen[False] > 10


def first_derived(doc):
    return next(i for i, e in enumerate(doc["entries"]) if e["premises"] is not None)


def change_gate(doc):
    i = first_derived(doc)
    gate = doc["entries"][i]["identity"]["gates"][0]
    gate["gate"] = {"h": "x", "t": "tdg", "tdg": "t", "cx": "cx"}[gate["gate"]]
    if gate["gate"] == "cx":
        gate["qubits"].reverse()
    return i


def change_qubit(doc):
    i = first_derived(doc)
    gate = next(g for g in doc["entries"][i]["identity"]["gates"] if len(g["qubits"]) == 1)
    gate["qubits"] = [(gate["qubits"][0] + 1) % 3]
    return i


def swap_premises_of_step(doc):
    # The premises stay; the step says the rule is the rewritten one.
    i = first_derived(doc)
    step = doc["entries"][i]["step"]
    step["rule"], step["rewritten"] = step["rewritten"], step["rule"]
    return i


def index_out_of_range(doc):
    i = first_derived(doc)
    doc["entries"][i]["premises"][1] = len(doc["entries"])
    return i


def self_dependency(doc):
    i = first_derived(doc)
    doc["entries"][i]["premises"][0] = i
    return i


def cycle(doc):
    # Entry 0 depends on its premise, which now depends back on entry 0.
    j = doc["entries"][0]["premises"][0]
    doc["entries"][j]["premises"] = [0, 0]
    return min(0, j)


def assumption_not_identity(doc):
    i = next(i for i, e in enumerate(doc["entries"]) if e["premises"] is None)
    doc["entries"][i]["identity"]["gates"].append({"gate": "h", "qubits": [0]})
    return i


def wrong_replacement(doc):
    i = first_derived(doc)
    step = doc["entries"][i]["step"]
    step["replacement"]["gates"].append({"gate": "h", "qubits": [0]})
    step["replacement"]["gates"].append({"gate": "h", "qubits": [0]})
    return i


def wrong_cut(doc):
    i = first_derived(doc)
    step = doc["entries"][i]["step"]
    n = len(doc["entries"][i]["identity"]["gates"])
    step["cut"] = [c for c in range(n) if c not in step["cut"]][:1] or [0]
    return i


def claim_differs(doc):
    doc["claim"]["gates"] = doc["claim"]["gates"][::-1]
    return 0


@pytest.mark.parametrize("tamper, reason", [
    (change_gate, "not an identity"),
    (change_qubit, "not an identity"),
    (swap_premises_of_step, "premise"),
    (index_out_of_range, "out of range"),
    (self_dependency, "depends on itself"),
    (cycle, "cycle"),
    (assumption_not_identity, "not an identity"),
    (wrong_replacement, "premise"),
    (wrong_cut, ""),
    (claim_differs, "claimed identity"),
])
def test_tampered_proofs_are_rejected(derived_proofs, tamper, reason):
    proof = max(derived_proofs, key=lambda p: len(p.raw))
    doc = document(proof)
    check_proof_document(copy.deepcopy(doc))
    index = tamper(doc)
    with pytest.raises(ProofCheckError, match=f"^entry {index}: .*{reason}"):
        check_proof_document(doc)


@pytest.mark.parametrize("doc, message", [
    ({}, "document: not a trevalon-proof document"),
    ({"format": "trevalon-proof", "version": 1, "nqubits": 3, "entries": []}, "document: the proof has no entries"),
    ({"format": "trevalon-proof", "version": 1, "nqubits": 9, "entries": []}, "document: nqubits must be"),
])
def test_malformed_documents(doc, message):
    with pytest.raises(ProofCheckError, match=f"^{message}"):
        check_proof_document(doc)


def test_proof_without_steps_is_rejected_and_keeps_its_text(derived_proofs):
    proof = derived_proofs[0]
    bare = Proof(proof.raw)
    assert bare == proof and str(bare) == str(proof) and repr(bare) == repr(proof)
    assert all(step is None for step in bare.steps)
    with pytest.raises(ProofCheckError, match=r"^entry 0: a derived entry needs its step"):
        check_proof_document(document(bare))


def test_dump_json_errors_leave_the_target(tmp_path, derived_proofs):
    with pytest.raises(OSError):
        derived_proofs[0].dump_json(str(tmp_path / "missing" / "proof.json"))
    target = tmp_path / "proof.json"
    target.write_text("old")
    derived_proofs[0].dump_json(str(target))
    assert check_proof_file(str(target)) == len(derived_proofs[0].raw)


def nested(text):
    return text.replace('"entries": [', '"entries": [' + "[" * 100000 + "]" * 100000 + ", ", 1)


def long_number(text):
    return text.replace('"nqubits": 3', '"nqubits": 3' + "0" * 5000, 1)


def surrogate_gate(text):
    doc = json.loads(text)
    doc["entries"][0]["identity"]["gates"][0]["gate"] = "\ud800"
    return json.dumps(doc)


def version_true(text):
    return text.replace('"version": 1', '"version": true', 1)


def many_gates(text):
    doc = json.loads(text)
    doc["entries"][0]["identity"]["gates"] *= 40
    return json.dumps(doc)


def qubits_holding_lists(text):
    doc = json.loads(text)
    gate = doc["entries"][0]["identity"]["gates"][0]
    gate["qubits"] = [[q] for q in gate["qubits"]]
    return json.dumps(doc)


# Each was a traceback of another type (RecursionError, ValueError, UnicodeDecodeError,
# UnicodeEncodeError) or a document accepted that is not one.
@pytest.mark.parametrize("damage, message", [
    (nested, "document: nested more than"),
    (long_number, "document: nqubits is not an integer: <a number of 5001 digits>"),
    (surrogate_gate, "entry 0: gate 0: unknown gate"),
    (version_true, "document: not a trevalon-proof document"),
    (many_gates, "entry 0: the circuit has more than 40 gates"),
    (qubits_holding_lists, "entry 0: gate 0: a qubit is not an integer: [0]"),
    (lambda text: text.encode() + b"\xc3", "document: not valid JSON text (not UTF-8: invalid byte at offset"),
])
def test_hostile_proof_files_raise_only_proof_check_error(derived_proofs, tmp_path, damage, message):
    path = tmp_path / "proof.json"
    derived_proofs[0].dump_json(str(path))
    damaged = damage(path.read_text())
    if isinstance(damaged, str):
        damaged = damaged.encode()
    path.write_bytes(damaged)
    with pytest.raises(ProofCheckError) as err:
        check_proof_file(str(path))
    assert str(err.value).startswith(message)


def test_check_proof_file_takes_paths_only(derived_proofs, tmp_path):
    import os
    import pathlib
    path = tmp_path / "proof.json"
    derived_proofs[0].dump_json(str(path))
    assert check_proof_file(pathlib.Path(path)) == len(derived_proofs[0].raw)
    # An int would be taken as a file descriptor, and closed.
    with pytest.raises(TypeError):
        check_proof_file(1)
    os.fstat(1)
    with pytest.raises(FileNotFoundError) as err:
        check_proof_file(tmp_path / "missing.json")
    assert err.value.filename == str(tmp_path / "missing.json")
    with pytest.raises(IsADirectoryError) as err:
        check_proof_file(str(tmp_path))
    assert err.value.filename == str(tmp_path)
