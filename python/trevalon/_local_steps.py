"""Cancel and runs steps of a rewrite certificate: what each must satisfy, checked by small dense
products, and their edit of the replayed circuit.

A "cancel" pair (first p, second q) holds when p and q act on the same qubits in the same
order, p commutes up to global phase with every instruction strictly between them that shares
a qubit with it, and the replacement equals q applied after p; the step then deletes p and puts
the replacement at q. A "runs" entry holds when its one-qubit instructions are all on one wire,
no other instruction touches that wire between its first and last position, and the replacement
equals their product; the step puts the replacement at the first position and deletes the rest.
All entries of a step refer to the circuit before it and are disjoint.

Work: one walk over the span the step covers, keeping per wire the pairs (or the run) open on
it; each commutation verdict is computed once per distinct pair of instructions up to wire
names (`GateFacts`), each replacement product once per distinct pair of gates.
"""
from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Any, NamedTuple, TypeGuard

import numpy as np

from ._phase_gates import GateFacts, one_qubit_product
from ._rewrite_replay import Instr, ReplayCircuit
from ._tensor_sim import equal_up_to_phase, run_gates

__all__ = ["StepContext", "cancel_step", "increasing_positions", "is_int", "runs_step"]


class StepContext(NamedTuple):
    """What a step of a new kind is checked and applied with: the circuit it edits, the gate facts
    of this check, `read(value, field)` for a list of instructions (raises the checker's error
    naming the step and field), and `fail(what)`, the error naming the step."""

    circuit: ReplayCircuit
    facts: GateFacts
    read: Callable[[Any, str], list[Instr]]
    fail: Callable[[str], Exception]


def is_int(value: object) -> TypeGuard[int]:
    """Whether `value` is an int of JSON (bools are not)."""
    return isinstance(value, int) and not isinstance(value, bool)


def increasing_positions(value: object, size: int, least: int) -> TypeGuard[list[int]]:
    """Whether `value` is a list of at least `least` increasing positions below `size`."""
    return (
        isinstance(value, list)
        and len(value) >= least
        and all(is_int(p) and 0 <= p < size for p in value)
        and all(a < b for a, b in zip(value, value[1:]))
    )


def entries(step: dict[str, Any], field: str, fail: Callable[[str], Exception]) -> list[dict[str, Any]]:
    """The list of objects in `step[field]`."""
    value = step.get(field)
    if not isinstance(value, list) or not all(isinstance(item, dict) for item in value):
        raise fail(f"{field} must be a list of objects")
    return value


def claim(
    owner: dict[int, int], positions: Sequence[int], index: int, noun: str, fail: Callable[[str], Exception]
) -> None:
    """Records that `positions` belong to entry `index`; raises when one already belongs to another."""
    for p in positions:
        if p in owner:
            raise fail(f"{noun} {index}: position {p} is also in {noun} {owner[p]}")
        owner[p] = index


def _wires_of(replacement: list[Instr], qubits: tuple[int, ...]) -> bool:
    return all(set(qs) <= set(qubits) for _, qs in replacement)


class _Pair(NamedTuple):
    first: int
    second: int
    replacement: list[Instr]


def cancel_step(step: dict[str, Any], context: StepContext, products: dict[tuple[Any, ...], bool]) -> None:
    """Checks a "cancel" step against the circuit and applies it; raises `context.fail(...)` naming
    the pair, position and fact that fails. `products` caches replacement verdicts across steps."""
    circuit, facts, fail = context.circuit, context.facts, context.fail
    size = len(circuit)
    owner: dict[int, int] = {}
    pairs: list[_Pair] = []
    for k, item in enumerate(entries(step, "pairs", fail)):
        first, second = item.get("first"), item.get("second")
        if not (is_int(first) and is_int(second) and 0 <= first < second < size):
            raise fail(f"pair {k}: first and second must be positions of the {size} instructions, first before second")
        claim(owner, (first, second), k, "pair", fail)
        pairs.append(_Pair(first, second, context.read(item.get("replacement"), f"pair {k}: replacement")))
    if not pairs:
        return
    low, high = min(p.first for p in pairs), max(p.second for p in pairs)
    span = circuit.span(low, high)
    for k, pair in enumerate(pairs):
        (gate_p, wires_p), (gate_q, wires_q) = span[pair.first - low], span[pair.second - low]
        if wires_p != wires_q:
            raise fail(f"pair {k}: the instructions at {pair.first} and {pair.second} act on different qubits")
        if not _wires_of(pair.replacement, wires_q):
            raise fail(f"pair {k}: replacement: it reaches qubits outside {list(wires_q)}")
        if not _product_holds([gate_p, gate_q], pair.replacement, wires_q, products):
            raise fail(f"pair {k}: the replacement differs from the instructions at {pair.first} and {pair.second}")
    # Per wire, the first instructions of the pairs open across it, each with the pairs it opens.
    open_on: dict[int, dict[Instr, set[int]]] = {}
    for i, instr in enumerate(span, start=low):
        at = owner.get(i)
        if at is not None and pairs[at].second == i:
            for w in instr[1]:
                opened = open_on[w][span[pairs[at].first - low]]
                opened.discard(at)
                if not opened:
                    del open_on[w][span[pairs[at].first - low]]
        # Each distinct first instruction open here is checked once; of the pairs that fail, the
        # earliest is named (a stable message).
        failing: set[int] = set()
        for w in instr[1]:
            for first, opened in open_on.get(w, {}).items():
                if not facts.commute(first[0], first[1], instr[0], instr[1]):
                    failing |= opened
        if failing:
            j = min(failing)
            first = span[pairs[j].first - low]
            raise fail(f"pair {j}: the instruction at {pairs[j].first} does not commute with the instruction at {i}")
        if at is not None and pairs[at].first == i:
            for w in instr[1]:
                open_on.setdefault(w, {}).setdefault(instr, set()).add(at)
    edited: list[Instr] = []
    for i, instr in enumerate(span, start=low):
        at = owner.get(i)
        if at is None:
            edited.append(instr)
        elif pairs[at].second == i:
            edited.extend(pairs[at].replacement)
    circuit.splice(low, high, edited, {})


