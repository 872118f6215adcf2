"""Checks a proof document (`Proof.dump_json`) without a prover.

A proof holds when:

- every entry is an identity: the unitary of its gates, built here with
  NumPy from the gates' matrices, followed by its trailing permutation is
  the identity up to a global phase (at most 8 qubits); an entry with
  symbolic gates ("rz(θ0)") is an identity for all angles, so it is also
  simulated at `SYMBOLIC_POINTS` fresh random points of its symbols, and one
  that holds only at the generic angles its gates are registered at fails;
- every derived entry follows from its two premises by its recorded step:
  with S the cut instructions of the entry and A the replacement, the rule
  premise is the canonical form of "A then S^-1" (S in its representative
  order) and the rewritten premise the canonical form of A followed by the
  rest of the entry's cycle;
- every premise index is in range, no entry depends on itself, directly or
  through a cycle, and entry 0 is the claimed identity.

Only the circuit model of the native module is used (gates by name, circuit
concatenation, rotation, inversion and canonical forms); the prover and its
tracker are not. The first failing entry is named in a `ProofCheckError`.

Documents are untrusted: any value that is not a proof document raises
`ProofCheckError` naming the entry and the field, and the work is bounded by
the document (each circuit has at most `MAX_INSTRUCTIONS` instructions, the
JSON reader bounds nesting, number length and size).
"""
from __future__ import annotations

import os
from collections.abc import Sequence
from typing import Any

import re

import numpy as np

from . import Circ, Gate, Instr, NativeAbort
from ._json_document import MAX_DOCUMENT_BYTES, load_json, show
from ._tensor_sim import run_gates

__all__ = ["ProofCheckError", "check_proof_document", "check_proof_file", "symbolic_counterexample"]

MAX_QUBITS = 8
FORMAT = "trevalon-proof"
VERSION = 1
# |U - phase * I| entries below this count as equal; gate matrices are
# double precision and circuits at most a few dozen gates long.
TOLERANCE = 1e-6
# The prover cuts identities of at most 19 instructions, and its assumptions are
# class identities (two class members of at most 20 each); the canonical form
# of a circuit on 8 qubits takes a third of a second at 40 and seconds past it.
MAX_INSTRUCTIONS = 40
MAX_GATE_NAME = 256
# Distinct symbolic gates one document may name: a search over five families and
# eight symbols names 2,550 of them.
MAX_SYMBOLIC_GATES = 4096
# Random points of the symbols each symbolic entry is simulated at.
SYMBOLIC_POINTS = 3
# A family at an angle over symbols, in its display form: "rz(θ0)", "cp(-θ0+θ1)".
_SYMBOLIC_NAME = re.compile(r"(rz|rx|ry|cp|crz)\((.+)\)")


class ProofCheckError(ValueError):
    """A proof document that does not hold; the message names the first failing entry."""


def _fail(where: str, why: str) -> ProofCheckError:
    return ProofCheckError(f"{where}: {why}")


