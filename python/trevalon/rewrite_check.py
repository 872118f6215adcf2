"""The rewrite checker: replays an optimiser's certificate on its input with NumPy.

It needs neither the classes nor the optimiser. A piece step (the only kind of
version 1, and a step without "kind" in version 2): its piece must be the
instructions found at its positions, must be convex, and must equal its
replacement followed by its wire moves up to global phase, by dense
simulation of the few wires involved; it is applied by the rule the
certificate states (keep what precedes the piece and what it depends on, then
the replacement, then the rest with each wire b renamed to the wire a that
moved into it). Version 2 adds five kinds of steps; the first four move no
wires: "merge" groups of phase rotations on one parity, checked by tracking
the parity of every wire through the circuit (`_parity_check`); "cancel"
pairs that meet across instructions they commute with, and "runs" of
one-qubit gates resynthesised, checked by small dense products
(`_local_steps`); and "blocks" of at most two qubits rewritten whole, checked
the same way (`_block_steps`). A last "swaps" step appends swaps that must each
exchange their two wires and together undo the relabelling so far
(`_swaps_step`). The replay must end in the output, the stated relabelling
must be the one the moves and swaps compose to, and for programs of at most
`WHOLE_CHECK_MAX_QUBITS` qubits the output followed by the relabelling must
equal the input up to global phase on random states.

The certificate is untrusted: any document that is not one raises
`RewriteCheckError` naming the step and the field or fact ("step 3: group 0:
rotation at 17 is on another parity ..."; groups, pairs and runs are counted
from 0 as in the document), and the work is bounded by the document and the
circuits (a piece step costs the span between its first and last position,
the simulation of a piece is done once per distinct piece, a piece has at
most `PIECE_MAX_QUBITS` wires and `PIECE_MAX_INSTRUCTIONS` instructions; a
merge, cancel or runs step costs one walk over the span it covers, plus
dense products on at most four wires, each made once per distinct pair of
gates and wire pattern).
"""
from __future__ import annotations

from collections.abc import Sequence
from typing import Any, NamedTuple

import numpy as np

from ._json_document import load_json, show
from ._block_steps import blocks_step
from ._local_steps import StepContext, cancel_step, is_int, runs_step
from ._parity_check import merge_step
from ._phase_gates import GateFacts, NamedRotation, named_rotation
from ._rewrite_replay import Instr, ReplayCircuit
from ._swaps_step import swaps_step
from ._tensor_sim import Array, equal_up_to_phase, run_gates
from .trevalon import Gate, Program

__all__ = ["RewriteCheckError", "RewriteReport", "WHOLE_CHECK_MAX_QUBITS", "check_rewrite", "check_rewrite_report"]

WHOLE_CHECK_MAX_QUBITS = 16
TWO_STATES_MAX_QUBITS = 12
# Dense check of one piece: 2^k x 2^k; classes have at most 8 qubits.
PIECE_MAX_QUBITS = 8
# Class members are far shorter; bounds the simulation a step can ask for.
PIECE_MAX_INSTRUCTIONS = 256
MAX_GATE_NAME = 256
FORMAT = "trevalon rewrite certificate"
VERSIONS = (1, 2)


# What is checked of each kind of step of version 2, in the order the report lists them.
KIND_CHECKS = (
    (
        "merge",
        "each merge group's rotations lie on one parity, by parity tracking, and their angles sum to the replacement's",
    ),
    (
        "cancel",
        "each cancelled pair commutes with every instruction between its ends"
        " and its product equals its replacement, by simulation",
    ),
    ("runs", "each run is contiguous on its wire and its product equals its replacement, by simulation"),
    (
        "blocks",
        "each block is convex on at most two qubits and its product equals its replacement, by simulation",
    ),
    ("swaps", "each swap's replacement exchanges its two wires, by simulation, and the swaps undo the relabelling"),
)


class RewriteCheckError(ValueError):
    """A certificate that does not hold: the message names the failing step."""


class RewriteReport(NamedTuple):
    """What `check_rewrite_report` checked: the number of steps replayed, whether the whole circuits
    were simulated (only up to `WHOLE_CHECK_MAX_QUBITS` qubits), their width, and one short phrase
    per check made."""

    steps: int
    whole_circuit_checked: bool
    nqubits: int
    checks: tuple[str, ...]


def _fail(where: str, what: str) -> RewriteCheckError:
    return RewriteCheckError(f"{where}: {what}")


