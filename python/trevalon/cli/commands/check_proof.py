"""`trevalon check-proof`: verify a proof file without a prover."""
from __future__ import annotations

import argparse
import os
import sys
from typing import Any

from ...proof_check import ProofCheckError, check_proof_file
from ..errors import CommandError, escaped
from ..options import add_subcommand


def run(args: argparse.Namespace) -> int:
    shown = escaped(args.file)
    if os.path.isdir(args.file):
        raise CommandError(f"{shown}: is a directory, expected a proof file")
    try:
        entries = check_proof_file(args.file)
    except OSError as exc:
        raise CommandError(f"{shown}: cannot read the proof file ({escaped(exc.strerror or str(exc))})") from None
    except ProofCheckError as exc:
        raise CommandError(f"{shown}: {escaped(str(exc))}") from None
    print(f"{args.file}: the proof holds ({entries} entries checked)", file=sys.stdout)
    return 0


def add_parser(sub: Any) -> None:
    check = add_subcommand(
        sub, "check-proof",
        help="verify a proof file (from 'trevalon proof --json') without a prover",
        description="Check a proof file: every entry is an identity (by simulating its unitary), every derived "
        "entry follows from its premises by its recorded step, and the premises form no cycle. "
        "Exit status 0 when the proof holds, 1 with the first failing entry otherwise.",
    )
    check.add_argument("file", metavar="FILE", help="proof file written by 'trevalon proof --json' or Proof.dump_json")
    check.set_defaults(parser=check, run=run)
