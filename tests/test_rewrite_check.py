"""The certificate checker on hostile documents, what it reports, and the pieces it rests on
(the chunked replay and the simulation kernel), checked against plain models written here."""
import json
import random

import numpy as np
import pytest

import trevalon
from reference_model import apply_gate as reference_apply_gate
from reference_model import generated
from trevalon._rewrite_replay import ReplayCircuit
from trevalon._tensor_sim import run_gates
from trevalon.rewrite_check import _whole_circuit_holds


def qasm(n, body):
    return trevalon.Program.from_qasm(f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[{n}];\n{body}')


@pytest.fixture(scope="module")
def certified():
    """An optimisation of several piece steps, one of which moves wires."""
    index = generated(3, ["h", "t", "cx", "x"], 3).index(7)
    body = "t q[3]; h q[0]; h q[0]; cx q[0],q[1]; cx q[1],q[0]; cx q[0],q[1]; t q[1]; x q[2]; x q[2]; h q[3]; h q[3];"
    before = qasm(4, body)
    after, relabelling, certificate = trevalon.optimize(before, index, passes=False)
    doc = json.loads(certificate)
    assert len(doc["steps"]) >= 3 and relabelling != sorted(relabelling)
    return before, after, doc


def edit(path, value):
    def apply(doc):
        target = doc
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
        return json.dumps(doc)
    return apply


def nested_steps(doc):
    text = json.dumps(doc)
    return text.replace('"steps": [', '"steps": [' + "[" * 100000 + "]" * 100000 + ", ", 1)


def long_position(doc):
    return json.dumps(doc).replace('"positions": [', '"positions": [' + "9" * 5000 + ", ", 1)


def float_relabelling(doc):
    doc["relabelling"] = [float(q) for q in doc["relabelling"]]
    return json.dumps(doc)


def invalid_utf8(doc):
    return json.dumps(doc).encode() + b"\xff"


# Each was a traceback or a wrong acceptance: a type the checker did not expect
# (RecursionError, TypeError, ValueError, UnicodeEncodeError/DecodeError) or a
# bool or float taken for an int.
HOSTILE = [
    ("nested 100,000 deep", nested_steps, "certificate: nested more than"),
    ("qubit list holding a list", edit(["steps", 0, "piece", 0, 1], [[0]]), "step 1: piece: bad qubits"),
    ("qubit list holding a dict", edit(["steps", 0, "replacement"], [["h", [{}]]]), "step 1: replacement: bad qubits"),
    ("a 5,000-digit position", long_position, "step 1: positions"),
    ("bool positions", edit(["steps", 0, "positions"], [False, True]), "step 1: positions"),
    ("version true", edit(["version"], True), "certificate: not a trevalon rewrite certificate"),
    ("qubits as a float", edit(["qubits"], 4.0), "certificate: the input has 4 qubits"),
    ("relabelling of floats", float_relabelling, "relabelling:"),
    ("a lone surrogate as gate name", edit(["steps", 0, "piece", 0, 0], "\ud800"), "step 1: piece: unknown gate"),
    ("bytes that are not UTF-8", invalid_utf8, "certificate: not JSON text (not UTF-8"),
    ("negative qubit", edit(["steps", 0, "piece", 0, 1], [-1]), "step 1: piece: bad qubits"),
    ("huge qubit", edit(["steps", 0, "piece", 0, 1], [10**30]), "step 1: piece: bad qubits"),
    ("NaN position", edit(["steps", 0, "positions"], [float("nan")]), "step 1: positions"),
]


@pytest.mark.parametrize("name, tamper, message", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_certificates_raise_only_rewrite_check_error(certified, name, tamper, message):
    before, after, doc = certified
    text = tamper(json.loads(json.dumps(doc)))
    with pytest.raises(trevalon.RewriteCheckError) as err:
        trevalon.check_rewrite(before, after, text)
    assert str(err.value).startswith(message)
    assert len(str(err.value)) < 300


def test_wrong_argument_types_are_type_errors(certified):
    before, after, doc = certified
    with pytest.raises(TypeError):
        trevalon.check_rewrite(before, after, 1)
    with pytest.raises(TypeError):
        trevalon.check_rewrite("OPENQASM 2.0;", after, json.dumps(doc))


def test_the_report_says_what_was_checked(certified):
    before, after, doc = certified
    report = trevalon.check_rewrite_report(before, after, json.dumps(doc).encode())
    assert report.steps == len(doc["steps"]) == trevalon.check_rewrite(before, after, json.dumps(doc))
    assert report.whole_circuit_checked and report.nqubits == 4
    assert report.checks[0] == f"replayed {len(doc['steps'])} steps"
    assert report.checks[-1] == "the output equals the input up to global phase by simulation on 4 qubits"
    assert "RewriteReport" in trevalon.__all__ and "check_rewrite_report" in trevalon.__all__


def swap_certificate(n):
    """A swap of wires 0 and n-1 written as three cx, then h on wire 0: the optimiser's kind of step
    turns the swap into a relabelling, leaving h on wire n-1."""
    body = f"cx q[0],q[{n - 1}]; cx q[{n - 1}],q[0]; cx q[0],q[{n - 1}]; h q[0];"
    relabelling = list(range(n))
    relabelling[0], relabelling[n - 1] = n - 1, 0
    swap = [["cx", [0, n - 1]], ["cx", [n - 1, 0]], ["cx", [0, n - 1]]]
    doc = {"format": "trevalon rewrite certificate", "version": 1, "qubits": n, "relabelling": relabelling,
           "steps": [{"positions": [0, 1, 2], "piece": swap, "class": 0, "replacement": [],
                      "moves": [[0, n - 1], [n - 1, 0]]}]}
    return qasm(n, body), qasm(n, f"h q[{n - 1}];"), doc


@pytest.mark.parametrize("n, whole", [(13, True), (16, True), (17, False)])
def test_the_whole_circuit_is_simulated_up_to_16_qubits(n, whole):
    before, after, doc = swap_certificate(n)
    report = trevalon.check_rewrite_report(before, after, json.dumps(doc))
    assert (report.steps, report.whole_circuit_checked, report.nqubits) == (1, whole, n)
    assert any(f"simulation on {n} qubits" in check for check in report.checks) == whole


def test_the_whole_circuit_simulation_sees_a_wrong_relabelling():
    # The worked example: h on wire 15 after swapping wires 0 and 15 is h on wire 0 with the two
    # wires relabelled; with the identity relabelling it is not.
    before, after, doc = swap_certificate(16)
    instrs = [(g, tuple(q)) for g, q in before.instrs()], [(g, tuple(q)) for g, q in after.instrs()]
    assert _whole_circuit_holds(*instrs, doc["relabelling"], 16)
    assert not _whole_circuit_holds(*instrs, list(range(16)), 16)


def test_many_steps_on_a_small_circuit(certified):
    # 20,000 steps each replacing h h by itself: a valid certificate that costs one simulation.
    step = {"positions": [0, 1], "piece": [["h", [0]], ["h", [0]]], "class": 0,
            "replacement": [["h", [0]], ["h", [0]]], "moves": []}
    doc = {"format": "trevalon rewrite certificate", "version": 1, "qubits": 2, "relabelling": [0, 1],
           "steps": [step] * 20000}
    program = qasm(2, "h q[0]; h q[0]; cx q[0],q[1];")
    assert trevalon.check_rewrite(program, program, json.dumps(doc)) == 20000


# ---- the kernels the checker rests on ---------------------------------------------------


class Dense:
    """A user gate: a random unitary on three qubits (not monomial: takes the matrix-product path)."""

    def __init__(self, rng, k):
        self.matrix = np.linalg.qr(rng.normal(size=(1 << k, 1 << k)) + 1j * rng.normal(size=(1 << k, 1 << k)))[0]
        self.nqargs = k


def test_run_gates_agrees_with_the_reference_model():
    rng = np.random.default_rng(5)
    pool = [trevalon.Gate.from_name(n) for n in ("h", "t", "tdg", "x", "cx", "s", "z", "swap")]
    pool += [Dense(rng, 3), Dense(rng, 2), Dense(rng, 1)]
    for n in (1, 3, 6):
        gates = []
        for _ in range(60):
            gate = pool[rng.integers(len(pool))]
            if gate.nqargs <= n:
                gates.append((gate, [int(q) for q in rng.choice(n, size=gate.nqargs, replace=False)]))
        state = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
        expected = state
        for gate, qubits in gates:
            expected = reference_apply_gate(expected, gate.matrix, qubits, n)
        tensor = state.reshape((2,) * n + (1,))
        got = run_gates(tensor, gates, n)
        np.testing.assert_allclose(got.reshape(-1), expected, atol=1e-12)
        np.testing.assert_array_equal(tensor.reshape(-1), state)  # the input is left alone


def test_chunked_replay_matches_a_plain_list():
    # Random splices with wire renamings on a circuit of several chunks, against the list edit
    # the certificate states: the span replaced, every wire after it renamed.
    rng = random.Random(7)
    nqubits = 6
    plain = [(f"g{i % 5}", tuple(rng.sample(range(nqubits), rng.choice((1, 2))))) for i in range(700)]
    chunked = ReplayCircuit(list(plain))
    for _ in range(400):
        first = rng.randrange(len(plain))
        last = min(len(plain) - 1, first + rng.randrange(12))
        assert chunked.span(first, last) == plain[first : last + 1]
        wires = rng.sample(range(nqubits), rng.choice((0, 2, 3)))
        rename = dict(zip(wires, wires[1:] + wires[:1]))
        middle = [("new", (rng.randrange(nqubits),)) for _ in range(rng.randrange(4))] + plain[first : last + 1][::2]
        plain[first : last + 1] = middle
        plain[first + len(middle) :] = [(g, tuple(rename.get(q, q) for q in qs)) for g, qs in plain[first + len(middle) :]]
        chunked.splice(first, last, list(middle), rename)
        assert len(chunked) == len(plain)
        if not plain:
            break
    assert chunked.instructions() == plain
