"""An independent NumPy model of the circuits, states and hashes that the
tests check the native code against, written from their definitions rather
than from the code under test; at the end, a few shorthands that several
test files share.

Conventions: qubit q is bit q of a basis-state (amplitude) index; in a gate
matrix the first qubit argument is the most significant bit of the row and
column index; a permutation p, whether a circuit's trailing permutation or
a relabelling, moves the qubit at position q to position p[q].
"""

import itertools
import os
import subprocess
import sys

import numpy as np

import trevalon
from record_bytes import perm_raw

# ---- gates and operators -----------------------------------------------------

_S2 = 1 / np.sqrt(2)
_W = np.exp(1j * np.pi / 4)

# Reference matrices, written out here rather than read from the registry.
MATRICES = {
    "h": np.array([[_S2, _S2], [_S2, -_S2]]),
    "x": np.array([[0, 1], [1, 0]]),
    "z": np.array([[1, 0], [0, -1]]),
    "s": np.diag([1, 1j]),
    "sdg": np.diag([1, -1j]),
    "t": np.diag([1, _W]),
    "tdg": np.diag([1, np.conj(_W)]),
    "cx": np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]]),
    "swap": np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]]),
}
ONE_QUBIT = ["h", "x", "z", "s", "sdg", "t", "tdg"]
GATES = {name: trevalon.Gate.from_name(name) for name in MATRICES}


def matrix_of(gate):
    """The matrix written out above for the built-in gates listed there; for
    any other gate (user gates, the other built-ins) the registry's matrix.
    Compared by gate, not name: a user gate may reuse a built-in's name."""
    name = gate.name
    return MATRICES[name] if GATES.get(name) == gate else gate.matrix


def gate_on(matrix, qubits, n):
    """The 2^n operator of `matrix` acting on `qubits` (first = high bit)."""
    matrix = np.asarray(matrix)
    k = len(qubits)
    dim = 1 << n
    out = np.zeros((dim, dim), dtype=complex)
    for x in range(dim):
        g_in = sum(((x >> q) & 1) << (k - 1 - j) for j, q in enumerate(qubits))
        base = x
        for q in qubits:
            base &= ~(1 << q)
        for g_out in range(1 << k):
            y = base
            for j, q in enumerate(qubits):
                if (g_out >> (k - 1 - j)) & 1:
                    y |= 1 << q
            out[y, x] += matrix[g_out, g_in]
    return out


def apply_gate(state, matrix, qubits, n):
    """`state` after `matrix` on `qubits` (first = high bit), as `gate_on(matrix,
    qubits, n) @ state` but without building the 2^n operator, so that wide
    circuits can be simulated."""
    k = len(qubits)
    psi = np.asarray(state, dtype=complex).reshape([2] * n)  # axis n-1-q is qubit q
    axes = [n - 1 - q for q in qubits]
    m = np.asarray(matrix, dtype=complex).reshape([2] * (2 * k))
    out = np.tensordot(m, psi, axes=(list(range(k, 2 * k)), axes))
    return np.moveaxis(out, list(range(k)), axes).reshape(-1)


def perm_op(perm, n):
    """The 2^n operator moving the qubit at position q to perm[q] (fixed
    points past len(perm)): bit q of the input index becomes bit perm[q]."""
    perm = list(perm) + list(range(len(perm), n))
    dim = 1 << n
    out = np.zeros((dim, dim))
    for x in range(dim):
        y = 0
        for q in range(n):
            if (x >> q) & 1:
                y |= 1 << perm[q]
        out[y, x] = 1
    return out


def circuit_unitary(instrs, n):
    """The 2^n operator of a list of trevalon.Instr, first instruction applied first."""
    u = np.eye(1 << n, dtype=complex)
    for instr in instrs:
        u = gate_on(matrix_of(instr.gate), list(instr.qargs), n) @ u
    return u


def program_unitary(program):
    """The operator of a trevalon.Program, first instruction applied first."""
    n = program.nqubits
    u = np.eye(1 << n, dtype=complex)
    for gate, qubits in program.instrs():
        u = gate_on(matrix_of(gate), qubits, n) @ u
    return u


def unitary(circ, n=None):
    """The full operator of a Circ, its trailing permutation included, on
    n >= circ.nqubits() qubits."""
    if n is None:
        n = circ.nqubits()
    return perm_op(circ.perm, n) @ circuit_unitary(circ.instrs, n)


def equal_up_to_phase(a, b):
    idx = np.unravel_index(np.argmax(np.abs(b)), b.shape)
    phase = a[idx] / b[idx]
    return abs(abs(phase) - 1) < 1e-9 and np.allclose(a, phase * b, atol=1e-9)


def is_identity(identity):
    """Whether the circuit inside a trevalon.IdentityCirc is the identity up to phase."""
    circ = identity.inner
    n = max(circ.nqubits(), 1)
    return equal_up_to_phase(unitary(circ, n), np.eye(1 << n))


def random_unitary(dim, rng):
    """A Haar-ish random unitary from the QR decomposition of a Gaussian matrix."""
    z = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


# ---- state vectors -------------------------------------------------------------


