"""OpenQASM 2.0 multipliers over GF(2^n), the family of the gf2^n_mult benchmarks.

Qubits a = q[0..n-1], b = q[n..2n-1], c = q[2n..3n-1]; the circuit maps
(a, b, c) to (a, b, c + a*b), the product taken modulo a fixed irreducible
polynomial p of degree n (coefficient k of a field element on wire k).

The product's coefficients d_k = sum over i + j = k of a_i b_j run to degree
2n - 2. One Toffoli per product a_i b_j (n^2 in all) and a few CNOTs place
them: c is first multiplied by x^-n in place, the high products (k >= n) are
added as the coefficients of x^(k-n), c is multiplied by x^n, which reduces
them to x^k mod p and restores the old c, and the low products are added
where they stand. Multiplying by x is a rotation of the wires' roles (no
gate) and one CNOT per middle term of p; n rotations leave every wire where
it started, so the Toffolis of a degree all target one wire, one after
another, as in the published circuits.

    python3 bench/gf2_mult.py 32 > gf2_32_mult.qasm
"""
import argparse
import sys

# The exponents of x^n + ... + 1 strictly between 0 and n: low-weight
# irreducible polynomials (trinomials where one exists, else pentanomials).
MIDDLE_TERMS = {
    2: (1,),
    3: (1,),
    4: (1,),
    5: (2,),
    6: (1,),
    7: (1,),
    8: (4, 3, 1),
    9: (4,),
    10: (3,),
    16: (5, 3, 1),
    32: (7, 3, 2),
    64: (4, 3, 1),
}


def modulus(n):
    """The polynomial p of degree n as an integer (bit k = coefficient of x^k)."""
    if n not in MIDDLE_TERMS:
        raise ValueError(f"no polynomial for n = {n}; choose one of {sorted(MIDDLE_TERMS)}")
    return (1 << n) | 1 | sum(1 << e for e in MIDDLE_TERMS[n])


def gates(n):
    """The multiplier's gates as (name, qubits) pairs."""
    modulus(n)  # refuses a degree without a polynomial
    middle = MIDDLE_TERMS[n]
    a, b = list(range(n)), list(range(n, 2 * n))
    role = list(range(2 * n, 3 * n))  # role[k]: the wire holding coefficient k of c
    out = []

    def times_x():
        # The top coefficient becomes x^n = 1 + sum of x^e over the middle terms.
        role[:] = role[-1:] + role[:-1]
        out.extend(("cx", (role[0], role[e])) for e in middle)

    def times_x_inverse():
        out.extend(("cx", (role[0], role[e])) for e in middle)
        role[:] = role[1:] + role[:1]

    for _ in range(n):
        times_x_inverse()
    for k in range(2 * n - 2, -1, -1):
        if k == n - 1:
            for _ in range(n):
                times_x()
        target = role[k - n] if k >= n else role[k]
        out.extend(("ccx", (a[i], b[k - i], target)) for i in range(max(0, k - n + 1), min(k, n - 1) + 1))
    return out


def qasm(n):
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{3 * n}];"]
    lines += [f"{name} " + ",".join(f"q[{w}]" for w in wires) + ";" for name, wires in gates(n)]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("n", type=int, help=f"the field's degree, one of {sorted(MIDDLE_TERMS)}")
    args = parser.parse_args()
    try:
        modulus(args.n)
    except ValueError as e:
        print(f"gf2_mult: {e}", file=sys.stderr)
        return 2
    sys.stdout.write(qasm(args.n))
    return 0


if __name__ == "__main__":
    sys.exit(main())
