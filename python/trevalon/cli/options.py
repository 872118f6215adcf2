"""Option types and the options several subcommands share.

Every number that crosses to the native layer is checked here, at parse
time, so that no value fails later with an overflow."""
from __future__ import annotations

import argparse
import math
import re
import secrets
from collections.abc import Callable
from typing import Any

from .errors import clipped, escaped

# Sizes, limits and seeds cross to the native layer as unsigned 64-bit integers.
U64_MAX = 2**64 - 1
MAX_QUBITS = 8
# Digits beyond these are never a meaningful count or size.
_MAX_DIGITS = 40


def add_subcommand(sub: Any, name: str, **kwargs: Any) -> argparse.ArgumentParser:
    """A subcommand's parser; options are never matched by a prefix (so `--gate`
    is never taken for `--gates`)."""
    parser: argparse.ArgumentParser = sub.add_parser(name, allow_abbrev=False, **kwargs)
    return parser


def bounded_int(low: int, high: int | None) -> Callable[[str], int]:
    """An argparse type for integers from `low` to `high`; without `high`, up
    to the native layer's limit (2^64 - 1), so no value fails later."""
    top = U64_MAX if high is None else high

    def convert(text: str) -> int:
        digits = text.strip().lstrip("+-")
        if len(digits) > _MAX_DIGITS or not digits.isdigit():
            if digits.isdigit():
                raise argparse.ArgumentTypeError(f"must be at most {top}, got {clipped(text, 40)}")
            raise argparse.ArgumentTypeError(f"invalid integer: {clipped(escaped(text), 40)!r}")
        value = int(text)
        if value < low or value > top:
            bound = f"between {low} and {high}" if high is not None else f"at least {low}"
            if value > U64_MAX:
                bound += f" and at most {U64_MAX}"
            raise argparse.ArgumentTypeError(f"must be {bound}, got {clipped(text, 40)}")
        return value

    return convert


def seconds(text: str) -> float:
    """A non-negative number of seconds; "inf" (or any huge value) means no limit."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid number: {clipped(escaped(text), 40)!r}") from None
    if math.isnan(value) or value < 0:
        raise argparse.ArgumentTypeError(f"must be a number of seconds, at least 0, got {clipped(text, 40)}")
    return value


_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}


def memory_size(text: str) -> int:
    """A byte count such as "512M", "4G", "1.5GiB" or "100000" (argparse type)."""
    m = re.fullmatch(r"\s*(\d{1,20}(?:\.\d{1,20})?)\s*([KMGT]?)(?:i?B)?\s*", text, re.IGNORECASE)
    if m is None:
        raise argparse.ArgumentTypeError(f"invalid memory size: {clipped(escaped(text), 40)!r} (e.g. 512M, 4G)")
    value = int(float(m.group(1)) * _UNITS[m.group(2).upper()])
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be more than 0 bytes, got {text!r}")
    return value


def add_seed_argument(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--seed", type=bounded_int(0, U64_MAX), metavar="N",
        help="seed every random draw with N (0 to 2**64-1) so the run can be repeated "
        "exactly; without it a random seed is drawn, and either way the seed is printed",
    )


def chosen_seed(args: argparse.Namespace) -> int:
    """The run's seed: --seed, or a fresh random one."""
    return int(args.seed) if args.seed is not None else secrets.randbits(64)


def seed_line(seed: int) -> str:
    """What a seeded run prints, so that it can be repeated."""
    return f"seed {seed} (repeat with --seed {seed})"


def add_gate_option(parser: argparse.ArgumentParser) -> None:
    """The --gate option of every subcommand that reads gate names."""
    parser.add_argument(
        "--gate", action="append", default=[], metavar="NAME=FILE.npy",
        help="define a gate NAME by the unitary in a NumPy .npy file (repeatable); "
        "use it in -g, in circuits and in record files",
    )