def amplitudes(state):
    """The amplitudes of a trevalon.StateVec as a NumPy vector."""
    return np.array([state[i] for i in range(state.len())], dtype=complex)


def to_state(vec):
    """A trevalon.StateVec holding the NumPy vector `vec`."""
    vec = np.asarray(vec, dtype=complex)
    return trevalon.StateVec(list(vec.real), list(vec.imag))


def phase_normalized(vec):
    """`vec` with its global phase removed the way normalize_arg does for a
    nonzero first amplitude: amplitude 0 real and positive."""
    vec = np.asarray(vec, dtype=complex)
    ref = vec[0] if abs(vec[0]) >= 2.0**-24 else vec[-1]
    return vec * (np.conj(ref) / abs(ref))


# ---- hashes --------------------------------------------------------------------


def siphash13(data: bytes) -> int:
    """SipHash-1-3 with both key words zero, written from the algorithm."""
    mask = (1 << 64) - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]

    def rnd():
        v[0] = (v[0] + v[1]) & mask
        v[1] = rotl(v[1], 13) ^ v[0]
        v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask
        v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask
        v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask
        v[1] = rotl(v[1], 17) ^ v[2]
        v[2] = rotl(v[2], 32)

    tail = len(data) % 8
    for i in range(0, len(data) - tail, 8):
        m = int.from_bytes(data[i : i + 8], "little")
        v[3] ^= m
        rnd()
        v[0] ^= m
    last = ((len(data) & 0xFF) << 56) | int.from_bytes(data[len(data) - tail :], "little")
    v[3] ^= last
    rnd()
    v[0] ^= last
    v[2] ^= 0xFF
    for _ in range(3):
        rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


# Fixed handles of the built-in gates.
GATE_IDS = {"h": 1, "x": 2, "z": 3, "s": 5, "sdg": 6, "t": 7, "tdg": 8, "cx": 9, "swap": 14}


def circ_hash_bytes(circ):
    """The byte stream behind circuit and identity hashes."""
    out = len(circ.instrs).to_bytes(4, "little")
    for instr in circ.instrs:
        slots = list(instr.qargs) + [255] * (2 - len(instr.qargs))
        out += GATE_IDS[instr.gate.name].to_bytes(2, "little") + (2).to_bytes(4, "little") + bytes(slots)
    return out + perm_raw(circ.perm).to_bytes(4, "little")


def fresh_process(code):
    """Runs code in a new interpreter and returns what it prints. Under
    PYTHONHASHSEED=0 CPython hashes bytes with SipHash-1-3 and zero keys (a
    second reference for our digests), and gate handles start from the
    built-ins."""
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=600)
    assert out.returncode == 0, out.stderr
    return out.stdout


# ---- random circuits and shorthands shared by the test files -------------------


def random_circ(rng, n, length, swaps=True):
    """A random Circ over the reference gates with a random permutation."""
    instrs = []
    for _ in range(length):
        if n >= 2 and rng.random() < 0.4:
            a, b = (int(v) for v in rng.choice(n, size=2, replace=False))
            name = "swap" if swaps and rng.random() < 0.3 else "cx"
            instrs.append(GATES[name](a, b))
        else:
            instrs.append(GATES[ONE_QUBIT[rng.integers(len(ONE_QUBIT))]](int(rng.integers(n))))
    perm = [int(v) for v in rng.permutation(n)]
    return trevalon.Circ(instrs, perm)


def random_identity(rng, n, half):
    """C then C^-1, the latter spelt with explicit SWAPs, and on two or more
    qubits two three-CNOT swaps each undone by a transposition in the
    trailing permutation, all rotated by a random amount: an identity whose
    permutation stays non-trivial (often a 3-cycle, not an involution) once
    the SWAPs are absorbed."""
    c = random_circ(rng, n, half)
    ident = c + trevalon.Circ(c.inverse().instrs_with_swaps(), list(range(n)))
    for _ in range(2 if n >= 2 else 0):
        a, b = (int(v) for v in rng.choice(n, size=2, replace=False))
        transposition = list(range(n))
        transposition[a], transposition[b] = b, a
        ident = ident + trevalon.Circ([GATES["cx"](a, b), GATES["cx"](b, a), GATES["cx"](a, b)], transposition)
    return ident.rotate(int(rng.integers(-len(ident), len(ident) + 1)))


def all_perms(n):
    return [list(p) for p in itertools.permutations(range(n))]


def canonical(instrs):
    """The canonical IdentityCirc of an identity given as instructions."""
    return trevalon.Circ(instrs).rotate_representative()


def generated(n, names, size):
    """The simplified classes of a search over the named gates on n qubits."""
    gates = [trevalon.Gate.from_name(g) for g in names]
    return trevalon.RawECCs.generate(trevalon.Evaluator(n), gates, size)[0].simplify()


def package_env():
    """The environment for a child interpreter that imports the package under
    test (from wherever this one imported it)."""
    env = dict(os.environ)
    root = os.path.dirname(trevalon.__path__[0])
    env["PYTHONPATH"] = os.pathsep.join(p for p in (root, env.get("PYTHONPATH")) if p)
    return env
