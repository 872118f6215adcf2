"""How every long step shows its progress on standard error.

A step (a search level, the prover's build) reports `Moment`s; one renderer
draws them all. On a terminal each task is one bar that fits the terminal's
width, redrawn in place, and keeps its line when the next task starts.
Elsewhere (a log, a pipe) a status line is written when a task starts and
every few seconds within it. Every bar and line shows the task's elapsed
time and its rate."""
from __future__ import annotations

import os
import shutil
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Protocol, TextIO

STATUS_INTERVAL = 5.0
REDRAW_INTERVAL = 0.1
MIN_BAR_WIDTH = 10
MAX_BAR_WIDTH = 24


def format_bytes(n: float) -> str:
    for unit in ("B", "KiB", "MiB", "GiB"):
        if n < 1024 or unit == "GiB":
            return f"{n:.0f} {unit}" if unit in ("B", "KiB") else f"{n:.1f} {unit}"
        n /= 1024
    raise AssertionError("unreachable")


def format_seconds(s: float) -> str:
    if s < 60:
        return f"{s:.0f} s"
    if s < 3600:
        return f"{s // 60:.0f} min {s % 60:02.0f} s"
    return f"{s // 3600:.0f} h {s % 3600 // 60:02.0f} min"


@dataclass
class Moment:
    """One moment of a task. `label` names the task ("size 5"); `done` of
    `total` fills its bar; `unit` names what is counted (for the rate);
    `phrase` says the same in words for a status line ("12 of 40 queued
    circuits explored"); `words` are further figures; `rate` is the task's
    own rate in `unit` per second, or None to take done / elapsed."""

    label: str
    done: int
    total: int
    unit: str
    phrase: str
    words: Sequence[str] = field(default_factory=tuple)
    rate: float | None = None


class Display(Protocol):
    """Shows moments; `new_task` says a task has just started."""

    def show(self, moment: Moment, new_task: bool) -> None: ...

    def close(self) -> None: ...


class _Clocked:
    def __init__(self, clock: Callable[[], float]) -> None:
        self.clock = clock
        self.task_started = clock()

    def figures(self, m: Moment, now: float) -> list[str]:
        elapsed = now - self.task_started
        rate = m.rate if m.rate is not None else (m.done / elapsed if elapsed > 0 and m.done else None)
        out = list(m.words)
        if rate is not None:
            out.insert(min(1, len(out)), f"{rate:,.0f} {m.unit}/s")
        out.append(f"{format_seconds(elapsed)} elapsed")
        return out


class TerminalBars(_Clocked):
    """One bar per task, redrawn in place within the terminal's width."""

    def __init__(self, out: TextIO, clock: Callable[[], float] = time.monotonic,
                 width: Callable[[], int] | None = None) -> None:
        super().__init__(clock)
        self.out = out
        self.width = width or (lambda: _terminal_width(out))
        self.drawn = False
        self.last_draw = 0.0
        self.pending: Moment | None = None

    def show(self, moment: Moment, new_task: bool) -> None:
        now = self.clock()
        if new_task:
            if self.drawn:
                self._draw(final=True, now=now)
            self.task_started = now
        self.pending = moment
        if new_task or now - self.last_draw >= REDRAW_INTERVAL:
            self._draw(final=False, now=now)
            self.last_draw = now

    def _draw(self, final: bool, now: float) -> None:
        m = self.pending
        if m is None:
            return
        fraction = m.done / m.total if m.total else 1.0
        fraction = min(max(fraction, 0.0), 1.0)
        width = max(self.width() - 1, 20)
        # The bar gives way to the figures on a narrow terminal.
        bar_width = max(MIN_BAR_WIDTH, min(MAX_BAR_WIDTH, width - 62))
        filled = round(bar_width * fraction)
        line = f"{m.label} [{'#' * filled}{'-' * (bar_width - filled)}] {100 * fraction:3.0f}%"
        figures = self.figures(m, now)
        elapsed = figures.pop()
        # The first figure, the rate and the elapsed time always show; the
        # others go, last first, until the line fits.
        while len(figures) > 2 and len(line) + sum(2 + len(f) for f in (*figures, elapsed)) > width:
            figures.pop()
        line += " " + ", ".join([*figures, elapsed])
        self.out.write("\r" + line[:width] + "\x1b[K" + ("\n" if final else ""))
        self.out.flush()
        self.drawn = not final

    def close(self) -> None:
        if self.drawn:
            self._draw(final=True, now=self.clock())


class StatusLines(_Clocked):
    """A status line when a task starts and every few seconds within it."""

    def __init__(self, out: TextIO, clock: Callable[[], float] = time.monotonic) -> None:
        super().__init__(clock)
        self.out = out
        self.last_line = 0.0

    def show(self, moment: Moment, new_task: bool) -> None:
        now = self.clock()
        if new_task:
            self.task_started = now
        elif now - self.last_line < STATUS_INTERVAL:
            return
        self.last_line = now
        self.out.write(", ".join([f"{moment.label}: {moment.phrase}", *self.figures(moment, now)]) + "\n")
        self.out.flush()

    def close(self) -> None:
        pass


def _terminal_width(out: TextIO) -> int:
    try:
        return os.get_terminal_size(out.fileno()).columns or 80
    except (OSError, ValueError, AttributeError):
        return shutil.get_terminal_size().columns


def display_for(out: TextIO, lines_off_terminal: bool) -> Display | None:
    """Bars on a terminal; status lines elsewhere when asked for; else nothing."""
    if out.isatty():
        return TerminalBars(out)
    return StatusLines(out) if lines_off_terminal else None
