"""Blocks steps of a rewrite certificate: convex sets of instructions on at most two qubits
rewritten whole, checked by a dense product, and their edit of the replayed circuit.

A block holds when its instructions touch at most two qubits, no instruction outside it touches
those qubits between its first and last position, and its replacement, on those qubits, equals
the product of its instructions up to global phase; the step then puts the replacement at the
block's first position and deletes its other instructions. All blocks of a step refer to the
circuit before it and are disjoint.
"""
from __future__ import annotations

from typing import Any

import numpy as np

from ._local_steps import StepContext, claim, entries, increasing_positions
from ._rewrite_replay import Instr
from ._tensor_sim import equal_up_to_phase, run_gates

__all__ = ["blocks_step"]

MAX_BLOCK_QUBITS = 2


def _unitary(instrs: list[Instr], wires: list[int]) -> np.ndarray:
    """The product of `instrs` (on qubits among `wires`) as a tensor on len(wires) qubits."""
    index = {w: j for j, w in enumerate(wires)}
    k = len(wires)
    identity = np.eye(1 << k, dtype=np.complex128).reshape((2,) * k + (1 << k,))
    return run_gates(identity, [(gate, tuple(index[q] for q in qubits)) for gate, qubits in instrs], k)


def blocks_step(step: dict[str, Any], context: StepContext) -> None:
    """Checks a "blocks" step against the circuit and applies it; raises `context.fail(...)`
    naming the block, position and fact that fails."""
    circuit, fail = context.circuit, context.fail
    size = len(circuit)
    owner: dict[int, int] = {}
    blocks: list[tuple[list[int], list[Instr]]] = []
    for k, item in enumerate(entries(step, "blocks", fail)):
        positions = item.get("positions")
        if not increasing_positions(positions, size, 1):
            raise fail(f"block {k}: positions must be increasing positions of the {size} instructions")
        claim(owner, positions, k, "block", fail)
        blocks.append((positions, context.read(item.get("replacement"), f"block {k}: replacement")))
    if not blocks:
        return
    low, high = min(b[0][0] for b in blocks), max(b[0][-1] for b in blocks)
    span = circuit.span(low, high)
    for k, (positions, replacement) in enumerate(blocks):
        inside = [span[p - low] for p in positions]
        wires = sorted({q for _, qubits in inside for q in qubits})
        if len(wires) > MAX_BLOCK_QUBITS:
            raise fail(f"block {k}: its instructions touch qubits {wires}, more than {MAX_BLOCK_QUBITS}")
        members = set(positions)
        for i in range(positions[0], positions[-1] + 1):
            if i not in members and set(span[i - low][1]) & set(wires):
                raise fail(f"block {k}: the instruction at {i} touches its qubits inside the block")
        if not all(set(qubits) <= set(wires) for _, qubits in replacement):
            raise fail(f"block {k}: replacement: it reaches qubits outside {wires}")
        if not equal_up_to_phase(_unitary(inside, wires), _unitary(replacement, wires)):
            raise fail(f"block {k}: the replacement differs from the product of the block")
    edited: list[Instr] = []
    for i, instr in enumerate(span, start=low):
        at = owner.get(i)
        if at is None:
            edited.append(instr)
        elif blocks[at][0][0] == i:
            edited.extend(blocks[at][1])
    circuit.splice(low, high, edited, {})
