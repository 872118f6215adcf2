"""Circ.parse reads the circuit text form back, and names the position of what it cannot read."""

import random

import pytest

from trevalon import Circ, Gate

BUILTIN = ["i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs", "csdg", "swap",
           "t1/2", "tdg1/2", "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)"]


def random_circ(rng, gates, n, length):
    instrs = []
    for _ in range(length):
        gate = rng.choice([g for g in gates if g.nqargs <= n])
        instrs.append(gate(*rng.sample(range(n), gate.nqargs)))
    perm = list(range(n))
    rng.shuffle(perm)
    return Circ(instrs, perm)


def test_every_builtin_gate_reads_back():
    gates = [Gate.from_name(name) for name in BUILTIN]
    assert None not in gates
    rng = random.Random(5)
    seen = set()
    for _ in range(300):
        c = random_circ(rng, gates, rng.randint(1, 8), rng.randint(0, 12))
        seen.update(instr.gate for instr in c.instrs)
        assert Circ.parse(str(c)) == c
        bare = str(c)[len("Circuit { "):-len(" }")]
        assert Circ.parse(bare) == c
        assert Circ.parse(bare.replace(") ", ")")) == c
    assert len(seen) == len(BUILTIN)


@pytest.mark.parametrize("text, expected", [
    ("h(0) h(0)", "Circuit { h(0) h(0) (0) }"),
    ("cx(0,1)t(0)(1 0)", "Circuit { cx(0, 1) t(0) (1 0) }"),
    ("rz(pi/3)(1)", "Circuit { rz(pi/3)(1) (0 1) }"),
    ("h(2) (0, 1, 2)", "Circuit { h(2) (0 1 2) }"),
    ("Circuit {  }", "Circuit { (0) }"),
    ("", "Circuit { (0) }"),
])
def test_forms_people_type(text, expected):
    assert str(Circ.parse(text)) == expected


@pytest.mark.parametrize("text, message", [
    ("h(0) h(0", "unbalanced parenthesis at position 7 of 'h(0) h(0'"),
    ("h(0) (0) h(0)", "the permutation must come last at position 10"),
    ("frob(0)", "unknown gate 'frob' at position 1"),
    ("h(0) cx(0)", "gate cx takes 2 qubit(s), got 1 in cx(0) at position 6"),
    ("h(a)", "expected qubit indices, got (a) at position 2"),
    ("h(8)", "qubit indices must be less than 8 in h(8) at position 2"),
    ("cx(1, 1)", "Qubit arguments must be unique at position 1"),
    ("h", "expected qubit indices in parentheses after 'h' at position 2"),
    ("Circuit { h(0) (0) } x", "unexpected text after '}' at position 22"),
    ("Circuit { h(0) (0)", "missing '}'"),
    ("h(0) (0 0)", "Permutation values must be unique"),
    ("h(3) (0 1)", "Permutation length must be greater than the max qubit index"),
    ("h(0) (0 x)", "expected a permutation of qubit indices, got (0 x) at position 6"),
])
def test_malformed_text_names_the_position(text, message):
    with pytest.raises(ValueError, match=None) as info:
        Circ.parse(text)
    assert message in str(info.value)
