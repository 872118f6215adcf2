"""Checks a proof document (`Proof.dump_json`) without a prover.

A proof holds when:

- every entry is an identity: the unitary of its gates, built here with
  NumPy from the gates' matrices, followed by its trailing permutation is
  the identity up to a global phase (at most 8 qubits);
- every derived entry follows from its two premises by its recorded step:
  with S the cut instructions of the entry and A the replacement, the rule
  premise is the canonical form of "A then S^-1" and the rewritten premise
  the canonical form of A followed by the rest of the entry's cycle;
- every premise index is in range, no entry depends on itself, directly or
  through a cycle, and entry 0 is the claimed identity.

Only the circuit model of the native module is used (gates by name, circuit
concatenation, rotation, inversion and canonical forms); the prover and its
tracker are not. The first failing entry is named in a `ProofCheckError`.
"""
from __future__ import annotations

import json
from collections.abc import Sequence
from typing import Any

import numpy as np

from . import Circ, Gate, Instr, NativeAbort
from ._tensor_sim import apply_gate

__all__ = ["ProofCheckError", "check_proof_document", "check_proof_file"]

MAX_QUBITS = 8
FORMAT = "trevalon-proof"
VERSION = 1
# |U - phase * I| entries below this count as equal; gate matrices are
# double precision and circuits at most a few dozen gates long.
TOLERANCE = 1e-6


class ProofCheckError(ValueError):
    """A proof document that does not hold; the message names the first failing entry."""


def _fail(where: str, why: str) -> ProofCheckError:
    return ProofCheckError(f"{where}: {why}")


