"""The search's watcher: the guard that stops `generate` before a level that
would not fit in memory, and the figures its progress display shows.

The search calls a `LevelWatcher` when each breadth-first level starts and
after each batch of work (`RawECCs.generate_levels`). The levels grow by a
factor that the previous levels show, so the watcher predicts from them the
classes, the time and the peak memory still to come. Before a level starts it
compares the predicted peak with the memory limit and declines the level when
it would not fit: the search then ends with every class up to the previous
size, which the command line saves.

Each level is one task of the progress display (`progress.py`).
"""
from __future__ import annotations

import os
import time
from collections.abc import Callable, Mapping
from dataclasses import dataclass

from .progress import Display, Moment, format_bytes, format_seconds

# Bytes one class costs at the least: its bucket, its index slot and a cell.
MIN_BYTES_PER_CLASS = 64
# What a class costs until the map has grown enough to measure it (about
# what the map measures at scale, rounded up).
TYPICAL_BYTES_PER_CLASS = 160
MEASURABLE_GROWTH = 16 << 20
# The peak of a whole run (the search's transient buffers, turning the map
# into classes, writing) over the map at the end of the search: 1.09-1.10
# measured for {h, t, cx} on 3 qubits up to 9 gates and 4 up to 8.
AFTER_SEARCH_FACTOR = 1.10
# What a class of the last size costs against one of the sizes before it,
# which also queues its circuit for the next level: 0.52-0.72 in the same runs.
LAST_LEVEL_SHARE = 0.6
# The option that ends a search after a given size, as the guard would.
STOP_AFTER_OPTION = "--stop-after-level"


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
    """A level the guard declined: its size, predicted peak and the limit
    (`source` is STOP_AFTER_OPTION when that option declined it)."""

    size: int
    estimate: float
    limit: int
    source: str


class LevelModel:
    """Classes and memory at the start of each level, and what they predict.

    Index k of `classes` is the number of classes with every circuit of up to
    `first` + k instructions recorded: `first` is 0 (the root) for a new
    search and the size a resumed search continues from."""

    def __init__(self, base_resident: int) -> None:
        self.first = 0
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
        known = self.first + len(self.classes) - 1
        if size <= known:
            return float(self.classes[size - self.first])
        g = self.growth() or 1.0
        return self.classes[-1] * g ** (size - known)

    def peak_at(self, size: int, last: bool) -> float:
        """Predicted peak resident bytes of a run that records up to `size`;
        `last` says no level follows it, so its circuits are never queued."""
        grown = self.bytes_per_class() * (self.classes_at(size) - self.classes[-1])
        if last:
            grown *= LAST_LEVEL_SHARE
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
                 resident: Callable[[], int] = resident_bytes, clock: Callable[[], float] = time.monotonic,
                 stop_after: int | None = None) -> None:
        self.max_size = max_size
        self.stop_after = stop_after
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
            if not self.model.classes:
                self.model.first = status["size"] - 1
            self.model.start_level(status["classes"], status["level_queued"], self.resident())
            self.level_started = now
            self.level_evaluated = status["evaluated"]
            size = status["size"]
            if self.stop_after is not None and size > self.stop_after:
                self.refused = Refusal(size, 0.0, 0, STOP_AFTER_OPTION)
                return False
            if self.model.growth() is not None or len(self.model.classes) == 1:
                estimate = self.model.peak_at(size, size == self.max_size) if self.model.growth() else float(self.model.resident)
                if estimate > self.limit:
                    self.refused = Refusal(size, estimate, self.limit, self.limit_source)
                    return False
        if self.display is not None:
            self.display.show(self.moment(status, now), status["level_explored"] == 0)
        return True

    def refuse_for_worker(self, size: int, estimate: float, limit: int, worker: int) -> None:
        """Notes that worker `worker` of a cluster would outgrow `limit` in level `size`."""
        self.refused = Refusal(size, estimate, limit, f"worker {worker}")

    def moment(self, status: Mapping[str, int], now: float) -> Moment:
        """The level as the progress display shows it: explored of queued on
        the bar; classes, circuits evaluated per second, the time left and the
        peak memory expected beside it."""
        size, done, queued = status["size"], status["level_explored"], status["level_queued"]
        elapsed = now - self.level_started
        rate = done / elapsed if elapsed > 0 and done else None
        evaluated_rate = (status["evaluated"] - self.level_evaluated) / elapsed if rate else None
        words = [f"{status['classes']:,} classes"]
        if rate:
            left = (queued - done) / rate
            level = len(self.model.queued) - 1
            for later in range(size + 1, self.max_size + 1):
                level += 1
                left += self.model.queued_at(level) / rate * later / size
            words.append(f"about {format_seconds(left)} left")
        if self.model.growth():
            words.append(f"peak about {format_bytes(self.model.peak_at(max(self.max_size, size), last=True))}")
        return Moment(f"size {size}", done, queued, "circuits", f"{done:,} of {queued:,} queued circuits explored",
                      words, rate=evaluated_rate if rate else None)

    def close(self) -> None:
        if self.display is not None:
            self.display.close()


def refusal_message(refused: Refusal) -> str:
    done = refused.size - 1
    if refused.source == STOP_AFTER_OPTION:
        return f"stopped after size {done} ({STOP_AFTER_OPTION}); the results hold the classes up to size {done}"
    if refused.source.startswith("worker "):
        bound = f"the memory available to {refused.source} of the cluster"
    else:
        bound = "--max-memory" if refused.source == "--max-memory" else "the memory available"
    return (f"stopped after size {done}: size {refused.size} would need about {format_bytes(refused.estimate)}, "
            f"more than {bound} ({format_bytes(refused.limit)}); the results hold the classes up to size {done}")
