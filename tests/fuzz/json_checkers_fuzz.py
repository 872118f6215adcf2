"""A seeded, structure-aware mutation fuzzer for the JSON readers of the two checkers.

Seeds are valid documents made with the package itself: certificates of
`optimize` on small random circuits and proofs of `IdentityProver.export_proof`
written by `Proof.dump_json`. Each run mutates one seed (values, types,
nesting, numbers, strings, deleted, duplicated and moved keys and items,
subtrees of other seeds), writes it as JSON, sometimes damages the text or its
bytes, and gives it to `check_rewrite_report` or `check_proof_file`. The only
exceptions allowed are `RewriteCheckError` and `ProofCheckError` (and
`OSError` for no file here); any other, or one input that takes longer than
`SLOW_SECONDS`, is a fault: its input is written to `crash-json_checkers-*`
in the working directory with a reproducer, and the exit status is 1.

    python3 tests/fuzz/json_checkers_fuzz.py SECONDS [--seed N]
"""
from __future__ import annotations

import argparse
import copy
import hashlib
import json
import os
import random
import sys
import tempfile
import time
import traceback
from typing import Any

import trevalon
from trevalon import Gate, IdentityProver, Program, RawECCs
from trevalon.proof_check import ProofCheckError, check_proof_document, check_proof_file

SLOW_SECONDS = 10.0
ALLOWED = (trevalon.RewriteCheckError, ProofCheckError)


# ---- seeds -----------------------------------------------------------------------


def _random_program(rng: random.Random, nqubits: int, size: int) -> Program:
    names = ["h", "t", "tdg", "x", "cx"]
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{nqubits}];"]
    while len(lines) - 3 < size:
        name = rng.choice(names)
        a, b = rng.sample(range(nqubits), 2)
        gate = f"cx q[{a}],q[{b}];" if name == "cx" else f"{name} q[{a}];"
        lines += [gate] * rng.choice((1, 2))
    return Program.from_qasm("\n".join(lines) + "\n")


def make_seeds(seed: int) -> tuple[list[tuple[Program, Program, Any]], list[Any]]:
    """(certificates as (before, after, document), proof documents), all valid."""
    rng = random.Random(seed)
    gates = [Gate.from_name(n) for n in ("h", "t", "cx", "x")]
    eccs = RawECCs.generate(trevalon.Evaluator(3), gates, 3)[0].simplify()
    index = eccs.index(7)
    certificates = []
    for nqubits, size in ((3, 12), (4, 30), (5, 50), (2, 8)):
        before = _random_program(rng, nqubits, size)
        result = trevalon.optimize(before, index)
        certificates.append((before, result.program, json.loads(result.certificate)))
    prover = IdentityProver.build_from_eccs(RawECCs.generate(trevalon.Evaluator(3), gates[:3], 3)[0].simplify())
    assumed = set(prover.get_assumed())
    proofs = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "p.json")
        for identity in eccs.to_identity_circuits():
            proof = prover.export_proof(identity[0], 3, 100000) if identity[0] not in assumed else None
            if proof is not None and len(proof.raw) > 1:
                proof.dump_json(path)
                with open(path, encoding="utf-8") as f:
                    proofs.append(json.load(f))
            if len(proofs) == 6:
                break
    return certificates, proofs


# ---- mutations -------------------------------------------------------------------


def _nodes(doc: Any, path: tuple[Any, ...] = ()) -> list[tuple[Any, ...]]:
    """Paths of every value in the document (the root is the empty path)."""
    out = [path]
    stack = [(doc, path)]
    while stack:
        value, where = stack.pop()
        items = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
        for key, child in items:
            out.append(where + (key,))
            stack.append((child, where + (key,)))
    return out


def _get(doc: Any, path: tuple[Any, ...]) -> Any:
    for key in path:
        doc = doc[key]
    return doc


