"""The `trevalon` command: generate classes, build provers, check and prove.

Every subcommand reports expected failures (a missing or damaged file, an
unknown gate, a circuit that is not an identity) as one line on standard
error and a non-zero exit status, never as a traceback: 2 for a bad command
line, 1 for a failure while doing the work. A reader that goes away (`| head`)
ends the command quietly, with the status of a tool killed by SIGPIPE. Each
subcommand lives in its own module, which adds its parser with `add_parser`
and runs it with `run`.
"""
from __future__ import annotations

import argparse
import os
import signal
import sys
from collections.abc import Callable, Sequence
from typing import NoReturn

from .. import NativeAbort
from . import check, demo, generate, proof, prove
from .common import CommandError, UsageError, define_gates, parse_circuit, parse_gates, parse_identity

__all__ = ["build_parser", "main", "parse_circuit", "parse_gates", "parse_identity"]

# In the order `trevalon --help` lists them.
SUBCOMMANDS = (generate, prove, check, proof, demo)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="trevalon",
        description="Find and prove equalities between small quantum circuits. "
        "Without a subcommand, runs a short demonstration (the same as 'trevalon demo').",
    )
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    for command in SUBCOMMANDS:
        command.add_parser(sub)
    return parser


def _one_line(exc: BaseException) -> str:
    text = " ".join(str(exc).split())
    return text if len(text) <= 300 else text[:297] + "..."


def _fail(parser: argparse.ArgumentParser, message: str) -> NoReturn:
    parser.exit(1, f"{parser.prog}: error: {message}\n")


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.command is None:
        args = parser.parse_args(["demo", *(argv or [])])
    command_parser: argparse.ArgumentParser = args.parser
    run: Callable[[argparse.Namespace], int] = args.run
    try:
        define_gates(getattr(args, "gate", []))
        status = run(args)
        sys.stdout.flush()  # a closed pipe shows here, not at interpreter exit
        return status
    except UsageError as exc:
        command_parser.error(str(exc))
    except BrokenPipeError:
        return _reader_gone()
    except (CommandError, OSError, ValueError, NativeAbort) as exc:
        _fail(parser, _one_line(exc))
    except KeyboardInterrupt:
        parser.exit(130, f"{parser.prog}: interrupted\n")


def _reader_gone() -> int:
    # Python would flush standard output once more at exit and complain;
    # point it at /dev/null so the end is as quiet as a tool killed by SIGPIPE.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)
    return 128 + signal.SIGPIPE
