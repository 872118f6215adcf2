"""The NumPy kernels of the package's independent checkers: gates applied to a
tensor of n qubit axes (qubit q is axis n-1-q, so bit q of a flat index)
followed by any trailing batch axes.

`apply_gate` is the plain definition (one `tensordot`, a new array). `run_gates`
gives the same result for a whole gate list, linear in gates and faster: it
copies the tensor once and then updates it in place, block by block, with
diagonal and permutation-with-phases gates (x, cx, t, s, z, ccx, swap, ...)
costing one pass over the blocks they change and no matrix product, and h
(any multiple of [[1, 1], [1, -1]]) a sum and a difference, its factor
multiplied in once at the end. `equal_up_to_phase` is the comparison every check
ends in.
"""
from __future__ import annotations

from collections.abc import Iterable, Sequence

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[np.complex128]
# Entries of unitaries built from registry matrices agree far closer; a wrong rewrite is off by O(1).
TOLERANCE = 1e-7


def apply_gate(tensor: Array, matrix: npt.ArrayLike, qubits: Sequence[int], nqubits: int) -> Array:
    """`matrix` on `qubits` (the first qubit is the high bit of the matrix index)."""
    k = len(qubits)
    gate = np.asarray(matrix, dtype=np.complex128).reshape((2,) * (2 * k))
    axes = [nqubits - 1 - q for q in qubits]
    moved = np.tensordot(gate, tensor, axes=(list(range(k, 2 * k)), axes))
    return np.moveaxis(moved, list(range(k)), axes)


Blocks = tuple[tuple[int, ...], tuple[tuple[int | slice, ...], ...]]
# Few distinct (qubits, width) pairs occur in one run; cleared when it grows past this.
_BLOCKS_CACHE_SIZE = 4096
_blocks_cache: dict[tuple[tuple[int, ...], int, int], Blocks] = {}


def _blocks(qubits: tuple[int, ...], nqubits: int, trailing: int) -> Blocks:
    key = (qubits, nqubits, trailing)
    found = _blocks_cache.get(key)
    if found is None:
        if len(_blocks_cache) >= _BLOCKS_CACHE_SIZE:
            _blocks_cache.clear()
        found = _blocks_cache[key] = _make_blocks(qubits, nqubits, trailing)
    return found


def _make_blocks(qubits: tuple[int, ...], nqubits: int, trailing: int) -> Blocks:
    """(view shape, block indices) of a gate on `qubits`: the tensor viewed with each gate qubit as one
    axis of 2 between runs of the others merged into one axis (numpy then walks few, long axes); block b
    fixes the axis of qubits[j] to bit k-1-j of b."""
    k = len(qubits)
    axes = sorted(nqubits - 1 - q for q in qubits)
    shape: list[int] = []
    position = {}
    previous = -1
    for axis in axes:
        shape.append(1 << (axis - previous - 1))
        position[axis] = len(shape)
        shape.append(2)
        previous = axis
    shape.append((1 << (nqubits - 1 - previous)) * trailing)
    out = []
    for b in range(1 << k):
        index: list[int | slice] = [slice(None)] * len(shape)
        for j, q in enumerate(qubits):
            index[position[nqubits - 1 - q]] = (b >> (k - 1 - j)) & 1
        out.append(tuple(index))
    return tuple(shape), tuple(out)


