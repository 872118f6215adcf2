"""`RawECCs.generate_levels` and `RawECCs.simplify_filtered`: the level-by-level
search that the command line watches, and the simplification that never
builds the classes it would drop. Both must give what the plain
`generate` and `simplify` give."""
import re

import numpy as np
import pytest

import trevalon
from trevalon import Evaluator, Gate, RawECCs

GATE_SETS = [
    (3, "h,t,cx", 4),
    (2, "h,s,cx", 5),
    (1, "h,t", 6),
]


def gates(names):
    return [Gate.from_name(n) for n in names.split(",")]


@pytest.mark.parametrize("nqubits,names,max_size", GATE_SETS)
@pytest.mark.parametrize("naive", [False, True])
def test_watched_search_equals_generate(nqubits, names, max_size, naive):
    ev = Evaluator(nqubits)
    plain = (RawECCs.generate_naive if naive else RawECCs.generate)(ev, gates(names), max_size)
    seen = []
    raw, counters, stopped = RawECCs.generate_levels(ev, gates(names), max_size,
                                                     lambda s: seen.append(dict(s)) or True, naive)
    assert stopped is None
    assert counters == plain[1]
    whole = plain[0].simplify()
    assert raw.simplify() == whole
    last = seen[-1]
    assert (last["explored"], last["evaluated"], last["offered"]) == tuple(counters)
    assert last["classes"] == len(whole)
    assert last["circuits"] == sum(len(e.circuits()) for e in whole.to_list())
    starts = [s["size"] for s in seen if s["level_explored"] == 0]
    assert starts == list(range(1, len(starts) + 1)) and starts[-1] <= max_size


@pytest.mark.parametrize("nqubits,names,max_size", GATE_SETS)
def test_declining_a_level_keeps_the_classes_up_to_the_size_before(nqubits, names, max_size):
    ev = Evaluator(nqubits)
    stop = max_size - 1
    raw, _, stopped = RawECCs.generate_levels(ev, gates(names), max_size, lambda s: s["size"] < stop)
    assert stopped == stop
    smaller = RawECCs.generate(ev, gates(names), stop - 1)[0]
    assert raw.simplify() == smaller.simplify()
    assert raw.simplify() != RawECCs.generate(ev, gates(names), stop)[0].simplify()


@pytest.mark.parametrize("nqubits,names,max_size", GATE_SETS)
def test_simplify_filtered_drops_exactly_the_small_classes(nqubits, names, max_size):
    raw = RawECCs.generate(Evaluator(nqubits), gates(names), max_size)[0]
    whole = raw.simplify()
    assert raw.simplify_filtered(1) == whole
    assert raw.simplify_filtered(2) == whole.filter_single()
    three = raw.simplify_filtered(3)
    assert [str(e) for e in three.to_list()] == [str(e) for e in whole.to_list() if len(e.circuits()) >= 3]
    assert three.nqubits == nqubits


def test_worked_example_one_qubit_h():
    # (), h, h h: h h equals the empty circuit, so one class of two circuits
    # and the class of h alone.
    seen = []
    raw, counters, stopped = RawECCs.generate_levels(Evaluator(1), gates("h"), 2, seen.append)
    # None is false: the watcher declined the first level.
    assert stopped == 1 and len(seen) == 1
    raw, counters, stopped = RawECCs.generate_levels(Evaluator(1), gates("h"), 2, lambda s: True)
    assert [str(e) for e in raw.simplify_filtered(2).to_list()] == ["ECC {\n\t,\n\th(0) h(0),\n}"]


def test_bad_watchers():
    ev, gs = Evaluator(2), gates("h,cx")
    with pytest.raises(TypeError, match="watch"):
        RawECCs.generate_levels(ev, gs, 3, 42)

    def boom(status):
        if status["size"] == 2:
            raise RuntimeError("watcher failed")
        return True

    with pytest.raises(RuntimeError, match="watcher failed"):
        RawECCs.generate_levels(ev, gs, 3, boom)
    # The process stays usable.
    assert RawECCs.generate_levels(ev, gs, 2, lambda s: True)[2] is None
    with pytest.raises(OverflowError):
        RawECCs.generate(ev, gs, 2)[0].simplify_filtered(-1)
    assert isinstance(trevalon.RawECCs.generate_levels.__doc__, str)


