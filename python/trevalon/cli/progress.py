"""What `trevalon generate` shows while it searches, and the guard that stops
it before a level that would not fit in memory.

The search calls a `LevelWatcher` when each breadth-first level starts and
after each batch of work (`RawECCs.generate_levels`). The levels grow by a
factor that the previous levels show, so the watcher predicts from them the
classes, the time and the peak memory still to come. Before a level starts it
compares the predicted peak with the memory limit and declines the level when
it would not fit: the search then ends with every class up to the previous
size, which the command line saves.

Figures go to standard error: on a terminal one bar per level, redrawn in
place; otherwise, on request, one status line when a level starts and every
few seconds.
"""
from __future__ import annotations

import argparse
import os
import re
import time
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Protocol, TextIO

# Bytes one class costs at the least: its bucket, its index slot and a cell.
MIN_BYTES_PER_CLASS = 64
# What a class costs until the map has grown enough to measure it (about
# what the map measures at scale, rounded up).
TYPICAL_BYTES_PER_CLASS = 160
MEASURABLE_GROWTH = 16 << 20
# What turning the map into classes and writing them adds to the search's peak.
AFTER_SEARCH_FACTOR = 1.25
STATUS_INTERVAL = 5.0
REDRAW_INTERVAL = 0.1
BAR_WIDTH = 24

_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}


def parse_memory(text: str) -> int:
    """A byte count such as "512M", "4G", "1.5GiB" or "100000" (argparse type)."""
    m = re.fullmatch(r"\s*(\d+(?:\.\d+)?)\s*([KMGT]?)(?:i?B)?\s*", text, re.IGNORECASE)
    if m is None:
        raise argparse.ArgumentTypeError(f"invalid memory size: {text!r} (e.g. 512M, 4G)")
    value = int(float(m.group(1)) * _UNITS[m.group(2).upper()])
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be more than 0 bytes, got {text!r}")
    return value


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


def resident_bytes() -> int:
    """This process's resident memory now."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _meminfo_available() -> int | None:
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


def _cgroup_limit() -> int | None:
    try:
        with open("/sys/fs/cgroup/memory.max") as f:
            text = f.read().strip()
    except OSError:
        return None
    return int(text) if text.isdigit() else None


def memory_limit(requested: int | None) -> tuple[int, str]:
    """The bytes this process may grow to, and what sets them.

    `--max-memory` when given; otherwise what it holds now plus what the
    system still has available, within the control group's limit."""
    if requested is not None:
        return requested, "--max-memory"
    available = _meminfo_available()
    limits = [] if available is None else [resident_bytes() + available]
    cgroup = _cgroup_limit()
    if cgroup is not None:
        limits.append(cgroup)
    return (min(limits), "available") if limits else (1 << 62, "available")


@dataclass
class Refusal:
    """A level the guard declined: its size, predicted peak and the limit."""

    size: int
    estimate: float
    limit: int
    source: str


class LevelModel:
    """Classes and memory at the start of each level, and what they predict.

    Index k of `classes` is the number of classes with every circuit of up to
    k instructions recorded (k = 0: the root)."""

    def __init__(self, base_resident: int) -> None:
        self.classes: list[int] = []
        self.queued: list[int] = []
        self.resident_at: list[int] = []
        self.resident = base_resident

    def start_level(self, classes: int, queued: int, resident: int) -> None:
        self.classes.append(classes)
        self.queued.append(queued)
        self.resident_at.append(resident)
        self.resident = resident

    def growth(self) -> float | None:
        if len(self.classes) < 2 or self.classes[-2] == 0:
            return None
        return max(self.classes[-1] / self.classes[-2], 1.0)

    def bytes_per_class(self) -> float:
        """What one more class costs, measured over the last level: the
        search's fixed buffers (a batch of fingerprints, thread scratch) are
        paid once early on and would inflate an average over all classes."""
        if len(self.classes) < 2 or self.resident_at[-1] - self.resident_at[-2] < MEASURABLE_GROWTH:
            return TYPICAL_BYTES_PER_CLASS
        grown = self.resident_at[-1] - self.resident_at[-2]
        return max(grown / max(self.classes[-1] - self.classes[-2], 1), MIN_BYTES_PER_CLASS)

    def classes_at(self, size: int) -> float:
        """Predicted classes once every circuit up to `size` is recorded."""
        known = len(self.classes) - 1
        if size <= known:
            return float(self.classes[size])
        g = self.growth() or 1.0
        return self.classes[-1] * g ** (size - known)

    def peak_at(self, size: int) -> float:
        """Predicted peak resident bytes of a run that records up to `size`."""
        grown = self.bytes_per_class() * (self.classes_at(size) - self.classes[-1])
        return (self.resident + max(grown, 0.0)) * AFTER_SEARCH_FACTOR

    def queued_at(self, level: int) -> float:
        """Predicted queued circuits of the level at index `level`."""
        if level < len(self.queued):
            return float(self.queued[level])
        last, before = self.queued[-1], (self.queued[-2] if len(self.queued) > 1 else 0)
        g = last / before if before else 1.0
        return last * g ** (level - len(self.queued) + 1)