class _Gates:
    """Gate names of a certificate: built-in names first, then the display name, or else the name,
    that one gate of the circuits bears (a rotation read from a circuit shows as "rz(0.3)"), then a
    rotation "rz(x)", "p(x)", "u1(x)", "rx(x)", "ry(x)", "cp(x)", "cu1(x)" or "crz(x)" at the angle
    written (a merge's result, or a class member over symbols, at a new angle): the circuits' gate
    of that very matrix when they hold one (reading "rz(0.6)" gives the gate registered as
    "u1(0.6)" when there is one), else a stand-in."""

    def __init__(self, programs: Sequence[list[Instr]]) -> None:
        self._found: dict[str, Gate | NamedRotation | None] = {}
        self._shown: dict[str, set[Gate]] = {}
        self._named: dict[str, set[Gate]] = {}
        for instrs in programs:
            for gate in {g for g, _ in instrs}:
                self._shown.setdefault(str(gate), set()).add(gate)
                self._named.setdefault(gate.name, set()).add(gate)
        self._held = [g for gates in self._shown.values() for g in gates]

    def get(self, name: str) -> Gate | NamedRotation | None:
        if name not in self._found:
            self._found[name] = self._lookup(name)
        return self._found[name]

    def _lookup(self, name: str) -> Gate | NamedRotation | None:
        try:
            name.encode("utf-8")
        except UnicodeEncodeError:
            return None
        gate = Gate.from_name(name)
        if gate is not None:
            return gate
        for table in (self._shown, self._named):
            if len(table.get(name, ())) == 1:
                (gate,) = table[name]
                return gate
        rotation = named_rotation(name)
        if rotation is None:
            return None
        same = (g for g in self._held if g.nqargs == rotation.nqargs
                and np.allclose(np.asarray(g.matrix), rotation.matrix, rtol=0, atol=1e-12))
        return next(same, rotation)


def _instrs(program: Program) -> list[Instr]:
    return [(gate, tuple(qubits)) for gate, qubits in program.instrs()]


def _read_instrs(value: Any, nqubits: int, gates: _Gates, where: str) -> list[Instr]:
    if not isinstance(value, list):
        raise _fail(where, "instructions must be a list")
    if len(value) > PIECE_MAX_INSTRUCTIONS:
        raise _fail(where, f"more than {PIECE_MAX_INSTRUCTIONS} instructions")
    out: list[Instr] = []
    for k, item in enumerate(value):
        if not (isinstance(item, list) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], list)):
            raise _fail(where, f"malformed instruction {k}: {show(item)}")
        name, qubits = item
        gate = gates.get(name) if len(name) <= MAX_GATE_NAME else None
        if gate is None:
            raise _fail(where, f"unknown gate {show(name)}")
        if (
            len(qubits) != gate.nqargs
            or not all(is_int(q) and 0 <= q < nqubits for q in qubits)
            or len(set(qubits)) != len(qubits)
        ):
            raise _fail(where, f"bad qubits in instruction {k}: {show(item)}")
        out.append((gate, tuple(qubits)))  # type: ignore[arg-type]  # a NamedRotation reads as a gate
    return out


def _move(state: Array, moves: dict[int, int], nqubits: int) -> Array:
    """The content of wire a moved to wire moves[a]."""
    source = list(range(nqubits))
    for a, b in moves.items():
        source[b] = a
    order = [nqubits - 1 - source[nqubits - 1 - axis] for axis in range(nqubits)]
    return np.transpose(state, order + [nqubits])


def _piece_holds(piece: list[Instr], replacement: list[Instr], moves: dict[int, int], k: int) -> bool:
    """Whether piece == moves after replacement up to phase; everything on wires 0..k-1."""
    if k == 0:
        return True
    identity = np.eye(1 << k, dtype=np.complex128).reshape((2,) * k + (1 << k,))
    return equal_up_to_phase(run_gates(identity, piece, k), _move(run_gates(identity, replacement, k), moves, k))


def _convex(span: list[Instr], chosen: set[int]) -> bool:
    piece_wires: set[int] = set()
    tainted: set[int] = set()
    for j, (_, qubits) in enumerate(span):
        wires = set(qubits)
        if j in chosen:
            if wires & tainted:
                return False
            piece_wires |= wires
        elif wires & (piece_wires | tainted):
            tainted |= wires
    return True


def _replayed_span(span: list[Instr], chosen: set[int], replacement: list[Instr], rename: dict[int, int]) -> list[Instr]:
    """The span after the step: what the piece depends on, the replacement, then the rest renamed."""
    ancestors: set[int] = set()
    wires: set[int] = set()
    for j in range(len(span) - 1, -1, -1):
        if j in chosen:
            wires |= set(span[j][1])
        elif wires & set(span[j][1]):
            ancestors.add(j)
            wires |= set(span[j][1])
    rest = [span[j] for j in range(len(span)) if j not in chosen and j not in ancestors]
    return (
        [span[j] for j in sorted(ancestors)]
        + replacement
        + [(gate, tuple(rename.get(q, q) for q in qubits)) for gate, qubits in rest]
    )


