"""`trevalon check`: re-simulate the classes of a record file."""
from __future__ import annotations

import argparse
from typing import Any

from ..files import CLASS_RECORDS, load
from ..options import add_gate_option, add_seed_argument, add_subcommand, chosen_seed, seed_line


def run(args: argparse.Namespace) -> int:
    eccs = load(args.records, CLASS_RECORDS)
    seed = chosen_seed(args)
    failing = eccs.check(seed)
    for ecc in failing:
        print(f"failing class: {ecc}")
    print(f"{len(failing)} of {len(eccs)} classes fail the check")
    print(seed_line(seed))
    return 1 if failing else 0


def add_parser(sub: Any) -> None:
    check = add_subcommand(
        sub, "check",
        help="re-check a record file of classes on fresh random states",
        description="Re-simulate every class of a record file on a fresh random state and report "
        "the classes whose circuits no longer agree. Exit status 1 when any class fails.",
    )
    check.add_argument("records", metavar="RECORDS", help="record file of classes")
    add_seed_argument(check)
    add_gate_option(check)
    check.set_defaults(parser=check, run=run)