class LevelWatcher:
    """The `watch` of `RawECCs.generate_levels`: guards memory, feeds a display."""

    def __init__(self, max_size: int, limit: tuple[int, str], display: Display | None,
                 resident: Callable[[], int] = resident_bytes, clock: Callable[[], float] = time.monotonic) -> None:
        self.max_size = max_size
        self.limit, self.limit_source = limit
        self.display = display
        self.resident = resident
        self.clock = clock
        self.model = LevelModel(resident())
        self.refused: Refusal | None = None
        self.last: Mapping[str, int] = {}
        self.level_started = clock()
        self.level_evaluated = 0

    def __call__(self, status: Mapping[str, int]) -> bool:
        self.last = status
        now = self.clock()
        if status["level_explored"] == 0:
            self.model.start_level(status["classes"], status["level_queued"], self.resident())
            self.level_started = now
            self.level_evaluated = status["evaluated"]
            size = status["size"]
            if self.model.growth() is not None or len(self.model.classes) == 1:
                estimate = self.model.peak_at(size) if self.model.growth() else float(self.model.resident)
                if estimate > self.limit:
                    self.refused = Refusal(size, estimate, self.limit, self.limit_source)
                    return False
        if self.display is not None:
            self.display.show(self.figures(status, now), status["level_explored"] == 0)
        return True

    def figures(self, status: Mapping[str, int], now: float) -> Figures:
        size, done, queued = status["size"], status["level_explored"], status["level_queued"]
        elapsed = now - self.level_started
        rate = done / elapsed if elapsed > 0 and done else None
        evaluated_rate = (status["evaluated"] - self.level_evaluated) / elapsed if rate else None
        left = None
        if rate:
            left = (queued - done) / rate
            level = len(self.model.queued) - 1
            for later in range(size + 1, self.max_size + 1):
                level += 1
                left += self.model.queued_at(level) / rate * later / size
        peak = self.model.peak_at(max(self.max_size, size)) if self.model.growth() else None
        return Figures(size, done, queued, status["classes"], evaluated_rate, left, peak)

    def close(self) -> None:
        if self.display is not None:
            self.display.close()


@dataclass
class Figures:
    """What a display shows of one moment of the search."""

    size: int
    explored: int
    queued: int
    classes: int
    circuits_per_second: float | None
    seconds_left: float | None
    peak: float | None

    def fraction(self) -> float:
        return self.explored / self.queued if self.queued else 1.0

    def words(self) -> str:
        parts = [f"{self.classes:,} classes"]
        if self.circuits_per_second is not None:
            parts.append(f"{self.circuits_per_second:,.0f} circuits/s")
        if self.seconds_left is not None:
            parts.append(f"about {format_seconds(self.seconds_left)} left")
        if self.peak is not None:
            parts.append(f"peak about {format_bytes(self.peak)}")
        return ", ".join(parts)


class Display(Protocol):
    """Shows figures; `new_level` says a level has just started."""

    def show(self, figures: Figures, new_level: bool) -> None: ...

    def close(self) -> None: ...


class TerminalBars:
    """One bar per level, redrawn in place; finished levels keep their line."""

    def __init__(self, out: TextIO, clock: Callable[[], float] = time.monotonic) -> None:
        self.out = out
        self.clock = clock
        self.drawn = False
        self.last_draw = 0.0
        self.pending: Figures | None = None

    def show(self, figures: Figures, new_level: bool) -> None:
        now = self.clock()
        if new_level and self.drawn:
            self._draw_pending(final=True)
        self.pending = figures
        if new_level or now - self.last_draw >= REDRAW_INTERVAL:
            self._draw_pending(final=False)
            self.last_draw = now

    def _draw_pending(self, final: bool) -> None:
        f = self.pending
        if f is None:
            return
        filled = round(BAR_WIDTH * f.fraction())
        bar = "#" * filled + "-" * (BAR_WIDTH - filled)
        line = f"size {f.size:2d} [{bar}] {100 * f.fraction():3.0f}% {f.words()}"
        self.out.write("\r" + line + "\x1b[K" + ("\n" if final else ""))
        self.out.flush()
        self.drawn = not final

    def close(self) -> None:
        if self.drawn:
            self._draw_pending(final=True)


class StatusLines:
    """A status line when a level starts and every few seconds within it."""

    def __init__(self, out: TextIO, clock: Callable[[], float] = time.monotonic) -> None:
        self.out = out
        self.clock = clock
        self.last_line = 0.0

    def show(self, figures: Figures, new_level: bool) -> None:
        now = self.clock()
        if not new_level and now - self.last_line < STATUS_INTERVAL:
            return
        self.last_line = now
        self.out.write(f"size {figures.size}: {figures.explored:,} of {figures.queued:,} queued circuits "
                       f"explored, {figures.words()}\n")
        self.out.flush()

    def close(self) -> None:
        pass


def display_for(out: TextIO, requested: bool) -> Display | None:
    """Bars on a terminal; status lines elsewhere when requested; else nothing."""
    if out.isatty():
        return TerminalBars(out)
    return StatusLines(out) if requested else None


def refusal_message(refused: Refusal) -> str:
    done = refused.size - 1
    bound = "--max-memory" if refused.source == "--max-memory" else "the memory available"
    return (f"stopped after size {done}: size {refused.size} would need about {format_bytes(refused.estimate)}, "
            f"more than {bound} ({format_bytes(refused.limit)}); the results hold the classes up to size {done}")