def _read_moves(value: Any, piece_wires: set[int], where: str) -> dict[int, int]:
    if not isinstance(value, list) or not all(
        isinstance(m, list) and len(m) == 2 and all(is_int(q) for q in m) for m in value
    ):
        raise _fail(where, "not a list of [from, to] wire pairs")
    moves = {a: b for a, b in value}
    if len(moves) != len(value) or set(moves) != set(moves.values()):
        raise _fail(where, "not a permutation of wires")
    if not set(moves) <= piece_wires:
        raise _fail(where, "they reach wires outside the piece")
    return moves


class _Replay:
    """The replay of one certificate: the circuit so far, the relabelling the steps so far compose
    to, the verdicts of the pieces seen, and the kinds of the steps replayed."""

    def __init__(self, before: list[Instr], nqubits: int, gates: _Gates, version: int) -> None:
        self.circuit = ReplayCircuit(before)
        self.nqubits = nqubits
        self.gates = gates
        self.version = version
        self.verdicts: dict[tuple[Any, ...], bool] = {}
        self.facts = GateFacts()
        self.products: dict[tuple[Any, ...], bool] = {}
        self.kinds: set[str] = set()
        self.relabelling = list(range(nqubits))
        self.exchanges: dict[tuple[Any, ...], bool] = {}

    def step(self, step: Any, where: str) -> None:
        """Checks and applies one step, and follows its moves in `relabelling`."""
        if not isinstance(step, dict):
            raise _fail(where, "a step must be an object")
        if "swaps" in self.kinds:
            raise _fail(where, "no step may follow the swaps step")
        if "kind" not in step:
            moves = self._piece_step(step, where)
            composed = list(self.relabelling)
            for a, b in moves.items():
                composed[a] = self.relabelling[b]
            self.relabelling = composed
            return
        kind = step["kind"]
        if self.version == 1:
            raise _fail(where, "a step with a kind needs a certificate of version 2")
        context = StepContext(
            self.circuit,
            self.facts,
            lambda value, field: _read_instrs(value, self.nqubits, self.gates, f"{where}: {field}"),
            lambda what: _fail(where, what),
        )
        if kind == "merge":
            merge_step(step, context, self.nqubits)
        elif kind == "cancel":
            cancel_step(step, context, self.products)
        elif kind == "runs":
            runs_step(step, context)
        elif kind == "blocks":
            blocks_step(step, context)
        elif kind == "swaps":
            self.relabelling = swaps_step(step, context, self.relabelling, self.exchanges)
        else:
            raise _fail(where, f"unknown kind {show(kind)}: not merge, cancel, runs, blocks or swaps")
        self.kinds.add(kind)

    def _piece_step(self, step: dict[str, Any], where: str) -> dict[int, int]:
        positions = step.get("positions")
        size = len(self.circuit)
        if (
            not isinstance(positions, list)
            or not 0 < len(positions) <= PIECE_MAX_INSTRUCTIONS
            or not all(is_int(p) and 0 <= p < size for p in positions)
            or any(b <= a for a, b in zip(positions, positions[1:]))
        ):
            raise _fail(where, "positions must be increasing instruction positions of the circuit")
        piece = _read_instrs(step.get("piece"), self.nqubits, self.gates, f"{where}: piece")
        replacement = _read_instrs(step.get("replacement"), self.nqubits, self.gates, f"{where}: replacement")
        first, last = positions[0], positions[-1]
        span = self.circuit.span(first, last)
        chosen = {p - first for p in positions}
        if [span[p - first] for p in positions] != piece:
            raise _fail(where, "the piece is not the instructions at its positions")
        if not _convex(span, chosen):
            raise _fail(where, "the piece is not convex")
        piece_wires = {q for _, qs in piece for q in qs}
        if not {q for _, qs in replacement for q in qs} <= piece_wires:
            raise _fail(where, "the replacement reaches wires outside the piece")
        if len(piece_wires) > PIECE_MAX_QUBITS:
            raise _fail(where, f"the piece spans more than {PIECE_MAX_QUBITS} qubits")
        moves = _read_moves(step.get("moves"), piece_wires, f"{where}: moves")
        if not self._holds(piece, replacement, moves, piece_wires):
            raise _fail(where, "the replacement followed by its moves differs from the piece")
        rename = {b: a for a, b in moves.items()}
        self.circuit.splice(first, last, _replayed_span(span, chosen, replacement, rename), rename)
        return moves

    def _holds(self, piece: list[Instr], replacement: list[Instr], moves: dict[int, int], wires: set[int]) -> bool:
        index = {w: i for i, w in enumerate(sorted(wires))}

        def local(instrs: list[Instr]) -> tuple[Instr, ...]:
            return tuple((gate, tuple(index[q] for q in qubits)) for gate, qubits in instrs)

        key = (local(piece), local(replacement), tuple(sorted((index[a], index[b]) for a, b in moves.items())))
        if key not in self.verdicts:
            self.verdicts[key] = _piece_holds(list(key[0]), list(key[1]), dict(key[2]), len(index))
        return self.verdicts[key]