class InProcess:
    """A `fingerprint` that evaluates in this process, through the flat
    arrays a worker would send back; `answer` may spoil them."""

    def __init__(self, ev, gate_list, naive=False, answer=lambda arrays: arrays):
        self.args = (ev, gate_list)
        self.naive = naive
        self.answer = answer
        self.batches = []

    def send(self, circuits):
        self.batches.append(circuits)

    def receive(self):
        arrays = RawECCs.fingerprint_extensions(*self.args, self.batches[-1], naive=self.naive)
        return self.answer(arrays)


@pytest.mark.parametrize("nqubits,names,max_size", GATE_SETS)
@pytest.mark.parametrize("naive", [False, True])
def test_fingerprints_from_elsewhere_give_the_same_map(nqubits, names, max_size, naive):
    ev = Evaluator(nqubits, 3)
    outside = InProcess(ev, gates(names), naive)
    raw, counters, _ = RawECCs.generate_levels(ev, gates(names), max_size, lambda s: True, naive,
                                               fingerprint=outside)
    plain = (RawECCs.generate_naive if naive else RawECCs.generate)(ev, gates(names), max_size)
    assert counters == plain[1]
    assert raw.simplify() == plain[0].simplify()
    # Each batch holds circuits of one size, one row of instruction indices each.
    assert [b.shape[1] for b in outside.batches] == sorted(b.shape[1] for b in outside.batches)
    assert all(b.dtype == "uint16" for b in outside.batches)


def test_fingerprint_extensions_lays_out_one_entry_per_tried_circuit():
    ev = Evaluator(2, 5)
    hcx = gates("h,cx")  # instructions h(0), h(1), cx(0,1), cx(1,0)
    keys, npairs, perms = RawECCs.fingerprint_extensions(ev, hcx, np.array([[0, 2], [1, 1]], dtype=np.uint16))
    assert (keys.dtype, npairs.dtype, perms.dtype) == ("uint64", "uint32", "uint32")
    assert len(keys) == len(npairs) == 8 and len(perms) == 2 * int(npairs.sum())
    single, _, _ = RawECCs.fingerprint_extensions(ev, hcx, np.zeros((1, 0), dtype=np.uint16))
    assert single[0] == single[1]  # h(0) and h(1) are one circuit up to relabelling
    # Entry r * 4 + j is row r extended by instruction j: h(0) cx(0,1) cx(0,1) and
    # h(1) h(1) h(1) both equal a single h.
    assert keys[0 * 4 + 2] == keys[1 * 4 + 1] == single[0]


@pytest.mark.parametrize("circuits,error,message", [
    (np.array([[0.5]]), TypeError, "argument 'circuits': expected a 2-D array of uint16"),
    ([0, 1], TypeError, "argument 'circuits': expected a 2-D array of uint16"),
    ([[9]], ValueError, "instruction index 9 is out of range (4 instructions)"),
])
def test_fingerprint_extensions_refuses_bad_circuits(circuits, error, message):
    with pytest.raises(error, match=re.escape(message)):
        RawECCs.fingerprint_extensions(Evaluator(2, 5), gates("h,cx"), circuits)


@pytest.mark.parametrize("answer,error,message", [
    (lambda a: (a[0][:-1], a[1], a[2]), ValueError, "fingerprint: the arrays do not fit the 1 circuits sent"),
    (lambda a: (a[0], a[1], a[2][:-2]), ValueError, "fingerprint: the arrays do not fit"),
    (lambda a: (a[0], a[1], a[2] * 0 + 0xFFFFFFFF), ValueError, "fingerprint: a permutation is not valid"),
    (lambda a: (a[0].astype("float64"), a[1], a[2]), TypeError, "fingerprint keys: expected a 1-D array of uint64"),
    (lambda a: a[:2], TypeError, "fingerprint: expected a tuple (keys, npairs, perms) of arrays"),
])
def test_spoiled_fingerprints_are_refused(answer, error, message):
    ev = Evaluator(2, 5)
    with pytest.raises(error, match=re.escape(message)):
        RawECCs.generate_levels(ev, gates("h,cx"), 3, lambda s: True, fingerprint=InProcess(ev, gates("h,cx"),
                                                                                             answer=answer))


def test_a_fingerprint_needs_send_and_receive():
    with pytest.raises(TypeError, match="expected an object with send and receive methods"):
        RawECCs.generate_levels(Evaluator(2, 5), gates("h,cx"), 3, lambda s: True, fingerprint=lambda c: c)
