"""OpenQASM files with measure, reset, barrier and if on the command line: `optimize` rewrites
each unitary block between those operations, and `check-rewrite` checks every block.

A block rewritten with a relabelling (wire k ends carrying the block's qubit r[k]) moves its
qubits; `QasmDocument.with_blocks` renames everything after it so each operation acts on the
wire that carries its qubit. The certificate of such a file is one JSON object,
    {"format": "trevalon document certificate", "version": 1, "blocks": [C0, C1, ...]}
with block b's own certificate as `optimize` writes it at blocks[b]. Files without kept
operations never come here: their output and certificate are those of a plain program.
"""
from __future__ import annotations

import json
from collections.abc import Callable
from typing import Any, NamedTuple

from .. import Optimized, Program, QasmDocument, RewriteCheckError, RewriteReport, check_rewrite_report
from .._json_document import load_json, show
from .._local_steps import is_int

FORMAT = "trevalon document certificate"
VERSION = 1
# An empty block, or a share too small to mean a search, takes the greedy pass alone (limit 0);
# a positive share stays above it so it never rounds to that meaning.
MIN_SHARE_SECONDS = 1e-3


class DocumentRewrite(NamedTuple):
    """The rewritten document, each block's certificate (JSON text), and the gates of all
    blocks before and after as single programs (for the counts the summary prints)."""

    document: QasmDocument
    certificates: list[str]
    before: Program
    after: Program


def has_kept_ops(document: QasmDocument) -> bool:
    """True when the file holds a measure, reset, barrier or if."""
    return len(document.blocks) > 1


def joined(blocks: list[Program]) -> Program:
    """All the blocks' gates in order, as one program (for gate lists and counts)."""
    if len(blocks) == 1:
        return blocks[0]
    width = blocks[0].nqubits
    return Program(width, [(gate, qubits) for block in blocks for gate, qubits in block.instrs()])


def block_time_limits(document: QasmDocument, time_limit: float) -> list[float]:
    """The time limit shared among the blocks by their gate counts (0 and inf are everyone's)."""
    sizes = [len(block) for block in document.blocks]
    total = sum(sizes)
    if time_limit == 0 or time_limit == float("inf") or total == 0:
        return [time_limit if size else 0.0 for size in sizes]
    return [max(time_limit * size / total, MIN_SHARE_SECONDS) if size else 0.0 for size in sizes]


def optimize_document(document: QasmDocument, time_limit: float,
                      optimize_block: Callable[[Program, float], Optimized]) -> DocumentRewrite:
    """Each block rewritten by `optimize_block(block, its share of time_limit)`, placed with the
    operations renamed after it."""
    results = [optimize_block(block, limit)
               for block, limit in zip(document.blocks, block_time_limits(document, time_limit))]
    rewritten = document.with_blocks([r.program for r in results], [r.relabelling for r in results])
    return DocumentRewrite(rewritten, [r.certificate for r in results], joined(document.blocks),
                           joined(rewritten.blocks))


def certificate_bundle(certificates: list[str]) -> str:
    """The document certificate holding each block's certificate text unchanged."""
    inner = ",\n".join(c.strip() for c in certificates)
    return f'{{"format": "{FORMAT}", "version": {VERSION}, "blocks": [\n{inner}\n]}}\n'


def _block_certificates(bundle: str | bytes, nblocks: int) -> list[Any]:
    doc = load_json(bundle, lambda why: RewriteCheckError(f"certificate: {why}"))
    if not isinstance(doc, dict) or doc.get("format") != FORMAT:
        raise RewriteCheckError(f"certificate: the input has kept operations, so the certificate must be a "
                                f"{FORMAT!r} (one certificate per block)")
    if doc.get("version") != VERSION:
        raise RewriteCheckError(f"certificate: version {show(doc.get('version'))} is not {VERSION}")
    blocks = doc.get("blocks")
    if not isinstance(blocks, list) or len(blocks) != nblocks:
        count = len(blocks) if isinstance(blocks, list) else show(blocks)
        raise RewriteCheckError(f"certificate: the input has {nblocks} blocks, the certificate holds {count}")
    return blocks


def _relabelling_of(block: Any, b: int, nqubits: int) -> list[int]:
    stated = block.get("relabelling") if isinstance(block, dict) else None
    if not (isinstance(stated, list) and len(stated) == nqubits and all(is_int(q) for q in stated)
            and sorted(stated) == list(range(nqubits))):
        raise RewriteCheckError(f"block {b}: relabelling: {show(stated)} is not a permutation of the "
                                f"{nqubits} qubits")
    return stated


def check_document(before: QasmDocument, after: QasmDocument, bundle: str | bytes) -> list[RewriteReport]:
    """Checks every block's certificate (on the qubit order it was rewritten in) and that the
    output's registers, kept operations and relabelling are the input's renamed by the blocks'
    relabellings. Raises RewriteCheckError naming the block or what differs."""
    blocks = _block_certificates(bundle, len(before.blocks))
    if len(after.blocks) != len(before.blocks) or after.nqubits != before.nqubits:
        raise RewriteCheckError(f"operations: the output has {len(after.blocks) - 1} kept operations on "
                                f"{after.nqubits} qubits, the input {len(before.blocks) - 1} on {before.nqubits}")
    relabellings = [_relabelling_of(block, b, before.nqubits) for b, block in enumerate(blocks)]
    unplaced = after.unplaced_blocks(relabellings)
    reports = []
    for b, block in enumerate(blocks):
        try:
            # A number too long to read back stays a string, which no field accepts.
            text = json.dumps(block, default=show)
            reports.append(check_rewrite_report(before.blocks[b], unplaced[b], text))
        except RewriteCheckError as exc:
            raise RewriteCheckError(f"block {b}: {exc}") from None
    expected = before.with_blocks(unplaced, relabellings)
    if expected.registers != after.registers:
        raise RewriteCheckError("registers: the output declares other registers than the input")
    if expected.ops() != after.ops():
        first = next(k for k, (x, y) in enumerate(zip(expected.ops(), after.ops())) if x != y)
        raise RewriteCheckError(f"operations: kept operation {first} is not the input's, renamed by the "
                                "relabellings of the blocks before it")
    stated = after.relabelling if after.relabelling != list(range(after.nqubits)) else None
    if expected.relabelling != stated:
        raise RewriteCheckError(f"relabelling: the blocks give {show(expected.relabelling)}, the output states "
                                f"{show(stated)}")
    return reports
