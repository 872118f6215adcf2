"""The search on a Ray cluster: starting or joining the cluster, and its workers.

`ClusterSearch` starts or joins the cluster and builds the workers (Ray
actors that rebuilt the evaluator from qubits, gates and seed). The search
that keeps the map's shards on the workers is `sharded_search.py`; the
first form, kept as the fingerprinter `RawECCs.generate_levels` takes, has
the workers only fingerprint: each batch of queued circuits goes, as one array of
instruction indices cut into contiguous slices, to the workers, and their
arrays of keys and permutation pairs come back to be recorded by the
driver (`send` and `receive`, for `RawECCs.generate_levels`). Either way
the classes, and the files written from them, are those of a one-process
run with the same seed, whatever the number of workers.

Ray is optional: it is imported only here, when a cluster is asked for."""
from __future__ import annotations

import logging
import os
import re
import resource
import socket
import time
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import numpy.typing as npt

from . import Evaluator, Gate, RawECCs
from . import trevalon as _native

# What `pip install` needs for --cluster; the version the tests run with.
RAY_REQUIREMENT = "ray==2.40.0"
# How long a ray:// address may take to answer before the run gives up.
CONNECT_TIMEOUT_SECONDS = 5

_LOCAL = re.compile(r"local:(\d{1,6})")
_CLIENT = re.compile(r"ray://[^\s:/]+:\d{1,5}")


class ClusterError(RuntimeError):
    """The cluster could not be started, reached or kept: one line that says why."""


@dataclass(frozen=True)
class ClusterSpec:
    """Where the workers run: `local` workers in a Ray cluster on this machine
    that the run starts and stops, or the existing cluster at `address`
    ("auto" or "ray://HOST:PORT"), one worker per CPU it has."""

    local: int | None = None
    address: str | None = None


def parse_cluster(text: str) -> ClusterSpec:
    """The cluster named by `text` (local:N, ray://HOST:PORT or auto);
    ValueError for anything else."""
    local = _LOCAL.fullmatch(text)
    if local is not None and int(local.group(1)) >= 1:
        return ClusterSpec(local=int(local.group(1)))
    if text == "auto" or _CLIENT.fullmatch(text):
        return ClusterSpec(address=text)
    raise ValueError(f"expected local:N (N at least 1), ray://HOST:PORT or auto, got {text[:40]!r}")


@dataclass
class ClusterReport:
    """What a run on a cluster sent: per size, the bytes of queued circuits
    sent to the workers and of fingerprints sent back; the workers' peak
    memory (MiB), read when the run ends; the driver's peak memory (MiB)
    when the search ended, before the owners' classes were merged; the
    seconds it took to start or reach the cluster and build the workers."""

    workers: int
    start_seconds: float = 0.0
    sent: dict[int, int] = field(default_factory=dict)
    received: dict[int, int] = field(default_factory=dict)
    worker_peak_mib: list[float] = field(default_factory=list)
    driver_search_peak_mib: float = 0.0