def _int(value: object, where: str, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise _fail(where, f"{what} is not an integer: {show(value)}")
    return value


def _gate(name: str, symbolic_names: set[str], where: str) -> Gate | None:
    if len(name) > MAX_GATE_NAME:
        return None
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return None
    gate = Gate.from_name(name)
    if gate is None and (symbolic := _SYMBOLIC_NAME.fullmatch(name)) is not None:
        # Symbolic gates mean the same matrix in every process; a document may
        # be the first to name one here.
        try:
            gate = Gate.from_family(symbolic[1], symbolic[2])
        except ValueError:
            return None
        if str(gate) != name:  # only the display form itself names the gate
            return None
    if gate is not None and gate.symbolic and name not in symbolic_names:
        # Each one registers a gate for the rest of the process.
        if len(symbolic_names) == MAX_SYMBOLIC_GATES:
            raise _fail(where, f"the document names more than {MAX_SYMBOLIC_GATES} symbolic gates")
        symbolic_names.add(name)
    return gate


def _parse_circuit(obj: object, nqubits: int, where: str, symbolic_names: set[str]) -> Circ:
    if not isinstance(obj, dict) or not isinstance(obj.get("gates"), list) or not isinstance(obj.get("perm"), list):
        raise _fail(where, "a circuit needs a list 'gates' and a list 'perm'")
    if len(obj["perm"]) > nqubits:
        raise _fail(where, f"the permutation {show(obj['perm'])} has more than {nqubits} entries")
    perm = [_int(p, where, "a permutation entry") for p in obj["perm"]]
    if sorted(perm) != list(range(len(perm))):
        raise _fail(where, f"{perm} is not a permutation of at most {nqubits} qubits")
    if len(obj["gates"]) > MAX_INSTRUCTIONS:
        raise _fail(where, f"the circuit has more than {MAX_INSTRUCTIONS} gates")
    instrs: list[Instr] = []
    for k, g in enumerate(obj["gates"]):
        if not isinstance(g, dict) or not isinstance(g.get("gate"), str) or not isinstance(g.get("qubits"), list):
            raise _fail(where, f"gate {k} needs a name 'gate' and a list 'qubits'")
        gate = _gate(g["gate"], symbolic_names, where)
        if gate is None:
            raise _fail(where, f"gate {k}: unknown gate {show(g['gate'])}")
        if len(g["qubits"]) != gate.nqargs:
            raise _fail(where, f"gate {k}: {g['gate']} needs {gate.nqargs} qubits, got {show(g['qubits'])}")
        qubits = [_int(q, where, f"gate {k}: a qubit") for q in g["qubits"]]
        if len(set(qubits)) != len(qubits) or any(not 0 <= q < len(perm) for q in qubits):
            raise _fail(
                where, f"gate {k}: {g['gate']} needs {gate.nqargs} distinct qubits below {len(perm)}, got {qubits}"
            )
        instrs.append(Instr(gate, qubits))
    return Circ(instrs, perm)


def _qubits(instr: Instr) -> list[int]:
    return [q for q in instr.qargs if q != 255]


class _GateAt:
    """A symbolic gate's matrix at one point of its symbols, as `run_gates` takes gates."""

    def __init__(self, gate: Gate, angles: Sequence[float]) -> None:
        self.matrix = gate.matrix_at(angles)


def _unitary(circ: Circ, angles: Sequence[float] | None = None) -> np.ndarray[Any, np.dtype[np.complex128]]:
    """The matrix of the gates, symbolic ones at the generic angles or at `angles`; qubit q is bit q of
    the index, a gate's first qubit its matrix's high bit."""
    n = len(circ.perm)
    dim = 1 << n
    u = np.eye(dim, dtype=np.complex128).reshape((2,) * n + (dim,))
    at: dict[Gate, _GateAt] = {}
    gates: list[tuple[object, list[int]]] = []
    for instr in circ.instrs:
        gate = instr.gate
        if angles is not None and gate.symbolic:
            if gate not in at:
                at[gate] = _GateAt(gate, angles)
            gates.append((at[gate], _qubits(instr)))
        else:
            gates.append((gate, _qubits(instr)))
    return run_gates(u, gates, n).reshape(dim, dim)


def _permutation_matrix(perm: Sequence[int]) -> np.ndarray[Any, np.dtype[np.float64]]:
    """The operator that moves qubit q to perm[q]."""
    n = len(perm)
    dim = 1 << n
    out = np.zeros((dim, dim))
    for i in range(dim):
        j = sum(1 << perm[q] for q in range(n) if i >> q & 1)
        out[j, i] = 1.0
    return out


def is_identity(circ: Circ) -> bool:
    """Whether the gates of `circ`, then its trailing permutation, act as the identity up to a global phase.

    The trailing permutation moves the state of qubit q to qubit perm[q].
    Symbolic gates are taken at the generic angles they are registered at;
    `symbolic_counterexample` tries other points.
    """
    return _is_identity_matrix(_permutation_matrix(circ.perm) @ _unitary(circ))


def _is_identity_matrix(target: np.ndarray[Any, np.dtype[np.complex128]]) -> bool:
    phase = target[0, 0]
    if abs(abs(phase) - 1) > TOLERANCE:
        return False
    return bool(np.allclose(target, phase * np.eye(target.shape[0]), atol=TOLERANCE, rtol=0))


def symbolic_counterexample(circ: Circ, points: int = SYMBOLIC_POINTS,
                            rng: np.random.Generator | None = None) -> list[float] | None:
    """symbolic_counterexample(circ, points=SYMBOLIC_POINTS, rng=None) -> list[float] | None

    The first of `points` random points of the symbols (θk = result[k],
    uniform in [0, 2π), drawn from `rng` or a fresh generator) at which the
    gates of `circ` and its trailing permutation are not the identity up to
    a global phase; None when it is the identity at all of them or has no
    symbolic gates.
    """
    if not any(instr.gate.symbolic for instr in circ.instrs):
        return None
    rng = np.random.default_rng() if rng is None else rng
    perm = _permutation_matrix(circ.perm)
    for _ in range(points):
        angles = [float(a) for a in rng.uniform(0, 2 * np.pi, 8)]
        if not _is_identity_matrix(perm @ _unitary(circ, angles)):
            return angles
    return None


def _canonical(circ: Circ, where: str, what: str) -> Circ:
    try:
        return circ.rotate_representative().inner
    except NativeAbort:
        raise _fail(where, f"{what} is not an identity") from None


def _cut_piece(circ: Circ, cut: Sequence[int]) -> tuple[Circ, Circ] | None:
    """(S, R): the cut instructions taken out of the cycle, and the rest with its permutation.

    The cycle is first rotated to bring the lowest cut instruction to the
    front, and it is taken off. Then, while cut instructions remain, the
    lowest one is taken off the front when it is there; else it swaps with
    the uncut instruction before it when their qubits are disjoint; else the
    instructions before it go to the back of the cycle when none of them
    touches a qubit of S so far; else this phase ends. A second phase does
    the same at the back with the highest cut instruction: it is taken off
    the end through the permutation and put in front of S, swapped with the
    instruction after it, or the instructions after it come to the front
    through the permutation when, so carried, they touch no qubit of S.
    Every move keeps S followed by R a form of the same cycle. None when the
    second phase is stuck.
    """
    perm = list(circ.perm)
    inverse = [0] * len(perm)
    for q, p in enumerate(perm):
        inverse[p] = q
    # Instructions as (gate, qubits, cut); relabelling carries one across the
    # trailing permutation, forwards (end to front) or backwards.
    rest = [(i.gate, _qubits(i), k in cut) for k, i in enumerate(circ.instrs)]

    def relabel(item: tuple[Gate, list[int], bool], table: Sequence[int]) -> tuple[Gate, list[int], bool]:
        return item[0], [table[q] for q in item[1]], item[2]

    def to_back(k: int) -> None:  # the first k instructions, as `Circ.rotate(k)`
        rest[:] = rest[k:] + [relabel(x, inverse) for x in rest[:k]]

    def to_front(k: int) -> None:  # the last k instructions, as `Circ.rotate(-k)`
        rest[:] = [relabel(x, perm) for x in rest[len(rest) - k :]] + rest[: len(rest) - k]

    def cut_at() -> list[int]:
        return [k for k, x in enumerate(rest) if x[2]]

    piece: list[tuple[Gate, list[int], bool]] = []
    piece_qubits: set[int] = set()

    def take(item: tuple[Gate, list[int], bool], at: int) -> None:
        piece.insert(at, item)
        piece_qubits.update(item[1])

    def disjoint(a: int, b: int) -> bool:
        return not set(rest[a][1]) & set(rest[b][1])

    to_back(cut_at()[0])
    while cut_at():
        a = cut_at()[0]
        if a == 0:
            take(rest.pop(0), at=len(piece))
        elif disjoint(a - 1, a):
            rest[a - 1], rest[a] = rest[a], rest[a - 1]
        elif not any(set(x[1]) & piece_qubits for x in rest[:a]):
            to_back(a)
        else:
            break
    while cut_at():
        a = cut_at()[-1]
        last = len(rest) - 1
        if a == last:
            take(relabel(rest.pop(), perm), at=0)
        elif disjoint(a, a + 1):
            rest[a], rest[a + 1] = rest[a + 1], rest[a]
        elif not any({perm[q] for q in x[1]} & piece_qubits for x in rest[a + 1 :]):
            to_front(last - a)
        else:
            return None
    width = list(range(len(perm)))
    return (
        Circ([Instr(g, qs) for g, qs, _ in piece], width),
        Circ([Instr(g, qs) for g, qs, _ in rest], perm),
    )


def _same_cycle(expected: Circ, premise: Circ, where: str) -> bool:
    """Whether `premise`, an identity of the document, is `expected` (canonical in this process).

    The document's premises are canonical in the prover's process. Built-in
    gates have the same handles in every process, but symbolic gates are
    registered in the order they are first named, and their order decides
    canonical rotations; so a premise with symbolic gates that differs is
    taken to this process's canonical form, and `expected` once more, before
    they differ.
    """
    if expected == premise:
        return True
    if not any(instr.gate.symbolic for instr in premise.instrs):
        return False
    again = _canonical(premise, where, "a premise")
    return again == expected or again == _canonical(expected, where, "a premise")


def _check_step(i: int, entry: Circ, step: object, premises: Sequence[int], circuits: Sequence[Circ], nqubits: int,
                symbolic_names: set[str]) -> None:
    where = f"entry {i}"
    if not isinstance(step, dict):
        raise _fail(where, "a derived entry needs its step")
    rule = _int(step.get("rule"), where, "the step's rule")
    rewritten = _int(step.get("rewritten"), where, "the step's rewritten premise")
    if sorted((rule, rewritten)) != sorted(premises):
        raise _fail(where, f"the step names premises {rule} and {rewritten}, the entry depends on {list(premises)}")
    cut = step.get("cut")
    if not isinstance(cut, list) or not cut:
        raise _fail(where, "the step's cut is not a non-empty list")
    if len(cut) > entry.len():
        raise _fail(where, f"the cut has {len(cut)} indices, the entry {entry.len()} instructions")
    cut = [_int(c, where, "a cut index") for c in cut]
    if len(set(cut)) != len(cut) or any(not 0 <= c < entry.len() for c in cut):
        raise _fail(where, f"the cut {cut} is not a set of instruction indices below {entry.len()}")
    replacement = _parse_circuit(step.get("replacement"), nqubits, f"{where}, replacement", symbolic_names)
    split = _cut_piece(entry, cut)
    if split is None:
        raise _fail(where, f"the cut {cut} cannot be taken out of the cycle in one piece")
    piece, rest = split
    # A rule's sides stand in the representative of the cut: its qubits
    # relabelled and its commuting instructions in canonical order. That
    # reorder changes the rule's gate cycle, so the rule is rebuilt in it.
    piece_rep, relabelling = piece.representative_with_perm()
    rule_expected = _canonical(
        replacement.permut(relabelling) + piece_rep.inverse(), where, "the replacement followed by the inverse of the cut"
    )
    if not _same_cycle(rule_expected, circuits[rule], where):
        raise _fail(where, f"the rule premise {rule} is not the replacement followed by the inverse of the cut ({rule_expected})")
    rewritten_expected = _canonical(replacement + rest, where, "the entry with the cut replaced")
    if not _same_cycle(rewritten_expected, circuits[rewritten], where):
        raise _fail(where, f"the rewritten premise {rewritten} is not the entry with the cut replaced ({rewritten_expected})")


def _find_cycle(deps: Sequence[tuple[int, int] | None]) -> int | None:
    """The first entry (by index) that lies on a dependency cycle, or None."""
    state = [0] * len(deps)  # 0 new, 1 on the stack, 2 done
    on_cycle: list[int] = []
    for root in range(len(deps)):
        if state[root]:
            continue
        stack: list[tuple[int, int]] = [(root, 0)]
        state[root] = 1
        while stack:
            node, k = stack[-1]
            dep = deps[node]
            if dep is None or k == 2:
                state[node] = 2
                stack.pop()
                continue
            stack[-1] = (node, k + 1)
            nxt = dep[k]
            if state[nxt] == 1:
                path = [s for s, _ in stack]
                on_cycle.extend(path[path.index(nxt) :])
            elif state[nxt] == 0:
                state[nxt] = 1
                stack.append((nxt, 0))
    return min(on_cycle) if on_cycle else None


def check_proof_document(doc: object) -> int:
    """check_proof_document(doc) -> int

    Checks a proof document already read from JSON; returns its number of
    entries. Raises `ProofCheckError` naming the first entry that fails.
    """
    version = doc.get("version") if isinstance(doc, dict) else None
    if not isinstance(doc, dict) or doc.get("format") != FORMAT or type(version) is not int or version != VERSION:
        raise _fail("document", f"not a {FORMAT} document of version {VERSION}")
    nqubits = _int(doc.get("nqubits"), "document", "nqubits")
    if not 0 <= nqubits <= MAX_QUBITS:
        raise _fail("document", f"nqubits must be between 0 and {MAX_QUBITS}, got {nqubits}")
    entries = doc.get("entries")
    if not isinstance(entries, list) or not entries:
        raise _fail("document", "the proof has no entries")
    circuits: list[Circ] = []
    deps: list[tuple[int, int] | None] = []
    symbolic_names: set[str] = set()
    for i, e in enumerate(entries):
        where = f"entry {i}"
        if not isinstance(e, dict):
            raise _fail(where, "not an object")
        circuits.append(_parse_circuit(e.get("identity"), nqubits, where, symbolic_names))
        premises = e.get("premises")
        if premises is None:
            deps.append(None)
            continue
        if not isinstance(premises, list) or len(premises) != 2:
            raise _fail(where, f"premises must be null or two indices, got {show(premises)}")
        lhs, rhs = (_int(p, where, "a premise index") for p in premises)
        for p in (lhs, rhs):
            if not 0 <= p < len(entries):
                raise _fail(where, f"premise index {p} is out of range (the proof has {len(entries)} entries)")
            if p == i:
                raise _fail(where, "depends on itself")
        deps.append((lhs, rhs))
    cycle = _find_cycle(deps)
    if cycle is not None:
        raise _fail(f"entry {cycle}", "depends on itself through a cycle of premises")
    claim = _parse_circuit(doc.get("claim"), nqubits, "claim", symbolic_names)
    # Every entry is simulated before any step is redone, so a changed
    # identity is named itself rather than through the entry it supports.
    for i, circ in enumerate(circuits):
        if not is_identity(circ):
            raise _fail(f"entry {i}", f"{circ} is not an identity (its unitary is not its trailing permutation)")
        point = symbolic_counterexample(circ)
        if point is not None:
            shown = ", ".join(f"θ{k} = {a:.6f}" for k, a in enumerate(point))
            raise _fail(f"entry {i}", f"{circ} is an identity at the generic angles of its symbols but not for "
                        f"all angles (not at {shown})")
    if claim != circuits[0]:
        raise _fail("entry 0", "is not the claimed identity")
    for i, circ in enumerate(circuits):
        dep = deps[i]
        if dep is not None:
            _check_step(i, circ, entries[i].get("step"), dep, circuits, nqubits, symbolic_names)
    return len(entries)


def check_proof_file(path: str | os.PathLike[str]) -> int:
    """check_proof_file(path) -> int

    Reads a proof document written by `Proof.dump_json` and checks it
    (`check_proof_document`); returns its number of entries. `path` is a
    str or os.PathLike naming a file (TypeError otherwise: an int is not
    taken as a file descriptor). Raises OSError, whose `filename` names the
    file, when it cannot be read, and `ProofCheckError` when it is longer than
    the reader's bound, is not UTF-8 JSON or the proof does not hold.
    Safe from any thread.
    """
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"check_proof_file: path must be str or os.PathLike, not {type(path).__name__}")
    name = os.fspath(path)
    with open(name, "rb") as f:
        try:
            # One byte past the bound tells a file at the bound from a longer one (or /dev/zero).
            data = f.read(MAX_DOCUMENT_BYTES + 1)
        except OSError as exc:
            raise OSError(exc.errno, exc.strerror, name) from None
    if len(data) > MAX_DOCUMENT_BYTES:
        raise _fail("document", f"longer than {MAX_DOCUMENT_BYTES} bytes")
    return check_proof_document(load_json(data, lambda why: _fail("document", why), invalid="not valid JSON"))
