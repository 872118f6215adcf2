"""The NumPy kernels of the package's independent checkers: gates applied to a
tensor of n qubit axes (qubit q is axis n-1-q, so bit q of a flat index)
followed by any trailing batch axes.

`apply_gate` is the plain definition (one `tensordot`, a new array). `run_gates`
gives the same result for a whole gate list, linear in gates and faster: it
copies the tensor once and then updates it in place, block by block, with
diagonal and permutation-with-phases gates (x, cx, t, s, z, ccx, swap, ...)
costing one pass over the blocks they change and no matrix product.
"""
from __future__ import annotations

from collections.abc import Iterable, Sequence

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[np.complex128]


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
    """How a gate matrix moves blocks: for each row block r, the (column block, coefficient) pairs it sums."""

    __slots__ = ("terms", "dense", "matrix")

    def __init__(self, matrix: npt.ArrayLike) -> None:
        self.matrix = np.asarray(matrix, dtype=np.complex128)
        dim = self.matrix.shape[0]
        self.terms = [[(c, complex(self.matrix[r, c])) for c in range(dim) if self.matrix[r, c] != 0] for r in range(dim)]
        # Beyond two qubits a dense matrix is cheaper as one product than as 2^k x 2^k block sums.
        self.dense = dim > 4 and any(len(t) > 1 for t in self.terms)

    def apply(self, tensor: Array, qubits: Sequence[int], nqubits: int) -> None:
        if self.dense:
            tensor[...] = apply_gate(tensor, self.matrix, qubits, nqubits)
            return
        shape, blocks = _blocks(tuple(qubits), nqubits, tensor.size >> nqubits)
        tensor = tensor.view()
        tensor.shape = shape  # raises rather than copy: the writes below must reach the caller's array
        # Blocks read by a row other than their own are saved before any is written.
        saved = {c: tensor[blocks[c]].copy() for r, t in enumerate(self.terms) for c, _ in t if c != r or len(t) > 1}
        for r, t in enumerate(self.terms):
            target = tensor[blocks[r]]
            if not t:
                target[...] = 0
            elif len(t) == 1 and t[0][0] == r:
                if t[0][1] != 1:
                    target *= t[0][1]
            else:
                c, coefficient = t[0]
                np.multiply(saved[c], coefficient, out=target)
                for c, coefficient in t[1:]:
                    target += coefficient * saved[c]


def run_gates(tensor: Array, gates: Iterable[tuple[object, Sequence[int]]], nqubits: int) -> Array:
    """run_gates(tensor, gates, nqubits) -> Array

    `tensor` after each (gate, qubits) of `gates` in turn, as repeated `apply_gate` with
    `gate.matrix`; `tensor` itself is left unchanged. Gates are compared by equality to
    reuse the analysis of their matrix, so they must be hashable. Safe from any thread:
    the only shared state is a cache of index tuples.
    """
    out = np.array(tensor, dtype=np.complex128, copy=True)
    actions: dict[object, _Action] = {}
    for gate, qubits in gates:
        action = actions.get(gate)
        if action is None:
            action = actions[gate] = _Action(gate.matrix)  # type: ignore[attr-defined]
        action.apply(out, qubits, nqubits)
    return out
