"""The `trevalon` command: generate classes, build provers, check and prove.

Every subcommand reports expected failures (a missing or damaged file, an
unknown gate, a circuit that is not an identity) as one line on standard
error and a non-zero exit status, never as a traceback: 2 for a bad command
line, 1 for a failure while doing the work. A reader that goes away (`| head`)
ends the command quietly, with the status of a tool killed by SIGPIPE.

Layout: `commands/` holds one module per subcommand; the modules beside it
are the steps they share (options, gates, circuits, files, generation,
proving, progress). A command never imports another command."""
from __future__ import annotations

import argparse
import os
import signal
import sys
from collections.abc import Callable, Sequence
from typing import NoReturn

from .. import NativeAbort
from .circuits import parse_circuit, parse_identity
from .commands import check, check_proof, check_rewrite, demo, generate, optimize, proof, prove
from .errors import EXIT_INTERRUPTED, CommandError, UsageError, clipped, escaped
from .gates import define_gates, parse_gates

__all__ = ["build_parser", "main", "parse_circuit", "parse_gates", "parse_identity"]

# In the order `trevalon --help` lists them.
SUBCOMMANDS = (generate, prove, check, proof, check_proof, optimize, check_rewrite, demo)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="trevalon",
        allow_abbrev=False,
        description="Find and prove equalities between small quantum circuits. "
        "Without a subcommand, runs a short demonstration (the same as 'trevalon demo').",
    )
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    for command in SUBCOMMANDS:
        command.add_parser(sub)
    return parser


def _one_line(exc: BaseException) -> str:
    return clipped(" ".join(escaped(str(exc)).split()), 300)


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
        command_parser.error(escaped(str(exc)))
    except BrokenPipeError:
        return _reader_gone()
    except (CommandError, OSError, ValueError, NativeAbort, MemoryError) as exc:
        _fail(parser, _one_line(exc))
    except KeyboardInterrupt:
        parser.exit(EXIT_INTERRUPTED, f"{parser.prog}: interrupted\n")


def _reader_gone() -> int:
    # Python would flush standard output once more at exit and complain;
    # point it at /dev/null so the end is as quiet as a tool killed by SIGPIPE.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)
    return 128 + signal.SIGPIPE