class _Worker:
    """A worker: the evaluator and gates of the run, built once. Every
    worker fingerprints slices of batches; the first (up to 16) also own
    shards of the map (`own`) and record what is routed to them."""

    def __init__(self, nqubits: int, gate_names: list[str], seed: int, naive: bool) -> None:
        self.evaluator = Evaluator(nqubits, seed)
        # The driver sends built-in gates only.
        self.gates = [gate for gate in (Gate.from_name(name) for name in gate_names) if gate is not None]
        self.seed = seed
        self.naive = naive
        self.map: RawECCs | None = None
        self.shards: list[int] = []

    def fingerprint(self, circuits: npt.NDArray[np.uint16]) -> tuple[Any, Any, Any]:
        return RawECCs.fingerprint_extensions(self.evaluator, self.gates, circuits, self.naive)

    def own(self, shards: list[int], checkpoint: str | None, max_size: int) -> int:
        """Takes `shards` of the map: the root's map for a new run, else
        those shards of the checkpoint's last level. Returns the buckets held."""
        self.shards = shards
        if checkpoint is None:
            self.map = RawECCs(self.evaluator)
        else:
            self.map = _native._load_shards(checkpoint, self.evaluator, self.gates, max_size, self.naive, self.seed,
                                            shards)
        return 0

    def _owned(self) -> RawECCs:
        if self.map is None:
            raise RuntimeError("a worker records or saves shards only after own()")
        return self.map

    def route(self, circuits: npt.NDArray[np.uint16], first_row: int, owner_of_shard: npt.NDArray[np.uint8],
              owners: int) -> Any:
        parts = _native._route_extensions(self.evaluator, self.gates, circuits, first_row, owner_of_shard, owners,
                                          self.naive)
        return parts if owners > 1 else parts[0]  # one return value is not a list to Ray

    def record(self, extends: npt.NDArray[np.uint32], size: int, *parts: Any) -> tuple[Any, ...]:
        """Records the parts routed here; also answers the pairs offered and
        the bytes that reached this owner."""
        created, cells, shards, added = _native._record_routed(self._owned(), self.gates, list(parts), extends, size)
        offered = sum(int(p[2].sum()) for p in parts)
        routed = sum(a.nbytes for p in parts for a in p)
        return created, cells, shards, added, offered, routed

    def save(self, directory: str, size: int) -> list[tuple[int, int, int, int]]:
        """Writes this owner's shards as level `size` of the checkpoint in `directory`."""
        return _native._write_shard_files(self._owned(), self.gates, directory, size, self.shards)

    def cells(self) -> list[tuple[int, Any, Any]]:
        """The cells of this owner's shards: the other owners' circuits
        extend circuits whose cells are here."""
        return _native._export_cells(self._owned(), self.gates, self.shards)

    def classes(self, min_circuits: int, *cells: list[tuple[int, Any, Any]]) -> bytes:
        """This owner's part of the final classes: those of at least
        `min_circuits` circuits in its shards, sorted, as class record bytes.
        `cells` are every owner's `cells()`: a circuit's cells reach into the
        shards of others."""
        owned = self._owned()
        _native._import_cells(owned, self.gates, [c for part in cells for c in part])
        return _native._class_part(owned, self.shards, min_circuits)

    def memory(self) -> tuple[int, int]:
        """This process's resident bytes, and what it may grow to (what it
        holds plus what its machine has available)."""
        with open("/proc/self/statm") as f:
            resident = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        available = 1 << 62
        try:
            with open("/proc/meminfo") as f:
                for line in f:
                    if line.startswith("MemAvailable:"):
                        available = int(line.split()[1]) * 1024
        except OSError:
            pass
        return resident, resident + available

    def peak_memory_mib(self) -> float:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def _one_line(exc: BaseException) -> str:
    """What `exc` says, on one line and short: Ray's messages run to pages."""
    return " ".join(str(exc).split())[:200] or type(exc).__name__


def _import_ray() -> Any:
    try:
        import ray
    except ImportError:
        raise ClusterError(f"--cluster needs Ray, an optional dependency that is not installed "
                           f"(pip install '{RAY_REQUIREMENT}')") from None
    return ray


