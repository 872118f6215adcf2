"""The one way the command line generates classes (`generate`, `demo`,
`optimize -g`): the levelled search under the memory guard, with progress,
then the classes built from the map."""
from __future__ import annotations

import contextlib
import resource
import secrets
import time
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TextIO

from .. import ECCs, Evaluator, Gate, RawECCs
from ..cluster import ClusterReport, ClusterSearch, parse_cluster
from ..sharded_search import ShardedSearch
from .memory_guard import LevelWatcher, Refusal, memory_limit
from .progress import Display


@dataclass(frozen=True)
class ClassRequest:
    """What to search: gates on `nqubits` qubits up to `max_size` gates.
    `keep_single` keeps the classes of a single circuit (which are never
    built otherwise); `max_memory` bounds the run (None: what is available).
    `checkpoint` names a directory where the search's state is saved after
    each complete level; `resume` continues the run saved there instead of
    starting afresh (`seed` must then be the saved run's). `stop_after`
    ends the search once that size is complete, as the memory guard would.
    `cluster` (local:N, ray://HOST:PORT or auto) evaluates the circuits on
    the workers of a Ray cluster, which also hold the map's shards; the
    classes are those of a run without it (a missing `seed` is then drawn
    here, for the workers to share). `max_memory` then bounds the driver
    and each worker.
    `symbol_uses` bounds how often a circuit uses each symbol of its
    symbolic gates (None: no bound)."""

    nqubits: int
    gates: Sequence[Gate]
    max_size: int
    seed: int | None = None
    naive: bool = False
    keep_single: bool = False
    max_memory: int | None = None
    checkpoint: str | None = None
    resume: bool = False
    stop_after: int | None = None
    cluster: str | None = None
    symbol_uses: int | None = None


@dataclass
class Generated:
    """The classes of a search and what it counted. `classes` and `circuits`
    count every class found, written or not; `refused` is the level the
    memory guard declined (the classes then stop at the size before it);
    `renamings` the classes left out as another class with its symbols
    renamed (searches with symbolic gates only)."""

    eccs: ECCs
    classes: int
    multi: int
    circuits: int
    explored: int
    evaluated: int
    offered: int
    seconds: float
    refused: Refusal | None
    renamings: int = 0
    cluster: ClusterReport | None = None


def generate_classes(request: ClassRequest, display: Display | None) -> Generated:
    watcher = LevelWatcher(request.max_size, memory_limit(request.max_memory), display, stop_after=request.stop_after)
    start = time.perf_counter()
    seed = request.seed
    min_circuits = 1 if request.keep_single else 2
    cluster: ClusterSearch | None = None
    sharded: ShardedSearch | None = None
    if request.cluster is not None:
        spec = parse_cluster(request.cluster)
        if seed is None and request.resume and request.checkpoint is not None:
            seed = RawECCs.checkpoint_info(request.checkpoint)["seed"]
        if seed is None:
            seed = secrets.randbits(64)
        cluster = ClusterSearch(spec, request.nqubits, list(request.gates), seed, request.naive)
    evaluator = Evaluator(request.nqubits, seed)
    try:
        if cluster is not None:
            assert seed is not None
            # The map's shards live with the workers; the checkpoint is checked
            # before the cluster starts.
            sharded = ShardedSearch(cluster, evaluator, list(request.gates), request.max_size, watcher,
                                    naive=request.naive, seed=seed, checkpoint=request.checkpoint,
                                    resume=request.resume, refuse=watcher.refuse_for_worker,
                                    worker_memory=request.max_memory, min_circuits=min_circuits)
        with cluster if cluster is not None else contextlib.nullcontext():
            if sharded is not None:
                # The owners build the classes of their shards: the map never comes here.
                eccs, (explored, evaluated, offered), _ = sharded.run()
            else:
                raw, (explored, evaluated, offered), _ = RawECCs.generate_levels(
                    evaluator, list(request.gates), request.max_size, watcher, request.naive,
                    checkpoint=request.checkpoint, seed=seed, resume=request.resume,
                    symbol_uses=request.symbol_uses)
    finally:
        watcher.close()
    if not watcher.last and request.checkpoint is not None:
        # A resumed search that was complete already runs no level.
        info = RawECCs.checkpoint_info(request.checkpoint)
        watcher.last = {"classes": info["classes"], "circuits": info["circuits"]}
    if sharded is None:
        eccs = raw.simplify() if request.keep_single else raw.simplify_filtered(2)
        del raw
    renamings = 0
    if any(g.symbolic for g in request.gates):
        # Renaming symbols maps classes onto classes: one of each suffices.
        found = len(eccs)
        eccs = eccs.without_symbol_renamings(evaluator)
        renamings = found - len(eccs)
    multi = len(eccs.filter_single()) if request.keep_single else len(eccs)
    return Generated(eccs, watcher.last["classes"], multi, watcher.last["circuits"], explored, evaluated, offered,
                     time.perf_counter() - start, watcher.refused, renamings,
                     cluster.report if cluster is not None else None)


def peak_memory_mib() -> float:
    """Peak resident memory of this process so far (Linux reports KiB)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def print_summary(g: Generated, out: TextIO) -> None:
    """The counts, the counters, the time and the process's peak memory so far."""
    print(f"{g.classes} classes, {g.multi} with two or more circuits, {g.circuits} circuits", file=out)
    if g.renamings:
        print(f"{g.renamings} classes left out as another class with its symbols renamed", file=out)
    print(f"explored {g.explored}, evaluated {g.evaluated}, offered {g.offered}"
          f" in {g.seconds:.2f} s, peak memory {peak_memory_mib():.0f} MiB", file=out)


def wrote_records(eccs: ECCs, path: str) -> str:
    """What a record file written from `eccs` holds, for the line that reports it."""
    return f"wrote {len(eccs)} classes ({eccs.circuit_count()} circuits) to {path}"


def wrote_quartz(members: int, circuits: int, path: str, swaps: bool) -> str:
    form = "with swap gates" if swaps else "for Quartz's optimizer"
    return f"wrote {members} members, {circuits} circuits to {path} (Quartz JSON {form})"
