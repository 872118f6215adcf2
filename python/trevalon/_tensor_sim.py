"""The one NumPy kernel of the package's independent checkers: a gate applied
to a tensor of n qubit axes (qubit q is axis n-1-q, so bit q of a flat index)
followed by any trailing batch axes."""
from __future__ import annotations

from collections.abc import Sequence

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