def _int(value: object, where: str, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise _fail(where, f"{what} is not an integer: {value!r}")
    return value


def _parse_circuit(obj: object, nqubits: int, where: str) -> Circ:
    if not isinstance(obj, dict) or not isinstance(obj.get("gates"), list) or not isinstance(obj.get("perm"), list):
        raise _fail(where, "a circuit needs a list 'gates' and a list 'perm'")
    perm = [_int(p, where, "a permutation entry") for p in obj["perm"]]
    if sorted(perm) != list(range(len(perm))) or len(perm) > nqubits:
        raise _fail(where, f"{perm} is not a permutation of at most {nqubits} qubits")
    instrs: list[Instr] = []
    for k, g in enumerate(obj["gates"]):
        if not isinstance(g, dict) or not isinstance(g.get("gate"), str) or not isinstance(g.get("qubits"), list):
            raise _fail(where, f"gate {k} needs a name 'gate' and a list 'qubits'")
        gate = Gate.from_name(g["gate"])
        if gate is None:
            raise _fail(where, f"gate {k}: unknown gate {g['gate']!r}")
        qubits = [_int(q, where, f"gate {k}: a qubit") for q in g["qubits"]]
        if len(qubits) != gate.nqargs or len(set(qubits)) != len(qubits) or any(not 0 <= q < len(perm) for q in qubits):
            raise _fail(
                where, f"gate {k}: {g['gate']} needs {gate.nqargs} distinct qubits below {len(perm)}, got {qubits}"
            )
        instrs.append(Instr(gate, qubits))
    return Circ(instrs, perm)


def _qubits(instr: Instr) -> list[int]:
    return [q for q in instr.qargs if q != 255]


def _unitary(circ: Circ) -> np.ndarray[Any, np.dtype[np.complex128]]:
    """The matrix of the gates; qubit q is bit q of the index, a gate's first qubit its matrix's high bit."""
    n = len(circ.perm)
    dim = 1 << n
    u = np.eye(dim, dtype=np.complex128).reshape((2,) * n + (dim,))
    for instr in circ.instrs:
        u = apply_gate(u, instr.gate.matrix, _qubits(instr), n)
    return u.reshape(dim, dim)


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
    """
    target = _permutation_matrix(circ.perm) @ _unitary(circ)
    phase = target[0, 0]
    if abs(abs(phase) - 1) > TOLERANCE:
        return False
    return bool(np.allclose(target, phase * np.eye(target.shape[0]), atol=TOLERANCE, rtol=0))


def _canonical(circ: Circ, where: str, what: str) -> Circ:
    try:
        return circ.rotate_representative().inner
    except NativeAbort:
        raise _fail(where, f"{what} is not an identity") from None


def _rest_after_cut(circ: Circ, cut: Sequence[int]) -> tuple[Circ, Circ] | None:
    """(S, R): the cut instructions brought to the front of the cycle, and the rest with the permutation.

    The cycle is rotated until the cut is convex in linear order (no uncut
    instruction between cut ones both follows and precedes cut ones on the
    wires); the uncut instructions in between go before the cut when they do
    not follow it, after it otherwise. None when no rotation works.
    """
    n = circ.len()
    for k in range(n):
        # The last k instructions come to the front, carried back through
        # the permutation; the others keep the entry's labels.
        z = circ.rotate(-k) if k else circ
        instrs = z.instrs
        chosen = sorted((i + k) % n for i in cut)
        lo, hi = chosen[0], chosen[-1]
        selected = set(chosen)
        # Instructions in (lo, hi) reached on the wires from a cut one.
        tainted: set[int] = set()
        wires: set[int] = set()
        for i in range(lo, hi + 1):
            qs = set(_qubits(instrs[i]))
            if i in selected:
                wires |= qs
            elif qs & wires:
                tainted.add(i)
                wires |= qs
        # Convex when no tainted instruction precedes a later cut one on a wire.
        convex = True
        for t in tainted:
            reach = set(_qubits(instrs[t]))
            for j in range(t + 1, hi + 1):
                qs = set(_qubits(instrs[j]))
                if qs & reach:
                    if j in selected:
                        convex = False
                        break
                    reach |= qs
            if not convex:
                break
        if not convex:
            continue
        between = [i for i in range(lo + 1, hi) if i not in selected]
        before = [instrs[i] for i in range(lo)] + [instrs[i] for i in between if i not in tainted]
        after = [instrs[i] for i in between if i in tainted] + [instrs[i] for i in range(hi + 1, n)]
        piece = [instrs[i] for i in chosen]
        gathered = Circ(before + piece + after, z.perm).rotate(len(before))
        width = list(range(len(circ.perm)))
        return Circ(gathered.instrs[: len(piece)], width), Circ(gathered.instrs[len(piece) :], gathered.perm)
    return None


def _check_step(i: int, entry: Circ, step: object, premises: Sequence[int], circuits: Sequence[Circ], nqubits: int) -> None:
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
    cut = [_int(c, where, "a cut index") for c in cut]
    if len(set(cut)) != len(cut) or any(not 0 <= c < entry.len() for c in cut):
        raise _fail(where, f"the cut {cut} is not a set of instruction indices below {entry.len()}")
    replacement = _parse_circuit(step.get("replacement"), nqubits, f"{where}, replacement")
    split = _rest_after_cut(entry, cut)
    if split is None:
        raise _fail(where, f"the cut {cut} cannot be taken out of the cycle in one piece")
    piece, rest = split
    rule_expected = _canonical(replacement + piece.inverse(), where, "the replacement followed by the inverse of the cut")
    if rule_expected != circuits[rule]:
        raise _fail(where, f"the rule premise {rule} is not the replacement followed by the inverse of the cut ({rule_expected})")
    rewritten_expected = _canonical(replacement + rest, where, "the entry with the cut replaced")
    if rewritten_expected != circuits[rewritten]:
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
    if not isinstance(doc, dict) or doc.get("format") != FORMAT or doc.get("version") != VERSION:
        raise _fail("document", f"not a {FORMAT} document of version {VERSION}")
    nqubits = _int(doc.get("nqubits"), "document", "nqubits")
    if not 0 <= nqubits <= MAX_QUBITS:
        raise _fail("document", f"nqubits must be between 0 and {MAX_QUBITS}, got {nqubits}")
    entries = doc.get("entries")
    if not isinstance(entries, list) or not entries:
        raise _fail("document", "the proof has no entries")
    circuits: list[Circ] = []
    deps: list[tuple[int, int] | None] = []
    for i, e in enumerate(entries):
        where = f"entry {i}"
        if not isinstance(e, dict):
            raise _fail(where, "not an object")
        circuits.append(_parse_circuit(e.get("identity"), nqubits, where))
        premises = e.get("premises")
        if premises is None:
            deps.append(None)
            continue
        if not isinstance(premises, list) or len(premises) != 2:
            raise _fail(where, f"premises must be null or two indices, got {premises!r}")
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
    claim = _parse_circuit(doc.get("claim"), nqubits, "claim")
    # Every entry is simulated before any step is redone, so a changed
    # identity is named itself rather than through the entry it supports.
    for i, circ in enumerate(circuits):
        if not is_identity(circ):
            raise _fail(f"entry {i}", f"{circ} is not an identity (its unitary is not its trailing permutation)")
    if claim != circuits[0]:
        raise _fail("entry 0", "is not the claimed identity")
    for i, circ in enumerate(circuits):
        dep = deps[i]
        if dep is not None:
            _check_step(i, circ, entries[i].get("step"), dep, circuits, nqubits)
    return len(entries)


def check_proof_file(path: str) -> int:
    """check_proof_file(path) -> int

    Reads a proof document written by `Proof.dump_json` and checks it
    (`check_proof_document`); returns its number of entries. Raises OSError
    when the file cannot be read and `ProofCheckError` when it is not valid
    JSON or the proof does not hold.
    """
    with open(path, encoding="utf-8") as f:
        try:
            doc = json.load(f)
        except json.JSONDecodeError as exc:
            raise _fail("document", f"not valid JSON: {exc}") from None
    return check_proof_document(doc)
