"""Lookups in saved classes: `ECCs.index` and `ECCIndex`.

The relation a lookup reports is checked with the NumPy reference model; the
class it names is checked against a live search's map of the same gates."""
import numpy as np
import pytest

import trevalon
from trevalon import NativeAbort
from reference_model import GATES, equal_up_to_phase, perm_op, random_circ, unitary


def classes_of(nqubits, names, size):
    evaluator = trevalon.Evaluator(nqubits)
    raw, _ = trevalon.RawECCs.generate(evaluator, [trevalon.Gate.from_name(g) for g in names], size)
    return evaluator, raw, raw.simplify()


def assert_relation(query, match, index):
    """query = P(back) . C . P(front) up to phase for every circuit C of the class."""
    class_index, front, back = match
    n = index.nqubits
    want = unitary(query, n)
    for instrs in index.ecc(class_index).circuits():
        got = perm_op(back, n) @ unitary(trevalon.Circ(instrs, list(range(n))), n) @ perm_op(front, n)
        assert equal_up_to_phase(want, got)


@pytest.mark.parametrize("nqubits, names, size", [(2, ["h", "s", "cx"], 4), (3, ["h", "t", "cx"], 3)])
def test_every_circuit_of_a_saved_collection_finds_its_own_class(nqubits, names, size, tmp_path):
    _, _, eccs = classes_of(nqubits, names, size)
    path = tmp_path / "classes.postcard"
    eccs.dump_postcard(str(path))
    loaded = trevalon.ECCs.from_postcard(str(path))
    index = loaded.index()
    assert len(index) == len(loaded)
    for i, ecc in enumerate(loaded.to_list()):
        for instrs in ecc.circuits():
            match = index.classify(trevalon.Circ(instrs, list(range(nqubits))))
            assert match is not None and match[0] == i
    # The relation itself, on a sample of classes (the reference model is slow).
    for i, ecc in list(enumerate(loaded.to_list()))[:: max(1, len(loaded) // 40)]:
        for instrs in ecc.circuits():
            query = trevalon.Circ(instrs, list(range(nqubits)))
            assert_relation(query, index.classify(query), index)


def test_random_circuits_find_the_class_a_live_search_gives(rng):
    evaluator, raw, eccs = classes_of(3, ["h", "t", "cx"], 3)
    index = eccs.index()

    def live_key(instrs):
        return evaluator.evaluate(instrs)[0].hash_value()

    found = missing = 0
    for _ in range(300):
        query = random_circ(rng, 3, int(rng.integers(2, 6)), swaps=False)
        query = trevalon.Circ(query.instrs, [int(v) for v in rng.permutation(3)])
        match = index.classify(query)
        live = raw.find_equivalents(evaluator, query.instrs)
        assert (match is None) == (live is None)
        if match is None:
            missing += 1
            continue
        found += 1
        representative = index.ecc(match[0]).circuits()[0]
        assert live_key(representative) == live_key(query.instrs)
        assert_relation(query, match, index)
    assert found > 20 and missing > 20


def test_member_in_frame_equals_the_query(rng):
    _, _, eccs = classes_of(3, ["h", "t", "cx"], 3)
    index = eccs.index()
    checked = 0
    while checked < 10:
        query = random_circ(rng, 3, 3, swaps=False)
        match = index.classify(query)
        if match is None or len(index.ecc(match[0]).circuits()) < 2:
            continue
        for member in range(len(index.ecc(match[0]).circuits())):
            placed = index.member_in_frame(*match, member)
            assert equal_up_to_phase(unitary(placed, 3), unitary(query, 3))
        checked += 1


def test_smaller_circuits_classify_and_wider_ones_are_refused():
    _, _, eccs = classes_of(3, ["h", "t", "cx"], 2)
    index = eccs.index()
    one_qubit = trevalon.Circ([GATES["h"](0), GATES["t"](0)])
    assert one_qubit.nqubits() == 1
    match = index.classify(one_qubit)
    assert match is not None
    assert_relation(one_qubit, match, index)
    with pytest.raises(ValueError, match="the circuit has 4 qubits; the collection 3"):
        index.classify(trevalon.Circ([GATES["cx"](0, 3)]))


def test_seeded_indexes_agree_and_any_evaluator_can_be_given(rng):
    _, _, eccs = classes_of(2, ["h", "t", "cx"], 3)
    queries = [random_circ(rng, 2, 3) for _ in range(50)]
    a, b = eccs.index(seed=11), eccs.index(seed=11)
    assert [a.classify(q) for q in queries] == [b.classify(q) for q in queries]
    given = trevalon.ECCIndex(eccs, trevalon.Evaluator(2))
    assert [m and m[0] for m in map(given.classify, queries)] == [m and m[0] for m in map(a.classify, queries)]
    with pytest.raises(NativeAbort, match="the evaluator has 3 qubits, the collection 2"):
        trevalon.ECCIndex(eccs, trevalon.Evaluator(3))
