"""The two ways a subcommand fails on purpose, and the exit statuses they get.

Every expected failure is one line on standard error: `UsageError` for a bad
command line (status 2, worded like argparse), `CommandError` for a failure
while doing the work (status 1)."""
from __future__ import annotations

# As a shell reports a command ended by SIGINT.
EXIT_INTERRUPTED = 130


class CommandError(Exception):
    """An expected failure of a subcommand: reported in one line, exit 1."""


class UsageError(Exception):
    """A bad command-line value found after parsing: reported like argparse, exit 2."""


def escaped(text: str) -> str:
    """`text` with unprintable characters written as escapes (\\x00, \\n, ...)."""
    return "".join(c if c.isprintable() else c.encode("unicode_escape", "backslashreplace").decode("ascii")
                   for c in text)


def clipped(text: str, limit: int = 120) -> str:
    """`text` cut to at most `limit` characters, marking the cut."""
    return text if len(text) <= limit else text[: limit - 3] + "..."
