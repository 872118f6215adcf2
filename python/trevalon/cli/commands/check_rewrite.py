"""`trevalon check-rewrite`: replay a rewrite certificate and check it by simulation."""
from __future__ import annotations

import argparse
from typing import Any

from ... import RewriteCheckError, check_rewrite_report
from ..documents import check_document, has_kept_ops
from ..errors import CommandError, escaped
from ..files import CERTIFICATE, QASM_DOCUMENT, load
from ..options import add_subcommand

KEPT_OPERATIONS_CHECK = "the kept operations and registers are the input's, renamed by the blocks' relabellings"


def run(args: argparse.Namespace) -> int:
    before = load(args.input, QASM_DOCUMENT)
    after = load(args.output, QASM_DOCUMENT)
    certificate = load(args.certificate, CERTIFICATE)
    try:
        if has_kept_ops(before) or has_kept_ops(after):
            reports = check_document(before, after, certificate)
        else:
            reports = [check_rewrite_report(before.blocks[0], after.blocks[0], certificate)]
    except RewriteCheckError as exc:
        raise CommandError(f"{escaped(args.certificate)}: {escaped(str(exc))}") from None
    steps = sum(report.steps for report in reports)
    checks = list(dict.fromkeys(check for report in reports for check in report.checks))
    if len(reports) > 1:
        # One count for all blocks instead of one phrase per block.
        checks = [f"replayed {steps} steps in {len(reports)} blocks"] + [
            check for check in checks if not check.startswith("replayed ")] + [KEPT_OPERATIONS_CHECK]
    print(f"ok: {steps} rewrite steps replayed from {args.input} to {args.output}")
    print("checked: " + "; ".join(checks))
    unchecked = [report for report in reports if not report.whole_circuit_checked]
    if unchecked:
        print(f"not checked: the whole circuits by simulation ({unchecked[0].nqubits} qubits is beyond the "
              "simulation's reach)")
    return 0


def add_parser(sub: Any) -> None:
    chk = add_subcommand(
        sub, "check-rewrite",
        help="check a rewrite certificate from 'trevalon optimize' without the classes",
        description="Replay the certificate's steps on IN, check each replaced piece against its "
        "replacement by simulation, check that the replay ends in OUT and (up to 16 qubits) that OUT "
        "with the stated relabelling equals IN up to global phase, and say which checks were made. "
        "Names the first failing step and exits 1 on failure. For files with measure, reset, barrier "
        "or if, every unitary block is checked against its own certificate, and the kept operations "
        "must be IN's, renamed onto the wires the relabellings move their qubits to.",
    )
    chk.add_argument("input", metavar="IN", help="the original OpenQASM file")
    chk.add_argument("output", metavar="OUT", help="the optimised OpenQASM file")
    chk.add_argument("certificate", metavar="CERT", help="the certificate (JSON)")
    chk.set_defaults(parser=chk, run=run)
