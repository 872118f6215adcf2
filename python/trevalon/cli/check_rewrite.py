"""`trevalon check-rewrite`: replay a rewrite certificate and check it by simulation."""
from __future__ import annotations

import argparse
from typing import Any

from .. import RewriteCheckError, check_rewrite
from .common import CommandError
from .optimize import read_program


def run(args: argparse.Namespace) -> int:
    before = read_program(args.input)
    after = read_program(args.output)
    try:
        with open(args.certificate, "rb") as f:
            data = f.read()
    except OSError as exc:
        raise CommandError(f"cannot read {args.certificate}: {exc.strerror}") from None
    try:
        certificate = data.decode("utf-8")
    except UnicodeDecodeError:
        raise CommandError("certificate: not JSON text (not UTF-8)") from None
    try:
        steps = check_rewrite(before, after, certificate)
    except RewriteCheckError as exc:
        raise CommandError(str(exc)) from None
    print(f"ok: {steps} rewrite steps replayed from {args.input} to {args.output}")
    return 0


def add_parser(sub: Any) -> None:
    chk: argparse.ArgumentParser = sub.add_parser(
        "check-rewrite",
        help="check a rewrite certificate from 'trevalon optimize' without the classes",
        description="Replay the certificate's steps on IN, check each replaced piece against its "
        "replacement by simulation, check that the replay ends in OUT and (up to 12 qubits) that OUT "
        "with the stated relabelling equals IN up to global phase. Names the first failing step and "
        "exits 1 on failure.",
    )
    chk.add_argument("input", metavar="IN", help="the original OpenQASM file")
    chk.add_argument("output", metavar="OUT", help="the optimised OpenQASM file")
    chk.add_argument("certificate", metavar="CERT", help="the certificate (JSON)")
    chk.set_defaults(parser=chk, run=run)