class _Action:
    """A gate matrix as a plan of block updates, made once per gate. A matrix with one entry per row and
    column (diagonal and permutation gates with phases) moves blocks along its cycles, saving one block
    per cycle; any other sums saved copies of the blocks each row reads; past two qubits, such a
    matrix is applied as one product."""

    __slots__ = ("matrix", "dense", "butterfly", "scaled", "cycles", "saved", "mixed")

    def __init__(self, matrix: npt.ArrayLike) -> None:
        self.matrix = np.asarray(matrix, dtype=np.complex128)
        dim = self.matrix.shape[0]
        terms = [[(c, complex(self.matrix[r, c])) for c in range(dim) if self.matrix[r, c] != 0] for r in range(dim)]
        sources = [t[0][0] for t in terms if len(t) == 1]
        monomial = len(sources) == dim and len(set(sources)) == dim
        self.dense = not monomial and dim > 4
        # h and its multiples: (a, b) -> factor * (a + b, a - b), the factor left to the caller.
        m = self.matrix
        self.butterfly = complex(m[0, 0]) if dim == 2 and m[0, 0] != 0 and m[0, 0] == m[0, 1] == m[1, 0] == -m[1, 1] else None
        self.scaled: list[tuple[int, complex]] = []
        self.cycles: list[list[tuple[int, int, complex]]] = []  # (row, the block it reads, coefficient)
        self.saved: list[int] = []
        self.mixed: list[tuple[int, list[tuple[int, complex]]]] = []
        if monomial:
            seen: set[int] = set()
            for r in range(dim):
                c, coefficient = terms[r][0]
                if c == r:
                    if coefficient != 1:
                        self.scaled.append((r, coefficient))
                elif r not in seen:
                    cycle = []
                    while r not in seen:
                        seen.add(r)
                        cycle.append((r, terms[r][0][0], terms[r][0][1]))
                        r = terms[r][0][0]
                    self.cycles.append(cycle)
        elif not self.dense and self.butterfly is None:
            self.saved = sorted({c for t in terms for c, _ in t})
            slot = {c: i for i, c in enumerate(self.saved)}
            self.mixed = [(r, [(slot[c], v) for c, v in t]) for r, t in enumerate(terms)]

    def apply(self, tensor: Array, qubits: Sequence[int], nqubits: int, trailing: int) -> complex:
        """Applies the gate to `tensor` in place but for a factor, which it returns."""
        if self.dense:
            tensor[...] = apply_gate(tensor, self.matrix, qubits, nqubits)
            return 1
        shape, blocks = _blocks(tuple(qubits), nqubits, trailing)
        view = tensor.view()
        view.shape = shape  # raises rather than copy: the writes below must reach the caller's array
        if self.butterfly is not None:
            low, high = view[blocks[0]], view[blocks[1]]
            before = low.copy()
            low += high
            np.subtract(before, high, out=high)
            return self.butterfly
        for r, coefficient in self.scaled:
            view[blocks[r]] *= coefficient
        for cycle in self.cycles:
            first = view[blocks[cycle[0][0]]].copy()
            for r, c, coefficient in cycle:
                source = first if c == cycle[0][0] else view[blocks[c]]
                if coefficient == 1:
                    view[blocks[r]] = source
                else:
                    np.multiply(source, coefficient, out=view[blocks[r]])
        saved = [view[blocks[c]].copy() for c in self.saved]
        for r, row in self.mixed:
            target = view[blocks[r]]
            if not row:
                target[...] = 0
                continue
            i, coefficient = row[0]
            np.multiply(saved[i], coefficient, out=target)
            for i, coefficient in row[1:]:
                target += coefficient * saved[i]
        return 1


def equal_up_to_phase(a: Array, b: Array, tolerance: float = TOLERANCE) -> bool:
    """equal_up_to_phase(a, b, tolerance=TOLERANCE) -> bool

    Whether `a` equals `b` times a phase of modulus one, entry by entry within `tolerance`; arrays of
    the same shape. Pure."""
    flat_a, flat_b = a.reshape(-1), b.reshape(-1)
    i = int(np.argmax(np.abs(flat_b)))
    if abs(flat_b[i]) < tolerance:
        return bool(np.allclose(flat_a, 0, atol=tolerance))
    phase = flat_a[i] / flat_b[i]
    return abs(abs(phase) - 1) < tolerance and bool(np.allclose(flat_a, phase * flat_b, atol=tolerance))


def run_gates(tensor: Array, gates: Iterable[tuple[object, Sequence[int]]], nqubits: int) -> Array:
    """run_gates(tensor, gates, nqubits) -> Array

    `tensor` after each (gate, qubits) of `gates` in turn, as repeated `apply_gate` with
    `gate.matrix`; `tensor` itself is left unchanged. Gates are compared by equality to
    reuse the analysis of their matrix, so they must be hashable. Safe from any thread:
    the only shared state is a cache of index tuples.
    """
    out = np.array(tensor, dtype=np.complex128, copy=True)
    trailing = out.size >> nqubits
    actions: dict[object, _Action] = {}
    factor: complex = 1
    for gate, qubits in gates:
        action = actions.get(gate)
        if action is None:
            action = actions[gate] = _Action(gate.matrix)  # type: ignore[attr-defined]
        factor *= action.apply(out, qubits, nqubits, trailing)
        if not 1e-100 < abs(factor) < 1e100:  # never let the deferred factor over- or underflow
            out *= factor
            factor = 1
    if factor != 1:
        out *= factor
    return out
