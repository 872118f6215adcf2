"""The optimiser (`trevalon.optimize`) and the certificate checker (`trevalon.check_rewrite`).

Results are checked against the NumPy reference model: the output followed by its
relabelling must have the input's unitary up to global phase.
"""
import inspect
import json
import math
import os

import numpy as np
import pytest

import trevalon
from interrupt_support import INTERRUPT_LATENCY, INTERRUPTED, READY, interrupted_after
from reference_model import MATRICES, equal_up_to_phase, gate_on, generated, perm_op


def program_unitary(program):
    n = program.nqubits
    u = np.eye(1 << n, dtype=complex)
    for gate, qubits in program.instrs():
        u = gate_on(MATRICES[gate.name], qubits, n) @ u
    return u


def qasm(n, body):
    return trevalon.Program.from_qasm(f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[{n}];\n{body}')


def assert_equal_with_relabelling(before, after, relabelling):
    assert equal_up_to_phase(program_unitary(before), perm_op(relabelling, before.nqubits) @ program_unitary(after))


@pytest.fixture(scope="module")
def index():
    """Classes over {h, t, cx, x} (and tdg) on 3 qubits up to 3 gates."""
    return generated(3, ["h", "t", "cx", "x"], 3).index(7)


# A worked example: the cancelling pairs go, the swap written as three cx becomes a
# relabelling, and the lone t (which no cheaper member replaces) stays.
SWAP_THEN_T = "h q[0]; h q[0]; cx q[0],q[1]; cx q[1],q[0]; cx q[0],q[1]; t q[1]; x q[2]; x q[2];"

CASES = [
    ("cancelling pairs", 3, "h q[0]; h q[0]; x q[2]; cx q[0],q[1]; cx q[0],q[1]; x q[2];", 0),
    ("t t is a cheaper gate only in t count", 2, "t q[0]; t q[0]; t q[0]; t q[0]; tdg q[0]; tdg q[0];", None),
    ("wide circuit, pieces on far-apart wires", 6, "cx q[0],q[5]; h q[3]; cx q[0],q[5]; h q[3]; t q[4];", 1),
    ("gates no class holds stay", 2, "s q[0]; z q[1]; s q[0]; cx q[0],q[1];", None),
    ("ccx", 3, "ccx q[0],q[1],q[2]; ccx q[0],q[1],q[2];", None),
]


@pytest.mark.parametrize("cost", ["gates", "t", "cx"])
@pytest.mark.parametrize("name, n, body, expected", CASES, ids=[c[0] for c in CASES])
def test_optimize_keeps_the_unitary_and_never_costs_more(index, cost, name, n, body, expected):
    before = qasm(n, body)
    after, relabelling, certificate = trevalon.optimize(before, index, cost=cost, time_limit=0.0)
    assert_equal_with_relabelling(before, after, relabelling)
    assert trevalon.check_rewrite(before, after, certificate) == len(json.loads(certificate)["steps"])
    assert len(after) <= len(before)
    if expected is not None and cost == "gates":
        assert len(after) == expected


def test_greedy_worked_example(index):
    before = qasm(3, SWAP_THEN_T)
    after, relabelling, certificate = trevalon.optimize(before, index, time_limit=0.0, passes=False)
    assert [(g.name, q) for g, q in after.instrs()] == [("t", [0])]
    assert relabelling == [1, 0, 2]
    assert_equal_with_relabelling(before, after, relabelling)
    doc = json.loads(certificate)
    assert doc["relabelling"] == [1, 0, 2]
    assert any(step["moves"] for step in doc["steps"])


def test_no_relabel_keeps_qubit_order(index):
    before = qasm(3, SWAP_THEN_T)
    after, relabelling, certificate = trevalon.optimize(before, index, relabel=False, time_limit=0.0, passes=False)
    assert relabelling == [0, 1, 2]
    assert all(not step["moves"] for step in json.loads(certificate)["steps"])
    assert equal_up_to_phase(program_unitary(before), program_unitary(after))
    assert trevalon.check_rewrite(before, after, certificate) >= 1


def random_body(n, length, seed):
    """Clifford+T gates on n qubits, two in five of them cx."""
    rng = np.random.default_rng(seed)
    names = ["h", "t", "tdg", "x"]
    return " ".join(
        f"cx q[{a}],q[{b}];" if rng.random() < 0.4 else f"{names[rng.integers(4)]} q[{a}];"
        for a, b in (rng.choice(n, size=2, replace=False) for _ in range(length))
    )


def test_same_seed_same_output(index):
    before = qasm(4, random_body(4, 40, 3))
    runs = [trevalon.optimize(before, index, time_limit=60.0, seed=5, search_steps=15) for _ in range(2)]
    assert runs[0][0] == runs[1][0] and runs[0][1:] == runs[1][1:]
    greedy, _, _ = trevalon.optimize(before, index, time_limit=0.0)
    assert len(runs[0][0]) <= len(greedy)
    assert_equal_with_relabelling(before, runs[0][0], runs[0][1])


@pytest.mark.parametrize("kwargs, message", [
    ({"cost": "depth"}, "unknown cost 'depth'"),
    ({"time_limit": -1.0}, "time_limit must be at least 0"),
    ({"time_limit": -math.inf}, "time_limit must be at least 0"),
    ({"time_limit": math.nan}, "time_limit must be a number, not nan"),
])
def test_bad_options(index, kwargs, message):
    with pytest.raises(ValueError, match=message):
        trevalon.optimize(qasm(1, "h q[0];"), index, **kwargs)


@pytest.mark.parametrize("time_limit", [1e10, 1e300, math.inf])
def test_time_limits_beyond_the_clock_mean_no_limit(index, time_limit):
    # They used to overflow into a deadline in the past, which skipped the search.
    before = qasm(4, random_body(4, 40, 3))
    greedy = trevalon.optimize(before, index, time_limit=0.0)
    bounded = trevalon.optimize(before, index, time_limit=600.0, seed=5, search_steps=15)
    assert len(bounded.program) < len(greedy.program)
    assert trevalon.optimize(before, index, time_limit=time_limit, seed=5, search_steps=15) == bounded


def test_defaults_search_as_the_command_line_does(index):
    parameters = inspect.signature(trevalon.optimize).parameters
    assert (parameters["time_limit"].default, parameters["search_steps"].default, parameters["walks"].default) == (
        30.0, 20_000, 0)
    assert trevalon.optimize.__doc__.startswith(
        "optimize(program, index, cost='gates', time_limit=30.0, seed=0, relabel=True, search_steps=20000, walks=0, "
        "watch=None, passes=True, output_gates=None)\n")
    # A circuit on which the greedy pass stops short of what the search finds.
    before = qasm(4, random_body(4, 40, 3))
    after, relabelling, certificate = trevalon.optimize(before, index)
    assert len(after) < len(trevalon.optimize(before, index, time_limit=0.0).program)
    assert_equal_with_relabelling(before, after, relabelling)


def test_a_watch_that_says_stop_gets_the_best_so_far(index):
    # With no limit at all, only the watch ends the run.
    before = qasm(5, random_body(5, 60, 8))
    seen = []

    def watch(status):
        seen.append(status)
        return len(seen) < 2

    after, relabelling, certificate = trevalon.optimize(before, index, time_limit=math.inf, search_steps=0,
                                                        watch=watch)
    assert len(seen) == 2
    assert all(set(s) == {"phase", "cost", "gates", "seconds"} and s["phase"] in ("greedy", "search") for s in seen)
    assert seen[0]["seconds"] <= seen[1]["seconds"]
    assert len(after) <= seen[-1]["gates"] < len(before)
    assert trevalon.check_rewrite(before, after, certificate) == len(json.loads(certificate)["steps"])
    assert_equal_with_relabelling(before, after, relabelling)


class WatchFailed(Exception):
    pass


@pytest.mark.parametrize("error", [WatchFailed, KeyboardInterrupt])
def test_what_a_watch_raises_propagates(index, error):
    def watch(status):
        raise error("from the watch")

    with pytest.raises(error, match="from the watch"):
        trevalon.optimize(qasm(5, random_body(5, 60, 8)), index, time_limit=math.inf, search_steps=0, watch=watch)


def test_a_watch_must_be_callable(index):
    with pytest.raises(TypeError, match="argument 'watch'"):
        trevalon.optimize(qasm(1, "h q[0];"), index, watch=3)


# A long greedy pass, and a long search after a short one.
@pytest.mark.parametrize("qubits, gates", [(6, 20_000), (5, 300)])
def test_ctrl_c_stops_optimize(qubits, gates):
    code = (
        "import sys, trevalon\n"
        f"sys.path.insert(0, {os.path.dirname(__file__)!r})\n"
        "from reference_model import generated\n"
        "from test_optimize import qasm, random_body\n"
        "index = generated(3, ['h', 't', 'cx', 'x'], 3).index(7)\n"
        f"program = qasm({qubits}, random_body({qubits}, {gates}, 2))\n"
        f"print({READY!r}, flush=True)\n"
        "try:\n"
        "    trevalon.optimize(program, index, time_limit=600.0, search_steps=0)\n"
        "except KeyboardInterrupt:\n"
        f"    print({INTERRUPTED!r}, flush=True)\n"
    )
    took, _ = interrupted_after(code, 0.5)
    assert took < INTERRUPT_LATENCY + 0.5


# ---- the checker ------------------------------------------------------------------


@pytest.fixture(scope="module")
def certified(index):
    """An optimisation of several piece steps, one of which moves wires."""
    before = qasm(4, "t q[3]; " + SWAP_THEN_T + " cx q[1],q[3]; h q[3]; h q[3]; tdg q[1];")
    after, relabelling, certificate = trevalon.optimize(before, index, time_limit=0.0, passes=False)
    doc = json.loads(certificate)
    assert len(doc["steps"]) >= 3 and relabelling != sorted(relabelling)
    return before, after, doc


def changed_replacement(doc):
    doc["steps"][0]["replacement"] = [["h", doc["steps"][0]["piece"][0][1][:1]]]
    return "step 1:"


def dropped_step(doc):
    del doc["steps"][0]
    return "step 1:"


def wrong_relabelling(doc):
    doc["relabelling"] = sorted(doc["relabelling"])
    return "relabelling:"


def wrong_moves(doc):
    moving = next(i for i, s in enumerate(doc["steps"]) if s["moves"])
    doc["steps"][moving]["moves"] = []
    return f"step {moving + 1}:"


def moved_positions(doc):
    doc["steps"][1]["positions"] = [p + 1 for p in doc["steps"][1]["positions"]]
    return "step 2:"


def not_a_certificate(doc):
    doc["format"] = "something else"
    return "certificate:"


@pytest.mark.parametrize("tamper", [changed_replacement, dropped_step, wrong_relabelling, wrong_moves,
                                    moved_positions, not_a_certificate])
def test_tampered_certificates_are_rejected(certified, tamper):
    before, after, doc = certified
    doc = json.loads(json.dumps(doc))
    where = tamper(doc)
    with pytest.raises(trevalon.RewriteCheckError) as err:
        trevalon.check_rewrite(before, after, json.dumps(doc))
    assert str(err.value).startswith(where)


def test_edited_output_is_rejected(certified):
    before, after, doc = certified
    edited = trevalon.Program(after.nqubits, after.instrs() + [(trevalon.Gate.from_name("x"), [0])])
    with pytest.raises(trevalon.RewriteCheckError, match="^replay:"):
        trevalon.check_rewrite(before, edited, json.dumps(doc))


def test_a_wrong_step_that_replays_consistently_fails_the_whole_check(index):
    """A step whose replacement is wrong but claimed anyway: caught at that step."""
    before = qasm(2, "t q[0]; t q[0];")
    after = qasm(2, "s q[0];")
    doc = {"format": "trevalon rewrite certificate", "version": 1, "qubits": 2, "relabelling": [0, 1],
           "steps": [{"positions": [0, 1], "piece": [["t", [0]], ["t", [0]]], "class": 0,
                      "replacement": [["s", [0]]], "moves": []}]}
    assert trevalon.check_rewrite(before, after, json.dumps(doc)) == 1
    doc["steps"][0]["replacement"] = [["sdg", [0]]]
    with pytest.raises(trevalon.RewriteCheckError, match="^step 1: the replacement"):
        trevalon.check_rewrite(before, qasm(2, "sdg q[0];"), json.dumps(doc))


BENCH_CIRCUITS = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "bench-circuits")


@pytest.mark.skipif(not os.path.isdir(BENCH_CIRCUITS), reason="no shared benchmark circuits beside the repository")
@pytest.mark.parametrize("name", ["tof_3", "barenco_tof_3", "tof_4", "mod5_4", "vbe_adder_3", "gf2_4_mult"])
def test_benchmark_circuits_pass_the_check(name):
    index = generated(3, ["h", "t", "cx", "x"], 4).index(7)
    before = trevalon.Program.from_qasm_file(os.path.join(BENCH_CIRCUITS, f"{name}.qasm"))
    after, relabelling, certificate = trevalon.optimize(before, index, seed=1, time_limit=60.0, search_steps=40,
                                                        walks=1)
    assert len(after) <= len(before)
    assert trevalon.check_rewrite(before, after, certificate) == len(json.loads(certificate)["steps"])
    if before.nqubits <= 7:
        assert_equal_with_relabelling(before, after, relabelling)
