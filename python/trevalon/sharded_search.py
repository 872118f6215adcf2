"""The search with the map's shards owned by the workers of a cluster.

The driver keeps what merging needs and nothing of the map: the level's
queue (one row of instruction indices and one cell handle per queued
circuit), the shard of each bucket in creation order (one byte each) and
the counters. Each batch of queued circuits is cut into one contiguous
slice per worker; a worker fingerprints its slice and sends each owner the
part whose keys that owner's shards hold, with each tried circuit's index
in the batch; each owner records its parts in batch order, which is the
order of a one-process search, and answers which tried circuits created
buckets. The driver merges those answers in batch order into the bucket
order and the next level's queue, so the map ends exactly as in one process.

The map never reaches the driver: at the end each owner builds the classes
of its own shards and sends them as class record bytes, and the driver
merges the owners' sorted parts into the classes a one-process run builds
from the whole map. A resume gives each owner its shards from the
checkpoint and the driver its queue."""
from __future__ import annotations

import resource
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from . import CheckpointError, ECCs, Evaluator, Gate, RawECCs
from . import trevalon as _native
from .cluster import ClusterError, ClusterSearch, _one_line

NIL = 0xFFFFFFFF
SHARDS = 16
# Queued circuits per batch: the rows go out as one array, cut per worker.
BATCH_ROWS = 1 << 15


@dataclass
class ResumeState:
    """What the driver continues from: the checkpoint's last complete level
    (its size and counters, the shard of each bucket, the queue's cells and
    rows, the cells in all)."""

    size: int
    counters: list[int]
    order: npt.NDArray[np.uint8]
    queue: npt.NDArray[np.uint32]
    rows: npt.NDArray[np.uint16]
    cells: int


def load_resume(checkpoint: str, evaluator: Evaluator, gates: list[Gate], max_size: int, *, naive: bool,
                seed: int | None) -> ResumeState:
    """The driver's part of the checkpoint in `checkpoint`, read and checked
    whole (so a checkpoint of another run, or a damaged one, is refused
    before a cluster starts). Raises CheckpointError as a resume does."""
    size, counters, order, queue, rows, cells = _native._load_queue(checkpoint, evaluator, gates, max_size, naive,
                                                                    seed)
    return ResumeState(size, list(counters), order, queue, rows, cells)


@dataclass
class OwnerMemory:
    """What an owner holds after a level: its resident bytes, what it may
    grow to, and its buckets."""

    resident: int
    limit: int
    buckets: int