class ClusterSearch:
    """The `fingerprint` (send, receive) of `RawECCs.generate_levels` on a cluster, as a
    context manager: entering starts or connects to the cluster and builds
    the workers; leaving stops the cluster it started (or disconnects).
    When Ray is already initialised in this process, that cluster is used
    and left running. Not thread-safe; one search at a time."""

    def __init__(self, spec: ClusterSpec, nqubits: int, gates: list[Gate], seed: int, naive: bool) -> None:
        builtins = Gate.builtins()
        if any(g.symbolic for g in gates):
            raise ClusterError("--cluster takes built-in gates only; gates with symbolic angles (--symbols) "
                               "run in one process")
        defined = [g.name for g in gates if g not in builtins]
        if defined:
            raise ClusterError(f"--cluster takes built-in gates only; {', '.join(defined)} "
                               f"{'is' if len(defined) == 1 else 'are'} not built in")
        self.spec = spec
        self.run = (nqubits, [g.name for g in gates], seed, naive)
        self.report = ClusterReport(0)
        self._ray: Any = None
        self._actors: list[Any] = []
        self._disconnect = False
        self._pending: tuple[int, list[Any]] = (0, [])

    def __enter__(self) -> ClusterSearch:
        started = time.perf_counter()
        ray = _import_ray()
        self._ray = ray
        quiet = {"include_dashboard": False, "log_to_driver": False, "logging_level": logging.ERROR}
        if not ray.is_initialized():
            try:
                if self.spec.local is not None:
                    ray.init(address="local", num_cpus=self.spec.local, **quiet)
                else:
                    self._check_reachable()
                    ray.init(address=self.spec.address, **quiet)
            except ClusterError:
                raise
            except Exception as exc:  # Ray raises many kinds; all mean the same here
                raise ClusterError(self._unreachable(exc)) from None
            self._disconnect = True
        try:
            if self.spec.local is not None:
                workers = self.spec.local
            else:
                workers = max(1, int(ray.cluster_resources().get("CPU", 1)))
            actor = ray.remote(num_cpus=1)(_Worker)
            self._actors = [actor.options(scheduling_strategy="SPREAD").remote(*self.run) for _ in range(workers)]
            ray.get([a.peak_memory_mib.remote() for a in self._actors])  # built and ready
            self.report.workers = workers
            self.report.start_seconds = time.perf_counter() - started
        except ray.exceptions.RayError as exc:
            self.__exit__(None, None, None)
            raise ClusterError(f"the workers of the cluster could not be started: {_one_line(exc)}") from None
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    @property
    def ray(self) -> Any:
        """The `ray` module, while the cluster is entered."""
        return self._ray

    @property
    def actors(self) -> list[Any]:
        """The workers (Ray actor handles), while the cluster is entered."""
        return list(self._actors)

    def _check_reachable(self) -> None:
        """Refuses a ray:// address that does not answer within the timeout:
        Ray's client would retry for a minute before saying so."""
        address = self.spec.address or ""
        if not address.startswith("ray://"):
            return
        host, port = address[len("ray://"):].rsplit(":", 1)
        try:
            socket.create_connection((host, int(port)), timeout=CONNECT_TIMEOUT_SECONDS).close()
        except (OSError, ValueError) as exc:
            reason = exc.strerror if isinstance(exc, OSError) and exc.strerror else str(exc) or type(exc).__name__
            raise ClusterError(f"could not reach the Ray cluster at {address}: {reason}") from None

    def _unreachable(self, exc: BaseException) -> str:
        where = f"a local cluster of {self.spec.local} workers" if self.spec.local is not None else self.spec.address
        return f"could not start or reach the Ray cluster ({where}): {_one_line(exc)}"

    def __exit__(self, *exc: object) -> None:
        ray, self._ray = self._ray, None
        if ray is None:
            return
        try:
            if self._actors:
                peaks = ray.get([a.peak_memory_mib.remote() for a in self._actors], timeout=30)
                self.report.worker_peak_mib = [float(p) for p in peaks]
        except Exception:  # a lost worker has no peak to tell; the run's own error says more
            pass
        finally:
            self._actors = []
            if self._disconnect:
                ray.shutdown()

    def send(self, circuits: npt.NDArray[np.uint16]) -> None:
        """Starts fingerprinting `circuits` (rows of instruction indices) on
        the workers, a contiguous slice of rows each."""
        ray = self._ray
        size = int(circuits.shape[1]) + 1
        slices = [s for s in np.array_split(circuits, len(self._actors)) if len(s)]
        try:
            self._pending = (size, [a.fingerprint.remote(ray.put(s)) for a, s in zip(self._actors, slices)])
        except ray.exceptions.RayError as exc:
            raise ClusterError(f"a worker of the cluster failed: {_one_line(exc)}") from None
        self.report.sent[size] = self.report.sent.get(size, 0) + sum(s.nbytes for s in slices)

    def receive(self) -> tuple[Any, Any, Any]:
        """The workers' arrays for the circuits sent last, joined in row order."""
        ray = self._ray
        size, refs = self._pending
        self._pending = (0, [])
        try:
            parts = ray.get(refs)
        except ray.exceptions.RayError as exc:
            raise ClusterError(f"a worker of the cluster failed: {_one_line(exc)}") from None
        self.report.received[size] = self.report.received.get(size, 0) + sum(
            a.nbytes for part in parts for a in part)
        return tuple(np.concatenate([part[i] for part in parts]) for i in range(3))  # type: ignore[return-value]