def _product_holds(
    gates: list[Any], replacement: list[Instr], wires: tuple[int, ...], cache: dict[tuple[Any, ...], bool]
) -> bool:
    """Whether the gates, each on all of `wires` in order, equal the replacement up to global phase."""
    index = {w: j for j, w in enumerate(wires)}
    local = tuple((gate, tuple(index[q] for q in qubits)) for gate, qubits in replacement)
    key = (tuple(gates), local, len(wires))
    if key not in cache:
        k = len(wires)
        identity = np.eye(1 << k, dtype=np.complex128).reshape((2,) * k + (1 << k,))
        together = run_gates(identity, [(gate, tuple(range(k))) for gate in gates], k)
        cache[key] = equal_up_to_phase(together, run_gates(identity, local, k))
    return cache[key]


def runs_step(step: dict[str, Any], context: StepContext) -> None:
    """Checks a "runs" step against the circuit and applies it; raises `context.fail(...)` naming
    the run, position and fact that fails."""
    circuit, fail = context.circuit, context.fail
    size = len(circuit)
    owner: dict[int, int] = {}
    runs: list[tuple[list[int], list[Instr]]] = []
    for k, item in enumerate(entries(step, "runs", fail)):
        positions = item.get("positions")
        if not increasing_positions(positions, size, 1):
            raise fail(f"run {k}: positions must be increasing positions of the {size} instructions")
        claim(owner, positions, k, "run", fail)
        runs.append((positions, context.read(item.get("replacement"), f"run {k}: replacement")))
    if not runs:
        return
    low, high = min(r[0][0] for r in runs), max(r[0][-1] for r in runs)
    span = circuit.span(low, high)
    for k, (positions, replacement) in enumerate(runs):
        wire = span[positions[0] - low][1]
        for p in positions:
            if len(span[p - low][1]) != 1 or span[p - low][1] != wire:
                raise fail(f"run {k}: the instruction at {p} is not a one-qubit gate on qubit {wire[0]}")
        if not all(qubits == wire for _, qubits in replacement):
            raise fail(f"run {k}: replacement: not one-qubit gates on qubit {wire[0]}")
        run = one_qubit_product([span[p - low][0] for p in positions])
        if not equal_up_to_phase(run, one_qubit_product([gate for gate, _ in replacement])):
            raise fail(f"run {k}: the replacement differs from the product of the run")
    active: dict[int, int] = {}  # wire -> the run between its first and last position there
    for i, (_, qubits) in enumerate(span, start=low):
        at = owner.get(i)
        if at is None or runs[at][0][0] == i:
            for w in qubits:
                if w in active:
                    raise fail(f"run {active[w]}: the instruction at {i} touches qubit {w} inside the run")
        if at is not None:
            if runs[at][0][0] == i:
                active[qubits[0]] = at
            if runs[at][0][-1] == i:
                del active[qubits[0]]
    edited: list[Instr] = []
    for i, instr in enumerate(span, start=low):
        at = owner.get(i)
        if at is None:
            edited.append(instr)
        elif runs[at][0][0] == i:
            edited.extend(runs[at][1])
    circuit.splice(low, high, edited, {})
