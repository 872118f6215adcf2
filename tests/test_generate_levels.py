"""`RawECCs.generate_levels` and `RawECCs.simplify_filtered`: the level-by-level
search that the command line watches, and the simplification that never
builds the classes it would drop. Both must give what the plain
`generate` and `simplify` give."""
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