def _random_value(rng: random.Random, donors: list[Any]) -> Any:
    choices = [
        lambda: rng.choice([0, 1, -1, 2, 7, 8, 255, 256, 2**31, 2**63, -(2**63), 10**30]),
        lambda: rng.choice([True, False, None]),
        lambda: rng.choice([0.5, -0.0, 1e308, float("inf"), float("-inf"), float("nan"), 3.0]),
        lambda: rng.choice(["", "h", "cx", "x", "t", "rz", "trevalon-proof", "trevalon rewrite certificate",
                            "\ud800", "h\x00", "é" * 3, "x" * 1000, "[[", "{"]),
        lambda: [],
        lambda: {},
        lambda: [rng.randrange(-2, 9) for _ in range(rng.randrange(5))],
        lambda: [[rng.choice(["h", "cx"]), [rng.randrange(4)]]],
        lambda: [[0, 1]],
        lambda: copy.deepcopy(rng.choice(_nodes_values(rng.choice(donors)))),
    ]
    return rng.choice(choices)()


def _nodes_values(doc: Any) -> list[Any]:
    return [_get(doc, p) for p in _nodes(doc)]


def mutate_tree(doc: Any, rng: random.Random, donors: list[Any]) -> Any:
    """One to four structural edits of a deep copy of `doc`."""
    doc = copy.deepcopy(doc)
    for _ in range(rng.randrange(1, 5)):
        paths = _nodes(doc)
        path = rng.choice(paths)
        value = _get(doc, path) if path else doc
        parent = _get(doc, path[:-1]) if path else None
        kind = rng.randrange(9)
        if kind == 0 and path:  # replace the value
            parent[path[-1]] = _random_value(rng, donors)
        elif kind == 1 and path:  # delete the key or item
            del parent[path[-1]]
        elif kind == 2 and isinstance(value, list) and value:  # duplicate or move an item
            i = rng.randrange(len(value))
            value.insert(rng.randrange(len(value) + 1), copy.deepcopy(value[i]) if rng.random() < 0.5 else value.pop(i))
        elif kind == 3 and path:  # extra nesting
            parent[path[-1]] = [value] if rng.random() < 0.5 else {"x": value}
        elif kind == 4 and path and isinstance(value, int) and not isinstance(value, bool):
            parent[path[-1]] = value + rng.choice([-1, 1, -value - 1, 1 << 20])
        elif kind == 5 and isinstance(value, dict):  # an extra key
            value[rng.choice(["steps", "moves", "step", "premises", "x", "perm"])] = _random_value(rng, donors)
        elif kind == 6 and path and isinstance(value, (list, dict)):  # change the container's type
            parent[path[-1]] = dict(enumerate(value)) if isinstance(value, list) else list(value.values())
        elif kind == 7 and isinstance(value, list) and len(value) > 1:
            value.reverse()
        elif kind == 8 and path and isinstance(value, str):
            parent[path[-1]] = value[: rng.randrange(len(value) + 1)] + rng.choice(["", "g", "\ud800", "(", "0"])
    return doc


def mutate_text(text: str, rng: random.Random) -> str | bytes:
    """The JSON text, sometimes damaged: deep nesting, a long number, a duplicate key, bytes edited."""
    kind = rng.randrange(8)
    if kind == 0:
        at = rng.randrange(len(text) + 1)
        depth = rng.choice([65, 1000, 100000])
        return text[:at] + "[" * depth + "]" * depth + text[at:]
    if kind == 1:
        digits = [i for i, c in enumerate(text) if c.isdigit()]
        if digits:
            at = rng.choice(digits)
            return text[:at] + "9" * rng.choice([41, 4301, 20000]) + text[at:]
    if kind == 2:
        return text.replace('{"', '{"' + rng.choice(["steps", "entries", "format"]) + '": 1, "', 1)
    if kind == 3:
        raw = bytearray(text.encode("utf-8", "surrogatepass"))
        for _ in range(rng.randrange(1, 6)):
            op = rng.randrange(4)
            at = rng.randrange(len(raw) + 1)
            if op == 0 and raw:
                raw[min(at, len(raw) - 1)] = rng.randrange(256)
            elif op == 1:
                raw[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4)))
            elif op == 2:
                del raw[at : at + rng.randrange(1, 16)]
            else:
                raw[at:at] = raw[at : at + rng.randrange(1, 64)]
        return bytes(raw)
    if kind == 4:
        return text[: rng.randrange(len(text) + 1)]
    return text


