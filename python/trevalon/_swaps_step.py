"""The swaps step of a rewrite certificate: the swaps that end a relabelled result so that it
keeps the input's qubit order, checked by small dense products, and their edit of the replayed
circuit.

A swap holds when its two wires are distinct qubits of the circuit and its replacement, on those
wires alone, equals their exchange up to global phase (a `swap` gate, or three cx). The step
appends every replacement, in order, at the end of the circuit; exchanging the contents of two
wires exchanges the input qubits they carry, and after the last swap wire k must carry input
qubit k. Nothing may follow the step. Work: one product of at most `PIECE_MAX_INSTRUCTIONS`
gates on two wires per distinct replacement.
"""
from __future__ import annotations

from typing import Any

import numpy as np

from ._json_document import show
from ._local_steps import StepContext, entries, is_int
from ._rewrite_replay import Instr
from ._tensor_sim import equal_up_to_phase, run_gates

__all__ = ["swaps_step"]

_IDENTITY = np.eye(4, dtype=np.complex128).reshape((2, 2, 4))
_EXCHANGED = np.transpose(_IDENTITY, (1, 0, 2))


def _exchanges(replacement: list[Instr], wires: tuple[int, int], cache: dict[tuple[Any, ...], bool]) -> bool:
    index = {wires[0]: 0, wires[1]: 1}
    local = tuple((gate, tuple(index[q] for q in qubits)) for gate, qubits in replacement)
    if local not in cache:
        cache[local] = equal_up_to_phase(run_gates(_IDENTITY.copy(), local, 2), _EXCHANGED)
    return cache[local]


def swaps_step(
    step: dict[str, Any], context: StepContext, relabelling: list[int], cache: dict[tuple[Any, ...], bool]
) -> list[int]:
    """Checks a "swaps" step against the circuit and the relabelling so far (wire k carries input
    qubit relabelling[k]) and appends its gates; returns the relabelling after it, the identity.
    Raises `context.fail(...)` naming the swap and fact that fails."""
    fail, nqubits = context.fail, len(relabelling)
    after = list(relabelling)
    appended: list[Instr] = []
    for k, item in enumerate(entries(step, "swaps", fail)):
        wires = item.get("wires")
        if not (
            isinstance(wires, list)
            and len(wires) == 2
            and all(is_int(q) and 0 <= q < nqubits for q in wires)
            and wires[0] != wires[1]
        ):
            raise fail(f"swap {k}: wires must be two distinct qubits of the {nqubits}, not {show(wires)}")
        a, b = wires
        replacement = context.read(item.get("replacement"), f"swap {k}: replacement")
        if not all(set(qubits) <= {a, b} for _, qubits in replacement):
            raise fail(f"swap {k}: replacement: it reaches qubits outside {show(wires)}")
        if not _exchanges(replacement, (a, b), cache):
            raise fail(f"swap {k}: the replacement does not exchange qubits {a} and {b}")
        after[a], after[b] = after[b], after[a]
        appended.extend(replacement)
    if after != list(range(nqubits)):
        raise fail(f"the swaps leave the relabelling {show(after)}, not the identity")
    size = len(context.circuit)
    context.circuit.splice(size, size - 1, appended, {})
    return after
