"""`trevalon check-rewrite`: replay a rewrite certificate and check it by simulation."""
from __future__ import annotations

import argparse
from typing import Any

from ... import RewriteCheckError, check_rewrite_report
from ..circuits import read_program
from ..errors import CommandError, escaped
from ..files import CERTIFICATE, load
from ..options import add_subcommand


def run(args: argparse.Namespace) -> int:
    before, _ = read_program(args.input)
    after, _ = read_program(args.output)
    certificate = load(args.certificate, CERTIFICATE)
    try:
        report = check_rewrite_report(before, after, certificate)
    except RewriteCheckError as exc:
        raise CommandError(f"{escaped(args.certificate)}: {escaped(str(exc))}") from None
    print(f"ok: {report.steps} rewrite steps replayed from {args.input} to {args.output}")
    print("checked: " + "; ".join(report.checks))
    if not report.whole_circuit_checked:
        print(f"not checked: the whole circuits by simulation ({report.nqubits} qubits is beyond the simulation's reach)")
    return 0


def add_parser(sub: Any) -> None:
    chk = add_subcommand(
        sub, "check-rewrite",
        help="check a rewrite certificate from 'trevalon optimize' without the classes",
        description="Replay the certificate's steps on IN, check each replaced piece against its "
        "replacement by simulation, check that the replay ends in OUT and (up to 16 qubits) that OUT "
        "with the stated relabelling equals IN up to global phase, and say which checks were made. "
        "Names the first failing step and exits 1 on failure.",
    )
    chk.add_argument("input", metavar="IN", help="the original OpenQASM file")
    chk.add_argument("output", metavar="OUT", help="the optimised OpenQASM file")
    chk.add_argument("certificate", metavar="CERT", help="the certificate (JSON)")
    chk.set_defaults(parser=chk, run=run)