# ---- the loop --------------------------------------------------------------------


def _dump(doc: Any, rng: random.Random) -> str:
    return json.dumps(doc, ensure_ascii=rng.random() < 0.5, indent=rng.choice([None, 1]))


def _quietly(make: Any, *args: Any) -> Any:
    """make(*args) with the native progress lines on standard output and error dropped."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(1), os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        os.dup2(null, 2)
        return make(*args)
    finally:
        os.dup2(saved[0], 1)
        os.dup2(saved[1], 2)
        for fd in (null, *saved):
            os.close(fd)


def fuzz(seconds: float, seed: int) -> int:
    certificates, proofs = _quietly(make_seeds, seed)
    if len(certificates) < 4 or len(proofs) < 3:
        raise SystemExit(f"json_checkers: too few seeds ({len(certificates)} certificates, {len(proofs)} proofs)")
    for before, after, doc in certificates:  # the seeds hold, or the harness tests nothing
        trevalon.check_rewrite(before, after, json.dumps(doc))
    for doc in proofs:
        check_proof_document(doc)
    donors = [c[2] for c in certificates] + proofs
    rng = random.Random(seed)
    runs = 0
    deadline = time.monotonic() + seconds
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "proof.json")
        while time.monotonic() < deadline:
            runs += 1
            which = rng.random() < 0.5
            before, after, base = rng.choice(certificates) if which else (None, None, rng.choice(proofs))
            mutated = mutate_tree(base, rng, donors) if rng.random() < 0.9 else base
            try:
                text = _dump(mutated, rng)
            except (ValueError, RecursionError):
                continue  # not writable as JSON (a surrogate is; NaN is): nothing to read
            data = mutate_text(text, rng) if rng.random() < 0.3 else text
            start = time.monotonic()
            try:
                if which:
                    trevalon.check_rewrite(before, after, data)
                else:
                    with open(path, "wb") as f:
                        f.write(data if isinstance(data, bytes) else data.encode("utf-8", "surrogatepass"))
                    check_proof_file(path)
            except ALLOWED:
                pass
            except BaseException as exc:  # noqa: BLE001 - every other exception is the fault looked for
                if isinstance(exc, KeyboardInterrupt):
                    raise
                return report(data, which, before, after, traceback.format_exc(), runs, seed)
            if time.monotonic() - start > SLOW_SECONDS:
                return report(data, which, before, after, f"took {time.monotonic() - start:.1f} s", runs, seed)
    print(f"json_checkers: {runs} runs in {seconds:g} s without a fault (seed {seed})")
    return 0


def report(data: str | bytes, which: bool, before: Any, after: Any, why: str, runs: int, seed: int) -> int:
    raw = data if isinstance(data, bytes) else data.encode("utf-8", "surrogatepass")
    name = f"crash-json_checkers-{hashlib.sha1(raw).hexdigest()[:12]}"
    with open(name + ".json", "wb") as f:
        f.write(raw)
    if which:
        before.to_qasm_file(name + ".in.qasm")
        after.to_qasm_file(name + ".out.qasm")
        again = (f"import trevalon as t; t.check_rewrite(t.Program.from_qasm_file('{name}.in.qasm'), "
                 f"t.Program.from_qasm_file('{name}.out.qasm'), open('{name}.json', 'rb').read())")
    else:
        again = f"from trevalon.proof_check import check_proof_file; check_proof_file('{name}.json')"
    print(f"json_checkers: fault at run {runs} (seed {seed}):\n{why}\nreproduce with:\n  python3 -c \"{again}\"",
          file=sys.stderr)
    return 1


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("seconds", type=float)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    return fuzz(args.seconds, args.seed)


if __name__ == "__main__":
    sys.exit(main())