def _whole_circuit_holds(before: list[Instr], after: list[Instr], relabelling: list[int], nqubits: int) -> bool:
    # Random states side by side as one state of extra, highest qubits that no gate touches: one pass
    # over the gates for all. One random state already tells unequal unitaries apart almost surely;
    # a second, where it is cheap, guards the verdict against round-off near the tolerance.
    width = nqubits + (1 if nqubits <= TWO_STATES_MAX_QUBITS else 0)
    rng = np.random.default_rng(2024)
    shape = (2,) * width + (1,)
    states = rng.normal(size=shape) + 1j * rng.normal(size=shape)
    states = np.asarray(states / np.linalg.norm(states), dtype=np.complex128)
    left = run_gates(states, before, width)
    right = _move(run_gates(states, after, width), dict(enumerate(relabelling)), width)
    return equal_up_to_phase(left, right)


def _read_header(doc: object, n: int, after_n: int) -> tuple[dict[str, Any], list[Any]]:
    version = doc.get("version") if isinstance(doc, dict) else None
    if not isinstance(doc, dict) or doc.get("format") != FORMAT or not (is_int(version) and version in VERSIONS):
        raise _fail("certificate", f"not a {FORMAT} of version 1 or 2")
    qubits = doc.get("qubits")
    if not (is_int(qubits) and qubits == n) or after_n != n:
        raise _fail("certificate", f"the input has {n} qubits, the certificate {show(qubits)}, the output {after_n}")
    steps = doc.get("steps")
    if not isinstance(steps, list):
        raise _fail("certificate", "steps must be a list")
    return doc, steps


def check_rewrite_report(before: Program, after: Program, certificate: str | bytes) -> RewriteReport:
    """check_rewrite_report(before, after, certificate) -> RewriteReport

    Replays the certificate (JSON text from `optimize`, or its UTF-8 bytes; version 1 or 2) on
    `before` and returns what was checked when it ends in `after` and every step and the whole
    holds. Raises RewriteCheckError naming the first failing step and field or fact ("step 3: ...",
    "replay: ...", "relabelling: ...", "whole circuit: ...", "certificate: ...") for any
    certificate that does not hold or is not one; TypeError when `before` or `after` is not
    a Program or `certificate` is neither str nor bytes. Reads its arguments only; safe from
    any thread.
    """
    if not isinstance(before, Program) or not isinstance(after, Program):
        raise TypeError("before and after must be Program objects")
    n = before.nqubits
    doc, steps = _read_header(load_json(certificate, lambda why: _fail("certificate", why)), n, after.nqubits)
    original, target = _instrs(before), _instrs(after)
    replay = _Replay(original, n, _Gates([original, target]), doc["version"])
    for number, step in enumerate(steps, start=1):
        replay.step(step, f"step {number}")
    relabelling = replay.relabelling

    program = replay.circuit.instructions()
    if program != target:
        first = next((i for i, (x, y) in enumerate(zip(program, target)) if x != y), min(len(program), len(target)))
        raise _fail("replay", f"the replayed circuit differs from the output at instruction {first}")
    stated = doc.get("relabelling")
    if not (isinstance(stated, list) and all(is_int(q) for q in stated) and stated == relabelling):
        raise _fail("relabelling", f"the steps give {show(relabelling)}, the certificate states {show(stated)}")
    checks = [
        f"replayed {len(steps)} step{'' if len(steps) == 1 else 's'}",
        "each piece equals its replacement followed by its moves by simulation",
        *(phrase for kind, phrase in KIND_CHECKS if kind in replay.kinds),
        "the replay ends in the output",
        "the stated relabelling is the one the moves compose to",
    ]
    whole = n <= WHOLE_CHECK_MAX_QUBITS
    if whole:
        if not _whole_circuit_holds(original, target, relabelling, n):
            raise _fail("whole circuit", "the output with its relabelling differs from the input")
        checks.append(f"the output equals the input up to global phase by simulation on {n} qubits")
    return RewriteReport(len(steps), whole, n, tuple(checks))


def check_rewrite(before: Program, after: Program, certificate: str | bytes) -> int:
    """check_rewrite(before, after, certificate)

    Replays the certificate (JSON text from `optimize`) on `before` and returns the number of
    steps when it ends in `after` and every step and the whole holds. Raises RewriteCheckError
    naming the first failing step ("step 3: ...", "replay: ...", "relabelling: ...",
    "whole circuit: ...") otherwise. `check_rewrite_report` says what was checked."""
    return check_rewrite_report(before, after, certificate).steps
