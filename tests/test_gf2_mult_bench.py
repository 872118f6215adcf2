"""The benchmark's GF(2^n) multipliers compute c + a*b mod p, checked on every
basis state against a direct polynomial product, and the polynomials are
irreducible."""
import importlib.util
import itertools
import pathlib
import re

import pytest

import trevalon

BENCH = pathlib.Path(__file__).resolve().parent.parent / "bench" / "gf2_mult.py"
_spec = importlib.util.spec_from_file_location("gf2_mult", BENCH)
gf2_mult = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gf2_mult)

GATE = re.compile(r"^(cx|ccx) ((?:q\[\d+\],?)+);$")


def run(text, bits):
    """The basis state `bits` (list of 0/1 per qubit) after the circuit's gates."""
    bits = list(bits)
    for line in text.splitlines()[3:]:
        name, args = GATE.match(line).groups()
        wires = [int(w) for w in re.findall(r"\d+", args)]
        if name == "cx":
            bits[wires[1]] ^= bits[wires[0]]
        else:
            bits[wires[2]] ^= bits[wires[0]] & bits[wires[1]]
    return bits


def poly_mulmod(a, b, p, n):
    """a * b mod p over GF(2), each an integer of coefficient bits."""
    product = 0
    for i in range(n):
        if a >> i & 1:
            product ^= b << i
    for k in range(2 * n - 2, n - 1, -1):
        if product >> k & 1:
            product ^= p << (k - n)
    return product


def to_bits(value, n):
    return [value >> k & 1 for k in range(n)]


@pytest.mark.parametrize("n", [2, 3, 4])
def test_multiplier_adds_the_product_on_every_basis_state(n):
    text = gf2_mult.qasm(n)
    p = gf2_mult.modulus(n)
    for a, b, c in itertools.product(range(1 << n), repeat=3):
        out = run(text, to_bits(a, n) + to_bits(b, n) + to_bits(c, n))
        assert out == to_bits(a, n) + to_bits(b, n) + to_bits(c ^ poly_mulmod(a, b, p, n), n), (a, b, c)


@pytest.mark.parametrize("n", sorted(d for d in gf2_mult.MIDDLE_TERMS if d <= 16))
def test_polynomial_is_irreducible(n):
    p = gf2_mult.modulus(n)

    def remainder(x, d):
        while x.bit_length() >= d.bit_length():
            x ^= d << (x.bit_length() - d.bit_length())
        return x

    assert all(remainder(p, d) != 0 for d in range(2, 1 << (n // 2 + 1)))


@pytest.mark.parametrize("n, gates", [(4, 16 * 15 + 8), (32, 1024 * 15 + 192)])
def test_reader_takes_the_circuit(n, gates):
    program = trevalon.Program.from_qasm(gf2_mult.qasm(n))
    assert (program.nqubits, len(program)) == (3 * n, gates)


def test_unknown_degree_is_refused():
    with pytest.raises(ValueError, match="no polynomial for n = 11"):
        gf2_mult.modulus(11)
