"""The rewrite checker: replays an optimiser's certificate on its input with NumPy.

It needs neither the classes nor the optimiser. Each step's piece must be the
instructions found at its positions, must be convex, and must equal its
replacement followed by its wire moves up to global phase, by dense
simulation of the few wires involved. The steps are applied by the rule the
certificate states (keep what precedes the piece and what it depends on, then
the replacement, then the rest with each wire b renamed to the wire a that
moved into it), the replay must end in the output, the stated relabelling
must be the one the moves compose to, and for programs of at most
`WHOLE_CHECK_MAX_QUBITS` qubits the output followed by the relabelling must
equal the input up to global phase on random states.
"""
from __future__ import annotations

import json
from collections.abc import Sequence
from typing import Any

import numpy as np

from ._tensor_sim import Array, apply_gate
from .trevalon import Gate, Program

__all__ = ["RewriteCheckError", "WHOLE_CHECK_MAX_QUBITS", "check_rewrite"]

WHOLE_CHECK_MAX_QUBITS = 12
# Dense check of one piece: 2^k x 2^k; classes have at most 8 qubits.
PIECE_MAX_QUBITS = 10
TOLERANCE = 1e-7

Instr = tuple[Gate, tuple[int, ...]]


class RewriteCheckError(ValueError):
    """A certificate that does not hold: the message names the failing step."""


def _fail(where: str, what: str) -> RewriteCheckError:
    return RewriteCheckError(f"{where}: {what}")


def _instrs(program: Program) -> list[Instr]:
    return [(gate, tuple(qubits)) for gate, qubits in program.instrs()]


def _read_instrs(value: Any, nqubits: int, where: str) -> list[Instr]:
    if not isinstance(value, list):
        raise _fail(where, "instructions must be a list")
    out: list[Instr] = []
    for item in value:
        if not (isinstance(item, list) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], list)):
            raise _fail(where, f"malformed instruction {item!r}")
        gate = Gate.from_name(item[0])
        if gate is None:
            raise _fail(where, f"unknown gate {item[0]!r}")
        qubits = tuple(item[1])
        if (
            len(qubits) != gate.nqargs
            or len(set(qubits)) != len(qubits)
            or not all(isinstance(q, int) and 0 <= q < nqubits for q in qubits)
        ):
            raise _fail(where, f"bad qubits in instruction {item!r}")
        out.append((gate, qubits))
    return out


def _move(state: Array, moves: dict[int, int], nqubits: int) -> Array:
    """The content of wire a moved to wire moves[a]."""
    source = list(range(nqubits))
    for a, b in moves.items():
        source[b] = a
    order = [nqubits - 1 - source[nqubits - 1 - axis] for axis in range(nqubits)]
    return np.transpose(state, order + [nqubits])


def _run(instrs: Sequence[Instr], state: Array, nqubits: int) -> Array:
    for gate, qubits in instrs:
        state = apply_gate(state, gate.matrix, qubits, nqubits)
    return state


def _equal_up_to_phase(a: Array, b: Array) -> bool:
    flat_a, flat_b = a.reshape(-1), b.reshape(-1)
    i = int(np.argmax(np.abs(flat_b)))
    if abs(flat_b[i]) < TOLERANCE:
        return bool(np.allclose(flat_a, 0, atol=TOLERANCE))
    phase = flat_a[i] / flat_b[i]
    return abs(abs(phase) - 1) < TOLERANCE and bool(np.allclose(flat_a, phase * flat_b, atol=TOLERANCE))


def _local(instrs: Sequence[Instr], index: dict[int, int]) -> list[Instr]:
    return [(gate, tuple(index[q] for q in qubits)) for gate, qubits in instrs]


def _piece_holds(piece: list[Instr], replacement: list[Instr], moves: dict[int, int]) -> bool:
    wires = sorted({q for _, qs in piece + replacement for q in qs} | set(moves))
    index = {w: i for i, w in enumerate(wires)}
    k = len(wires)
    if k == 0:
        return True
    identity = np.eye(1 << k, dtype=np.complex128).reshape((2,) * k + (1 << k,))
    left = _run(_local(piece, index), identity, k)
    right = _move(_run(_local(replacement, index), identity, k), {index[a]: index[b] for a, b in moves.items()}, k)
    return _equal_up_to_phase(left, right)


def _convex(program: list[Instr], positions: list[int]) -> bool:
    chosen = set(positions)
    piece_wires: set[int] = set()
    tainted: set[int] = set()
    for j in range(positions[0], positions[-1] + 1):
        wires = set(program[j][1])
        if j in chosen:
            if wires & tainted:
                return False
            piece_wires |= wires
        elif wires & (piece_wires | tainted):
            tainted |= wires
    return True