def owner_table(owners: int) -> npt.NDArray[np.uint8]:
    """The owner of each shard: contiguous key ranges, as even as 16 allow."""
    return np.array([s * owners // SHARDS for s in range(SHARDS)], dtype=np.uint8)


def next_level_estimate(before: OwnerMemory, now: OwnerMemory, growth: float) -> float:
    """The resident bytes an owner is predicted to reach after the next
    level: what a bucket cost it over the last level, times the buckets the
    growth of the whole map predicts for it. As for the driver's own guard,
    growth too small to measure (the process's buffers, not its map) counts
    as the typical cost of a class, and no bucket costs less than the least."""
    # Imported here: the command line's package imports this module.
    from .cli.memory_guard import MEASURABLE_GROWTH, MIN_BYTES_PER_CLASS, TYPICAL_BYTES_PER_CLASS
    grown = now.resident - before.resident
    if grown < MEASURABLE_GROWTH:
        per_bucket = float(TYPICAL_BYTES_PER_CLASS)
    else:
        per_bucket = max(grown / max(now.buckets - before.buckets, 1), float(MIN_BYTES_PER_CLASS))
    return now.resident + per_bucket * now.buckets * max(growth - 1.0, 0.0)


class ShardedSearch:
    """One run of the search over `cluster`'s workers; `run()` returns what
    `RawECCs.generate_levels` returns, with the map's classes of at least
    `min_circuits` circuits (what `simplify_filtered(min_circuits)` of the
    whole map gives, built by the owners) in place of the map. `watch` is
    called as that search calls it; `refuse(size, estimate, limit, worker)`
    is told when an owner would outgrow its memory (what its machine has, or
    `worker_memory` when smaller) in the next level: the search then stops
    before it. `resume` continues the run saved in `checkpoint`.
    `batch_rows` queued circuits go out at a time.

    Made before the cluster starts: a checkpoint that cannot be started or
    resumed is refused here (CheckpointError), before any worker exists.
    `run()` needs the cluster entered."""

    def __init__(self, cluster: ClusterSearch, evaluator: Evaluator, gates: list[Gate], max_size: int,
                 watch: Callable[[Mapping[str, int]], bool], *, naive: bool, seed: int, checkpoint: str | None,
                 resume: bool = False, refuse: Callable[[int, float, int, int], None] | None = None,
                 worker_memory: int | None = None, batch_rows: int = BATCH_ROWS, min_circuits: int = 1) -> None:
        self.cluster = cluster
        self.ray: Any = None
        self.workers: list[Any] = []
        self.owners: list[Any] = []
        self.table = owner_table(1)
        self.owner_shards: list[list[int]] = []
        self.evaluator = evaluator
        self.gates = gates
        self.max_size = max_size
        self.watch = watch
        self.naive = naive
        self.seed = seed
        self.checkpoint = checkpoint
        self.refuse = refuse
        self.worker_memory = worker_memory
        self.batch_rows = batch_rows
        self.min_circuits = min_circuits
        self.resume: ResumeState | None = None
        if resume:
            if checkpoint is None:
                raise ValueError("resume=True needs a checkpoint directory")
            self.resume = load_resume(checkpoint, evaluator, gates, max_size, naive=naive, seed=seed)
        elif checkpoint is not None:
            _native._begin_checkpoint(checkpoint, evaluator, gates, max_size, naive, seed)
        empty = np.zeros((1, 0), dtype=np.uint16)
        self.ninstrs = len(RawECCs.fingerprint_extensions(evaluator, gates, empty, naive)[0])
        self.order: list[npt.NDArray[np.uint8]] = []
        self.classes = 0
        self.cells = 0
        self.counters = [0, 0, 0]
        self.size = 0
        self.rows: npt.NDArray[np.uint16] = empty
        self.queue: npt.NDArray[np.uint32] = np.array([NIL], dtype=np.uint32)
        self.memory: list[OwnerMemory] | None = None
        self.owner_buckets = np.zeros(0, dtype=np.int64)
        self.classes_at: list[int] = []  # the map's buckets when each level was checked

    def _get(self, refs: Any) -> Any:
        try:
            return self.ray.get(refs)
        except self.ray.exceptions.RayError as exc:
            cause = getattr(exc, "cause", None)
            if isinstance(cause, CheckpointError):  # a checkpoint file an owner could not read or write
                raise cause from None
            raise ClusterError(f"a worker of the cluster failed: {_one_line(exc)}") from None

    def _start(self) -> None:
        self.ray = self.cluster.ray
        self.workers = self.cluster.actors
        self.owners = self.workers[:SHARDS]
        self.table = owner_table(len(self.owners))
        self.owner_buckets = np.zeros(len(self.owners), dtype=np.int64)
        self.owner_shards = [[s for s in range(SHARDS) if self.table[s] == o] for o in range(len(self.owners))]
        if self.resume is not None:
            r = self.resume
            self.size, self.counters, self.cells = r.size, list(r.counters), r.cells
            self.order, self.classes = [r.order], len(r.order)
            self.owner_buckets += np.bincount(self.table[r.order], minlength=len(self.owners))
            self.queue, self.rows = r.queue, r.rows
            self.resume = None  # the owners hold the map now; the driver keeps only the queue
            self._get([o.own.remote(s, self.checkpoint, self.max_size)
                       for o, s in zip(self.owners, self.owner_shards)])
        else:
            root = self.evaluator.initial_key() >> 60  # the root's shard: the top 4 bits of its key
            self.order, self.classes = [np.array([root], dtype=np.uint8)], 1
            self.owner_buckets[self.table[root]] += 1
            self._get([o.own.remote(s, None, self.max_size) for o, s in zip(self.owners, self.owner_shards)])

    def _status(self, level_explored: int, level_queued: int) -> dict[str, int]:
        explored, evaluated, offered = self.counters
        return {"size": self.size, "level_explored": level_explored, "level_queued": level_queued,
                "classes": self.classes, "circuits": self.cells + 1, "explored": explored,
                "evaluated": evaluated, "offered": offered}

    def _route(self, first: int, last: int) -> list[list[Any]]:
        """Starts routing batch rows[first:last]: one contiguous slice per
        worker, each answering one part per owner."""
        rows = self.rows[first:last]
        cuts = np.linspace(0, len(rows), len(self.workers) + 1).astype(np.int64)
        routed: list[list[Any]] = []
        for worker, lo, hi in zip(self.workers, cuts[:-1], cuts[1:]):
            if hi == lo:
                continue
            refs = worker.route.options(num_returns=len(self.owners)).remote(
                self.ray.put(np.ascontiguousarray(rows[lo:hi])), int(lo), self.table, len(self.owners))
            routed.append(refs if len(self.owners) > 1 else [refs])
        report = self.cluster.report
        report.sent[self.size] = report.sent.get(self.size, 0) + rows.nbytes + 4 * len(rows)
        return routed

    def _record(self, first: int, last: int, routed: list[list[Any]]) -> list[Any]:
        """Starts recording the routed batch rows[first:last] on its owners."""
        extends = self.ray.put(np.ascontiguousarray(self.queue[first:last]))
        return [owner.record.remote(extends, self.size, *[r[o] for r in routed])
                for o, owner in enumerate(self.owners)]

    def _merge(self, first: int, last: int, answers: list[tuple[Any, ...]],
               next_rows: list[Any], next_queue: list[Any]) -> None:
        created = np.concatenate([a[0] for a in answers])
        by_batch = np.argsort(created, kind="stable")
        created = created[by_batch]
        cells = np.concatenate([a[1] for a in answers])[by_batch]
        shards = np.concatenate([a[2] for a in answers])[by_batch]
        self.order.append(shards)
        self.owner_buckets += np.bincount(self.table[shards], minlength=len(self.owners))
        self.classes += len(created)
        self.cells += sum(int(a[3]) for a in answers)
        if self.size < self.max_size:
            parents = self.rows[first:last][created // self.ninstrs]
            last_gate = (created % self.ninstrs).astype(np.uint16)[:, None]
            next_rows.append(np.concatenate([parents, last_gate], axis=1))
            next_queue.append(cells)
        rows = last - first
        self.counters[0] += rows
        self.counters[1] += rows * self.ninstrs
        self.counters[2] += sum(int(a[4]) for a in answers)
        report = self.cluster.report
        report.received[self.size] = report.received.get(self.size, 0) + sum(
            int(a[5]) + a[0].nbytes + a[1].nbytes + a[2].nbytes for a in answers)

    def _level(self) -> None:
        """Records every extension of the queue; the next level's queue replaces it."""
        n = len(self.rows)
        starts = list(range(0, n, self.batch_rows))
        next_rows: list[Any] = []
        next_queue: list[Any] = []
        batches = [(first, min(first + self.batch_rows, n)) for first in starts]
        # Routing runs two batches ahead of recording: a worker that waits for
        # the other workers' parts of one batch has the next one to route, and
        # the workers never wait for the driver's merge.
        routed = [self._route(*b) for b in batches[:2]]
        for i, (first, last) in enumerate(batches):
            recording = self._record(first, last, routed[i])
            if i + 2 < len(batches):
                routed.append(self._route(*batches[i + 2]))
            routed[i] = []
            self._merge(first, last, self._get(recording), next_rows, next_queue)
            self.watch(self._status(last, n))
        length = self.size
        self.rows = np.concatenate(next_rows) if next_rows else np.zeros((0, length), dtype=np.uint16)
        self.queue = np.concatenate(next_queue) if next_queue else np.zeros(0, dtype=np.uint32)

    def _order(self) -> npt.NDArray[np.uint8]:
        if len(self.order) > 1:
            self.order = [np.concatenate(self.order)]
        return self.order[0]

    def _commit(self, directory: str, seals: list[Any]) -> None:
        _native._commit_level(directory, self.evaluator, self.gates, self.max_size, self.naive, self.seed,
                              self.size, self.counters, seals, self._order(), self.queue)

    def _save_into(self, directory: str) -> None:
        """Saves the complete level: each owner writes its shards, the driver commits."""
        parts = self._get([o.save.remote(directory, self.size) for o in self.owners])
        seals: list[Any] = [None] * SHARDS
        for o, part in enumerate(parts):
            for s, seal in zip(self.owner_shards[o], part):
                seals[s] = list(seal)
        self._commit(directory, seals)

    def _guard(self) -> bool:
        """Checks each owner's memory for the next level; False stops there."""
        if self.refuse is None:
            return True
        answers = self._get([o.memory.remote() for o in self.owners])
        cap = self.worker_memory if self.worker_memory is not None else 1 << 62
        now = [OwnerMemory(r, min(limit, cap), int(b)) for (r, limit), b in zip(answers, self.owner_buckets)]
        before, self.memory = self.memory, now
        history = self.classes_at
        history.append(self.classes)
        if before is None or len(history) < 2 or history[-2] == 0:
            return True
        growth = history[-1] / history[-2]
        for o, (b, m) in enumerate(zip(before, now)):
            estimate = next_level_estimate(b, m, growth)
            if estimate > m.limit:
                self.refuse(self.size + 1, estimate, m.limit, o)
                return False
        return True

    def _gather(self) -> ECCs:
        """The classes of the whole map: each owner builds those of its
        shards, and their sorted parts are merged here."""
        # The cells go from owner to owner; the driver only passes references.
        cells = [o.cells.remote() for o in self.owners]
        parts = self._get([o.classes.remote(self.min_circuits, *cells) for o in self.owners])
        return _native._merge_class_parts(parts, self.evaluator.nqubits())

    def run(self) -> tuple[ECCs, list[int], int | None]:
        self._start()
        stopped_at = None
        saved = self.size  # the last level the checkpoint holds
        while True:
            if self.size > saved and self.checkpoint is not None:
                self._save_into(self.checkpoint)
                saved = self.size
            if len(self.rows) == 0:
                break
            if not self._guard():
                stopped_at = self.size + 1
                break
            self.size += 1
            if not self.watch(self._status(0, len(self.rows))):
                stopped_at = self.size
                self.size -= 1
                break
            self._level()
        self.cluster.report.driver_search_peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        return self._gather(), list(self.counters), stopped_at
