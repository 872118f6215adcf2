"""Seeded runs: every random draw (evaluator states, the class check, the
identity checks) can be fixed by a seed."""

import pytest

import trevalon
from trevalon import ECCs, Evaluator, Gate, IdentityProver, RawECCs

import record_bytes as rb

H, T, CX = (Gate.from_name(g) for g in ("h", "t", "cx"))


def test_equal_seeds_give_equal_evaluators():
    assert Evaluator(3, 7) == Evaluator(3, seed=7)
    assert Evaluator(3, 7) != Evaluator(3, 8)
    assert Evaluator(3, 7) != Evaluator(3)  # no seed: drawn from the operating system
    assert Evaluator(3) != Evaluator(3)
    circ = [H(0), CX(0, 1), T(1)]
    assert Evaluator(3, 2**64 - 1).evaluate(circ)[0] == Evaluator(3, 2**64 - 1).evaluate(circ)[0]


@pytest.mark.parametrize("seed, error", [(-1, OverflowError), (2**64, OverflowError), ("7", TypeError), (7.0, TypeError)])
def test_bad_seeds(seed, error):
    eccs = hh_class()
    identity = trevalon.IdentityCirc(trevalon.Circ([H(0), H(0)]))
    for call in (lambda: Evaluator(2, seed), lambda: eccs.check(seed), lambda: identity.check(seed),
                 lambda: IdentityProver.build_from_eccs(eccs, seed)):
        with pytest.raises(error):
            call()


def hh_class():
    """The one class of {h} on a qubit up to two gates: () and h h."""
    raw, _ = RawECCs.generate(Evaluator(1, 0), [H], 2)
    return raw.simplify().filter_single()


def test_seeded_searches_give_equal_collections(capsys):
    a = RawECCs.generate(Evaluator(3, 11), [H, T, CX], 4)[0].simplify()
    b = RawECCs.generate(Evaluator(3, 11), [H, T, CX], 4)[0].simplify()
    assert a == b
    capsys.readouterr()


@pytest.mark.parametrize("seed", [0, 1, 2**63, None])
def test_seeded_checks_still_find_wrong_classes(tmp_path, seed):
    # h and x in one class: wrong on every state but a measure-zero set.
    bad = tmp_path / "bad.bin"
    bad.write_bytes(rb.eccs([[rb.pair([rb.instr("h", 0)], [0]), rb.pair([rb.instr("x", 0)], [0])]], 1))
    eccs = ECCs.from_postcard(str(bad))
    assert len(eccs.check(seed)) == 1
    assert hh_class().check(seed=seed) == []
    identity = trevalon.IdentityCirc(trevalon.Circ([H(0), H(0)]))
    assert identity.check(seed) is True