def _replay(program: list[Instr], positions: list[int], replacement: list[Instr], moves: dict[int, int]) -> list[Instr]:
    first, last = positions[0], positions[-1]
    chosen = set(positions)
    ancestors: set[int] = set()
    wires: set[int] = set()
    for j in range(last, first - 1, -1):
        if j in chosen:
            wires |= set(program[j][1])
        elif wires & set(program[j][1]):
            ancestors.add(j)
            wires |= set(program[j][1])
    rename = {b: a for a, b in moves.items()}

    def renamed(instr: Instr) -> Instr:
        return instr[0], tuple(rename.get(q, q) for q in instr[1])

    middle = range(first, last + 1)
    return (
        program[:first]
        + [program[j] for j in middle if j in ancestors]
        + replacement
        + [renamed(program[j]) for j in middle if j not in chosen and j not in ancestors]
        + [renamed(instr) for instr in program[last + 1 :]]
    )


def _read_moves(value: Any, piece_wires: set[int], where: str) -> dict[int, int]:
    if not isinstance(value, list) or not all(
        isinstance(m, list) and len(m) == 2 and all(isinstance(q, int) for q in m) for m in value
    ):
        raise _fail(where, "moves must be a list of [from, to] wire pairs")
    moves = {int(a): int(b) for a, b in value}
    if len(moves) != len(value) or set(moves) != set(moves.values()):
        raise _fail(where, "the moves are not a permutation of wires")
    if not set(moves) <= piece_wires:
        raise _fail(where, "the moves reach wires outside the piece")
    return moves


def _check_step(program: list[Instr], step: Any, nqubits: int, where: str) -> tuple[list[Instr], dict[int, int]]:
    if not isinstance(step, dict):
        raise _fail(where, "a step must be an object")
    positions = step.get("positions")
    if (
        not isinstance(positions, list)
        or not positions
        or not all(isinstance(p, int) and 0 <= p < len(program) for p in positions)
        or any(b <= a for a, b in zip(positions, positions[1:]))
    ):
        raise _fail(where, "positions must be increasing instruction positions of the circuit")
    piece = _read_instrs(step.get("piece"), nqubits, where)
    replacement = _read_instrs(step.get("replacement"), nqubits, where)
    if [program[p] for p in positions] != piece:
        raise _fail(where, "the piece is not the instructions at its positions")
    if not _convex(program, positions):
        raise _fail(where, "the piece is not convex")
    piece_wires = {q for _, qs in piece for q in qs}
    if not {q for _, qs in replacement for q in qs} <= piece_wires:
        raise _fail(where, "the replacement reaches wires outside the piece")
    if len(piece_wires) > PIECE_MAX_QUBITS:
        raise _fail(where, f"the piece spans more than {PIECE_MAX_QUBITS} qubits")
    moves = _read_moves(step.get("moves"), piece_wires, where)
    if not _piece_holds(piece, replacement, moves):
        raise _fail(where, "the replacement followed by its moves differs from the piece")
    return _replay(program, positions, replacement, moves), moves


def _random_states(nqubits: int, count: int) -> Array:
    rng = np.random.default_rng(2024)
    shape = (2,) * nqubits + (count,)
    states = rng.normal(size=shape) + 1j * rng.normal(size=shape)
    return np.asarray(states / np.linalg.norm(states.reshape(-1, count), axis=0), dtype=np.complex128)


def check_rewrite(before: Program, after: Program, certificate: str) -> int:
    """check_rewrite(before, after, certificate)

    Replays the certificate (JSON text from `optimize`) on `before` and returns the number of
    steps when it ends in `after` and every step and the whole holds. Raises RewriteCheckError
    naming the first failing step ("step 3: ...", "replay: ...", "relabelling: ...",
    "whole circuit: ...") otherwise."""
    try:
        doc = json.loads(certificate)
    except json.JSONDecodeError as exc:
        raise _fail("certificate", f"not JSON ({exc.msg} at line {exc.lineno})") from None
    if not isinstance(doc, dict) or doc.get("format") != "trevalon rewrite certificate" or doc.get("version") != 1:
        raise _fail("certificate", "not a trevalon rewrite certificate of version 1")
    n = before.nqubits
    if doc.get("qubits") != n or after.nqubits != n:
        raise _fail("certificate", f"the input has {n} qubits, the certificate {doc.get('qubits')}, the output {after.nqubits}")
    steps = doc.get("steps")
    if not isinstance(steps, list):
        raise _fail("certificate", "steps must be a list")

    program = _instrs(before)
    relabelling = list(range(n))
    for number, step in enumerate(steps, start=1):
        program, moves = _check_step(program, step, n, f"step {number}")
        composed = list(relabelling)
        for a, b in moves.items():
            composed[a] = relabelling[b]
        relabelling = composed

    target = _instrs(after)
    if program != target:
        first = next((i for i, (x, y) in enumerate(zip(program, target)) if x != y), min(len(program), len(target)))
        raise _fail("replay", f"the replayed circuit differs from the output at instruction {first}")
    if doc.get("relabelling") != relabelling:
        raise _fail("relabelling", f"the steps give {relabelling}, the certificate states {doc.get('relabelling')}")
    if n <= WHOLE_CHECK_MAX_QUBITS:
        states = _random_states(n, 2)
        moved = _move(_run(target, states, n), dict(enumerate(relabelling)), n)
        if not _equal_up_to_phase(_run(_instrs(before), states, n), moved):
            raise _fail("whole circuit", "the output with its relabelling differs from the input")
    return len(steps)
