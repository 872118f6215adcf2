"""Certificates of version 2: merge steps checked by parity tracking, cancel and runs steps by
commutation and small products. Each valid certificate is worked out by hand and its output is
checked equal to its input by a NumPy unitary; each tampered one must be refused naming the step
and the fact."""
import itertools
import json

import numpy as np
import pytest

import trevalon
from reference_model import equal_up_to_phase, program_unitary
from trevalon._parity_check import parities_at
from trevalon._phase_gates import GateFacts

FORMAT = "trevalon rewrite certificate"


def qasm(n, body):
    return trevalon.Program.from_qasm(f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[{n}];\n{body}')


def document(n, steps, version=2, relabelling=None):
    return json.dumps({"format": FORMAT, "version": version, "qubits": n, "steps": steps,
                       "relabelling": list(range(n)) if relabelling is None else relabelling})


def merge(*groups):
    return {"kind": "merge", "groups": [{"rotations": r, "replacement": repl} for r, repl in groups]}


def cancel(*pairs):
    return {"kind": "cancel", "pairs": [{"first": p, "second": q, "replacement": repl} for p, q, repl in pairs]}


def runs(*entries):
    return {"kind": "runs", "runs": [{"positions": ps, "replacement": repl} for ps, repl in entries]}


def blocks(*entries):
    return {"kind": "blocks", "blocks": [{"positions": ps, "replacement": repl} for ps, repl in entries]}


def piece(positions, gates, replacement, moves=()):
    return {"positions": positions, "piece": gates, "class": 0, "replacement": replacement, "moves": list(moves)}


# The mixed certificate, worked by hand (positions refer to the circuit before each step):
#   h2 h2 t0 cx01 t0 cx12 x2 cx12 s1 s1
#   piece [0, 1] -> nothing:        t0 cx01 t0 cx12 x2 cx12 s1 s1
#   merge t0, t0 (parity v0) -> s:  s0 cx01 cx12 x2 cx12 s1 s1
#   cancel cx12 .. cx12 across x2:  s0 cx01 x2 s1 s1
#   runs s1 s1 -> z:                s0 cx01 x2 z1
MIXED_BEFORE = "h q[2]; h q[2]; t q[0]; cx q[0],q[1]; t q[0]; cx q[1],q[2]; x q[2]; cx q[1],q[2]; s q[1]; s q[1];"
MIXED_AFTER = "s q[0]; cx q[0],q[1]; x q[2]; z q[1];"
MIXED_STEPS = [
    piece([0, 1], [["h", [2]], ["h", [2]]], []),
    merge(([0, 2], [["s", [0]]])),
    cancel((2, 4, [])),
    runs(([3, 4], [["z", [1]]])),
]

VALID = [
    # wire 1 carries v0+v1 at t; the three cx swap it onto wire 2, where the second t stands.
    ("merge through a cnot network", 3,
     "cx q[0],q[1]; t q[1]; cx q[1],q[2]; cx q[2],q[1]; cx q[1],q[2]; t q[2];",
     "cx q[0],q[1]; s q[1]; cx q[1],q[2]; cx q[2],q[1]; cx q[1],q[2];",
     [merge(([1, 5], [["s", [1]]]))]),
    ("merge through a swap while another wire is renewed", 3,
     "cx q[0],q[1]; t q[1]; swap q[1],q[2]; h q[1]; t q[2];",
     "cx q[0],q[1]; s q[1]; swap q[1],q[2]; h q[1];",
     [merge(([1, 4], [["s", [1]]]))]),
    # s on v0, then t on v0 + 1: pi/2 - pi/4.
    ("complemented parity negates the angle", 1, "s q[0]; x q[0]; t q[0];", "t q[0]; x q[0];",
     [merge(([0, 2], [["t", [0]]]))]),
    ("complemented parity cancels", 2, "t q[1]; cx q[0],q[1]; x q[0]; cx q[0],q[1]; t q[1];",
     "cx q[0],q[1]; x q[0]; cx q[0],q[1];", [merge(([0, 4], []))]),
    ("any angles merge into rz of their sum", 2, "rz(0.3) q[0]; cx q[0],q[1]; rz(0.5) q[0]; h q[1];",
     "rz(0.8) q[0]; cx q[0],q[1]; h q[1];", [merge(([0, 2], [["rz(0.8)", [0]]]))]),
    # The first result is in neither circuit: it is read from its name.
    ("a new angle merged again", 2,
     "rz(0.1) q[0]; rz(0.2) q[0]; cx q[1],q[0]; cx q[1],q[0]; rz(0.5) q[0];",
     "rz(0.8) q[0]; cx q[1],q[0]; cx q[1],q[0];",
     [merge(([0, 1], [["p(0.30000000000000004)", [0]]])), merge(([0, 3], [["rz(0.8)", [0]]]))]),
    ("angles that cancel leave nothing", 2, "rz(0.3) q[0]; cx q[1],q[0]; cx q[1],q[0]; rz(-0.3) q[0];",
     "cx q[1],q[0]; cx q[1],q[0];", [merge(([0, 3], []))]),
    ("two groups of one step", 2, "t q[0]; t q[1]; cx q[0],q[1]; t q[0]; cx q[0],q[1]; tdg q[1];",
     "s q[0]; cx q[0],q[1]; cx q[0],q[1];", [merge(([0, 3], [["s", [0]]]), ([1, 5], []))]),
    ("cancel cx across t on the control and x on the target", 2,
     "cx q[0],q[1]; t q[0]; x q[1]; cx q[0],q[1];", "t q[0]; x q[1];", [cancel((0, 3, []))]),
    ("cancel h across gates on other wires", 3, "h q[0]; cx q[1],q[2]; t q[1]; h q[0];",
     "cx q[1],q[2]; t q[1];", [cancel((0, 3, []))]),
    ("t meets t across a cnot control", 2, "t q[0]; cx q[0],q[1]; t q[0];", "cx q[0],q[1]; s q[0];",
     [cancel((0, 2, [["s", [0]]]))]),
    ("rotations at any angle meet across a cnot control", 2, "rz(0.3) q[0]; cx q[0],q[1]; rz(0.3) q[0];",
     "cx q[0],q[1]; rz(0.6) q[0];", [cancel((0, 2, [["rz(0.6)", [0]]]))]),
    # x z = -z x: commuting up to a global phase is enough.
    ("x across z", 1, "x q[0]; z q[0]; x q[0];", "z q[0];", [cancel((0, 2, []))]),
    # (s h)^3 is a global phase.
    ("a run of h s h s h s", 2, "h q[0]; s q[0]; x q[1]; h q[0]; s q[0]; t q[1]; h q[0]; s q[0];",
     "x q[1]; t q[1];", [runs(([0, 1, 3, 4, 6, 7], []))]),
    ("a run of rotations at any angle", 1, "rz(0.3) q[0]; h q[0]; h q[0]; rz(-0.3) q[0];", "",
     [runs(([0, 1, 2, 3], []))]),
    ("runs on two wires", 2, "t q[0]; h q[1]; t q[0]; s q[0]; h q[1];", "z q[0];",
     [runs(([0, 2, 3], [["z", [0]]]), ([1, 4], []))]),
    ("a version 2 document mixing every kind", 3, MIXED_BEFORE, MIXED_AFTER, MIXED_STEPS),
    # cx sdg cx = e^{-i pi/2 (x0 + x1)} cz: with s on both wires, one cz, written h cx h.
    ("a controlled phase of pi as one cx", 2, "cx q[0],q[1]; sdg q[1]; cx q[0],q[1]; s q[1]; s q[0];",
     "h q[1]; cx q[0],q[1]; h q[1];", [blocks(([0, 1, 2, 3, 4], [["h", [1]], ["cx", [0, 1]], ["h", [1]]]))]),
    ("a block beside gates on another wire", 3, "cx q[0],q[1]; h q[2]; s q[1]; cx q[0],q[1]; t q[2];",
     "s q[0]; h q[1]; cx q[0],q[1]; h q[1]; s q[1]; h q[2]; t q[2];",
     [blocks(([0, 2, 3], [["s", [0]], ["h", [1]], ["cx", [0, 1]], ["h", [1]], ["s", [1]]]))]),
]


@pytest.mark.parametrize("name, n, before, after, steps", VALID, ids=[v[0] for v in VALID])
def test_valid_certificates_are_accepted(name, n, before, after, steps):
    before, after = qasm(n, before), qasm(n, after)
    assert equal_up_to_phase(program_unitary(before), program_unitary(after))  # the example itself
    report = trevalon.check_rewrite_report(before, after, document(n, steps))
    assert report.steps == len(steps) and report.whole_circuit_checked


def test_the_report_names_the_checks_of_each_kind():
    report = trevalon.check_rewrite_report(qasm(3, MIXED_BEFORE), qasm(3, MIXED_AFTER), document(3, MIXED_STEPS))
    assert report.checks[0] == "replayed 4 steps"
    assert [c for c in report.checks if "parity tracking" in c] == [
        "each merge group's rotations lie on one parity, by parity tracking, and their angles sum to the replacement's"]
    assert any(c.startswith("each cancelled pair commutes") for c in report.checks)
    assert any(c.startswith("each run is contiguous on its wire") for c in report.checks)
    only_merge = trevalon.check_rewrite_report(qasm(1, "t q[0]; t q[0];"), qasm(1, "s q[0];"),
                                               document(1, [merge(([0, 1], [["s", [0]]]))]))
    assert not any("cancelled" in c or "run is" in c for c in only_merge.checks)


# (name, n, before, after, steps, message the error starts with)
TAMPERED = [
    ("wrong angle", 1, "t q[0]; t q[0];", "t q[0];", [merge(([0, 1], [["t", [0]]]))],
     "step 1: group 0: the replacement turns by 0.785398163397, the rotations by 1.57079632679"),
    ("wrong arbitrary angle", 1, "rz(0.3) q[0]; rz(0.5) q[0];", "rz(0.7) q[0];",
     [merge(([0, 1], [["rz(0.7)", [0]]]))], "step 1: group 0: the replacement turns by 0.7,"),
    ("rotation on another parity", 2, "t q[0]; cx q[1],q[0]; t q[0];", "s q[0]; cx q[1],q[0];",
     [merge(([0, 2], [["s", [0]]]))], "step 1: group 0: rotation at 2 is on another parity than the rotation at 0"),
    ("merge across a hadamard", 1, "t q[0]; h q[0]; t q[0];", "s q[0]; h q[0];",
     [merge(([0, 2], [["s", [0]]]))], "step 1: group 0: rotation at 2 is on another parity"),
    # h on the control renews the parity the target picks up.
    ("merge across a hadamard on another wire", 2, "cx q[1],q[0]; t q[0]; h q[1]; cx q[1],q[0]; t q[0];",
     "cx q[1],q[0]; s q[0]; h q[1]; cx q[1],q[0];",
     [merge(([1, 4], [["s", [0]]]))], "step 1: group 0: rotation at 4 is on another parity"),
    ("non-diagonal gate in a group", 2, "t q[0]; h q[0]; t q[1];", "s q[0]; t q[1];",
     [merge(([0, 1], [["s", [0]]]))], "step 1: group 0: the instruction at 1 (h on [0]) is not a one-qubit diagonal gate"),
    ("two-qubit gate in a group", 2, "t q[0]; cz q[0],q[1];", "s q[0];",
     [merge(([0, 1], [["s", [0]]]))], "step 1: group 0: the instruction at 1 (cz on [0, 1]) is not a one-qubit"),
    ("replacement on another qubit", 2, "t q[0]; t q[0];", "s q[1];", [merge(([0, 1], [["s", [1]]]))],
     "step 1: group 0: replacement: not one-qubit diagonal gates on qubit 0"),
    ("non-diagonal replacement", 1, "t q[0]; t q[0];", "h q[0];", [merge(([0, 1], [["h", [0]]]))],
     "step 1: group 0: replacement: not one-qubit diagonal gates on qubit 0"),
    ("overlapping groups", 1, "t q[0]; t q[0]; t q[0]; t q[0];", "z q[0];",
     [merge(([0, 2], [["s", [0]]]), ([2, 3], [["s", [0]]]))], "step 1: group 1: position 2 is also in group 0"),
    ("rotation out of range", 1, "t q[0]; t q[0];", "s q[0];", [merge(([0, 2], [["s", [0]]]))],
     "step 1: group 0: rotations must be at least two increasing positions of the 2 instructions"),
    ("rotations not increasing", 1, "t q[0]; t q[0];", "s q[0];", [merge(([1, 0], [["s", [0]]]))],
     "step 1: group 0: rotations must be"),
    ("a lone rotation", 1, "t q[0]; t q[0];", "s q[0]; t q[0];", [merge(([0], [["s", [0]]]))],
     "step 1: group 0: rotations must be"),
    ("bool positions", 1, "t q[0]; t q[0];", "s q[0];", [merge(([False, True], [["s", [0]]]))],
     "step 1: group 0: rotations must be"),
    ("groups not a list", 1, "t q[0]; t q[0];", "s q[0];", [{"kind": "merge", "groups": {}}],
     "step 1: groups must be a list of objects"),
    ("a rotation at an angle named nowhere but not a phase", 1, "t q[0]; t q[0];", "s q[0];",
     [merge(([0, 1], [["rx(0.3)", [0]]]))], "step 1: group 0: replacement: not one-qubit diagonal gates on qubit 0"),
    ("a rotation of a family no one reads", 1, "t q[0]; t q[0];", "s q[0];",
     [merge(([0, 1], [["rw(0.3)", [0]]]))], "step 1: group 0: replacement: unknown gate 'rw(0.3)'"),
    ("an angle that is not a number", 1, "t q[0]; t q[0];", "s q[0];", [merge(([0, 1], [["rz(nan)", [0]]]))],
     "step 1: group 0: replacement: unknown gate"),
    ("an infinite angle", 1, "t q[0]; t q[0];", "s q[0];", [merge(([0, 1], [["u1(1e999)", [0]]]))],
     "step 1: group 0: replacement: unknown gate"),
    ("cancel across a gate that does not commute", 2, "cx q[0],q[1]; h q[1]; cx q[0],q[1];", "h q[1];",
     [cancel((0, 2, []))], "step 1: pair 0: the instruction at 0 does not commute with the instruction at 1"),
    ("cancel across t on the target", 2, "cx q[0],q[1]; t q[1]; cx q[0],q[1];", "t q[1];",
     [cancel((0, 2, []))], "step 1: pair 0: the instruction at 0 does not commute with the instruction at 1"),
    ("cancel across x on the control", 2, "h q[1]; cx q[0],q[1]; x q[0]; cx q[0],q[1];", "h q[1]; x q[0];",
     [cancel((1, 3, []))], "step 1: pair 0: the instruction at 1 does not commute with the instruction at 2"),
    # The inner pair is fine; the outer one must commute with the inner pair's ends as they stand.
    ("nested pairs, the outer blocked", 2, "h q[0]; cx q[1],q[0]; cx q[1],q[0]; h q[0];", "",
     [cancel((0, 3, []), (1, 2, []))], "step 1: pair 0: the instruction at 0 does not commute with the instruction at 1"),
    ("cancel a pair on other qubits", 2, "cx q[0],q[1]; cx q[1],q[0];", "", [cancel((0, 1, []))],
     "step 1: pair 0: the instructions at 0 and 1 act on different qubits"),
    ("cancel with a wrong replacement", 1, "t q[0]; t q[0];", "", [cancel((0, 1, []))],
     "step 1: pair 0: the replacement differs from the instructions at 0 and 1"),
    ("cancel replacement off its qubits", 2, "t q[0]; t q[0];", "s q[1];", [cancel((0, 1, [["s", [1]]]))],
     "step 1: pair 0: replacement: it reaches qubits outside [0]"),
    ("overlapping pairs", 1, "h q[0]; h q[0]; h q[0];", "h q[0];", [cancel((0, 1, []), (1, 2, []))],
     "step 1: pair 1: position 1 is also in pair 0"),
    ("pair out of range", 1, "h q[0]; h q[0];", "", [cancel((0, 2, []))],
     "step 1: pair 0: first and second must be positions of the 2 instructions, first before second"),
    ("pair backwards", 1, "h q[0]; h q[0];", "", [cancel((1, 0, []))], "step 1: pair 0: first and second"),
    ("a run that is not contiguous on its wire", 2, "h q[0]; cx q[0],q[1]; h q[0];", "cx q[0],q[1];",
     [runs(([0, 2], []))], "step 1: run 0: the instruction at 1 touches qubit 0 inside the run"),
    ("a run inside another", 1, "h q[0]; t q[0]; tdg q[0]; h q[0];", "",
     [runs(([0, 3], []), ([1, 2], []))], "step 1: run 0: the instruction at 1 touches qubit 0 inside the run"),
    ("a run on two wires", 2, "h q[0]; h q[1];", "", [runs(([0, 1], []))],
     "step 1: run 0: the instruction at 1 is not a one-qubit gate on qubit 0"),
    ("a run of a two-qubit gate", 2, "cx q[0],q[1];", "", [runs(([0], []))],
     "step 1: run 0: the instruction at 0 is not a one-qubit gate on qubit 0"),
    ("a run with a wrong product", 1, "h q[0]; t q[0]; h q[0];", "t q[0];", [runs(([0, 1, 2], [["t", [0]]]))],
     "step 1: run 0: the replacement differs from the product of the run"),
    ("overlapping runs", 1, "h q[0]; h q[0]; h q[0];", "h q[0];", [runs(([0, 1], []), ([1, 2], []))],
     "step 1: run 1: position 1 is also in run 0"),
    ("run out of range", 1, "h q[0]; h q[0];", "", [runs(([0, 5], []))],
     "step 1: run 0: positions must be increasing positions of the 2 instructions"),
    ("a block that is not convex", 2, "cx q[0],q[1]; h q[1]; cx q[0],q[1]; cx q[0],q[1];", "h q[1];",
     [blocks(([0, 3], []))], "step 1: block 0: the instruction at 1 touches its qubits inside the block"),
    ("a block on three qubits", 3, "cx q[0],q[1]; cx q[1],q[2];", "cx q[0],q[1]; cx q[1],q[2];",
     [blocks(([0, 1], [["cx", [0, 1]], ["cx", [1, 2]]]))], "step 1: block 0: its instructions touch qubits [0, 1, 2]"),
    ("a block with a wrong product", 2, "cx q[0],q[1]; sdg q[1]; cx q[0],q[1];", "h q[1]; cx q[0],q[1]; h q[1];",
     [blocks(([0, 1, 2], [["h", [1]], ["cx", [0, 1]], ["h", [1]]]))],
     "step 1: block 0: the replacement differs from the product of the block"),
    ("a block replacement off its qubits", 3, "cx q[0],q[1]; cx q[0],q[1];", "h q[2];",
     [blocks(([0, 1], [["h", [2]]]))], "step 1: block 0: replacement: it reaches qubits outside [0, 1]"),
    ("overlapping blocks", 2, "h q[0]; h q[0]; h q[0];", "h q[0];", [blocks(([0, 1], []), ([1, 2], []))],
     "step 1: block 1: position 1 is also in block 0"),
    ("replacement not a list", 1, "t q[0]; t q[0];", "s q[0];", [merge(([0, 1], "s"))],
     "step 1: group 0: replacement: instructions must be a list"),
    ("a pair of huge positions", 1, "h q[0]; h q[0];", "", [cancel((0, 10**30, []))], "step 1: pair 0: first and second"),
    ("a pair of float positions", 1, "h q[0]; h q[0];", "", [cancel((0.0, 1.0, []))], "step 1: pair 0: first and second"),
    ("runs holding a list", 1, "h q[0]; h q[0];", "", [{"kind": "runs", "runs": [[0, 1]]}],
     "step 1: runs must be a list of objects"),
    ("unknown kind", 1, "h q[0];", "h q[0];", [{"kind": "fuse"}], "step 1: unknown kind 'fuse'"),
    ("a kind that is not text", 1, "h q[0];", "h q[0];", [{"kind": [1]}], "step 1: unknown kind [1]"),
    ("tampered second step", 3, MIXED_BEFORE, MIXED_AFTER,
     [MIXED_STEPS[0], merge(([0, 2], [["t", [0]]])), *MIXED_STEPS[2:]], "step 2: group 0: the replacement turns"),
    ("valid steps, wrong output", 1, "t q[0]; t q[0];", "t q[0];", [merge(([0, 1], [["s", [0]]]))],
     "replay: the replayed circuit differs from the output at instruction 0"),
]


@pytest.mark.parametrize("name, n, before, after, steps, message", TAMPERED, ids=[t[0] for t in TAMPERED])
def test_tampered_certificates_are_refused_naming_the_step(name, n, before, after, steps, message):
    with pytest.raises(trevalon.RewriteCheckError) as err:
        trevalon.check_rewrite(qasm(n, before), qasm(n, after), document(n, steps))
    assert str(err.value).startswith(message)
    assert len(str(err.value)) < 300


@pytest.mark.parametrize("version, message", [
    (1, "step 2: a step with a kind needs a certificate of version 2"),
    (3, "certificate: not a trevalon rewrite certificate of version 1 or 2"),
])
def test_new_kinds_need_version_2(version, message):
    with pytest.raises(trevalon.RewriteCheckError, match=f"^{message}$"):
        trevalon.check_rewrite(qasm(3, MIXED_BEFORE), qasm(3, MIXED_AFTER), document(3, MIXED_STEPS, version))


def test_a_merge_after_a_step_that_moves_wires():
    # The three cx swap wires 0 and 1: the piece step turns them into a relabelling and renames the
    # rest, so the two t now stand on wire 1, where the merge finds them.
    before = qasm(2, "cx q[0],q[1]; cx q[1],q[0]; cx q[0],q[1]; t q[0]; t q[0];")
    swap = [["cx", [0, 1]], ["cx", [1, 0]], ["cx", [0, 1]]]
    steps = [piece([0, 1, 2], swap, [], [[0, 1], [1, 0]]), merge(([0, 1], [["s", [1]]]))]
    report = trevalon.check_rewrite_report(before, qasm(2, "s q[1];"), document(2, steps, relabelling=[1, 0]))
    assert report.steps == 2 and report.whole_circuit_checked


def test_a_version_1_document_without_kinds_still_passes():
    steps = [piece([0, 1], [["h", [0]], ["h", [0]]], [])]
    assert trevalon.check_rewrite(qasm(1, "h q[0]; h q[0];"), qasm(1, ""), document(1, steps, 1)) == 1


def chain(n):
    """cx along every wire and back: wire 0 carries v0 again at the end, every other wire changes."""
    forward = " ".join(f"cx q[{k}],q[{k + 1}];" for k in range(n - 1))
    return forward + " " + " ".join(f"cx q[{k}],q[{k + 1}];" for k in reversed(range(n - 1)))


@pytest.mark.parametrize("n, whole", [(16, True), (17, False)])
def test_whole_circuit_check_of_a_merge_up_to_16_qubits(n, whole):
    before = qasm(n, f"t q[0]; {chain(n)} h q[{n - 1}]; t q[0];")
    after = qasm(n, f"s q[0]; {chain(n)} h q[{n - 1}];")
    report = trevalon.check_rewrite_report(before, after, document(n, [merge(([0, 2 * n], [["s", [0]]]))]))
    assert (report.steps, report.whole_circuit_checked) == (1, whole)
    assert any("parity tracking" in c for c in report.checks)
    assert any(f"simulation on {n} qubits" in c for c in report.checks) == whole


def test_parities_on_a_worked_example():
    # x0; cx 0,1; h 2; swap 1,2; cx 2,0: worked by hand, variable k is bit k, h's fresh one bit 3.
    program = qasm(3, "x q[0]; cx q[0],q[1]; h q[2]; swap q[1],q[2]; cx q[2],q[0]; t q[0]; t q[1]; t q[2];")
    instrs = [(g, tuple(q)) for g, q in program.instrs()]
    found = parities_at(instrs, {5, 6, 7}, 3, GateFacts())
    assert found == {5: (0b011 ^ 0b001, 1 ^ 1), 6: (0b1000, 0), 7: (0b011, 1)}


def test_every_merge_accepted_on_random_circuits_is_sound():
    # Over random circuits of cx, x, h, swap and t, s, tdg on 3 qubits, every pair of rotations merged
    # into each of the eight multiples of pi/4: whatever the checker accepts must leave the
    # unitary unchanged (by NumPy), and many merges must be accepted.
    rng = np.random.default_rng(11)
    candidates = [[], ["t"], ["s"], ["s", "t"], ["z"], ["z", "t"], ["sdg"], ["tdg"]]
    accepted = 0
    for _ in range(30):
        body = []
        for _ in range(10):
            kind = ["t", "s", "x", "x", "h", "cx", "cx", "swap", "tdg"][rng.integers(9)]
            if kind in ("cx", "swap"):
                a, b = (int(q) for q in rng.choice(3, size=2, replace=False))
                body.append(f"{kind} q[{a}],q[{b}];")
            else:
                body.append(f"{kind} q[{int(rng.integers(3))}];")
        before = qasm(3, " ".join(body))
        instrs = list(before.instrs())
        rotations = [i for i, (g, _) in enumerate(instrs) if str(g) in ("t", "s", "tdg")]
        for a, b in itertools.combinations(rotations, 2):
            for names in candidates:
                wire = instrs[a][1][0]
                kept = [(g, q) for i, (g, q) in enumerate(instrs) if i not in (a, b)]
                middle = [(trevalon.Gate.from_name(name), [wire]) for name in names]
                after = trevalon.Program(3, kept[:a] + middle + kept[a:])
                doc = document(3, [merge(([a, b], [[name, [wire]] for name in names]))])
                try:
                    trevalon.check_rewrite(before, after, doc)
                except trevalon.RewriteCheckError as err:
                    assert "step 1: group 0:" in str(err)
                    continue
                accepted += 1
                assert equal_up_to_phase(program_unitary(before), program_unitary(after)), (body, a, b, names)
    assert accepted >= 10


def test_a_long_circuit_through_every_kind():
    # 4,000 instructions between a group's rotations and 100 groups in one step, then a run and a
    # piece step inside what the merge rewrote: the replay's chunks must survive long splices.
    network = "cx q[1],q[2]; h q[3]; " * 2000
    before = qasm(4, "t q[0]; " + network + "t q[0]; " + "t q[1]; t q[1]; " * 100)
    after = qasm(4, "s q[0]; cx q[1],q[2]; cx q[1],q[2]; " + "cx q[1],q[2]; h q[3]; " * 1998)
    groups = [([0, 4001], [["s", [0]]])] + [([4002 + 2 * k, 4003 + 2 * k], [["s", [1]]]) for k in range(100)]
    steps = [merge(*groups), runs((list(range(4001, 4101)), [])),  # s^100 is the identity
             piece([2, 4], [["h", [3]], ["h", [3]]], [])]
    report = trevalon.check_rewrite_report(before, after, document(4, steps))
    assert report.steps == 3 and report.whole_circuit_checked
    assert equal_up_to_phase(program_unitary(before), program_unitary(after))


def test_a_rotation_named_by_angle_is_the_circuits_gate_of_that_matrix():
    # The output holds the angle as a gate registered under another name (as reading
    # rz(x) gives once any process part registered u1(x)); the certificate names it rz(x).
    theta = 0.97531
    trevalon.Gate("own_phase", [], np.diag([1, np.exp(2j * theta)]).astype(np.complex128))
    before = qasm(2, f"rz({theta}) q[0]; cx q[0],q[1]; rz({theta}) q[0];")
    after = qasm(2, f"cx q[0],q[1]; rz({2 * theta}) q[0];")
    assert str(after.instrs()[1][0]) == "own_phase"
    steps = [cancel((0, 2, [[f"rz({2 * theta})", [0]]]))]
    assert trevalon.check_rewrite(before, after, document(2, steps)) == 1
