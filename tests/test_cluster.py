"""The search on a Ray cluster (`generate --cluster`): the workers evaluate,
the driver records, and the files are byte for byte those of a run in one
process, for any number of workers, also across a checkpoint and resume.
Bad cluster values and unreachable clusters fail in one line."""

import logging
import os
import subprocess
import sys

import pytest

from trevalon import Gate
from trevalon.cli.generation import ClassRequest, generate_classes
from checkpoint_support import tree
from cli_support import assert_clean_failure, run
from reference_model import package_env

ray = pytest.importorskip("ray")

SEED = 11


@pytest.fixture(scope="module")
def local_ray():
    """A Ray cluster of 4 CPUs in this process for the module's in-process
    runs, shut down afterwards whatever happened."""
    if ray.is_initialized():
        pytest.skip("Ray is already initialised in this process")
    ray.init(num_cpus=4, include_dashboard=False, log_to_driver=False, logging_level=logging.ERROR,
             runtime_env={"env_vars": {"PYTHONPATH": package_env()["PYTHONPATH"]}})
    try:
        yield
    finally:
        ray.shutdown()


def written(g, directory, name):
    """The bytes of the record file and the Quartz file of a generation."""
    records, quartz = os.path.join(directory, f"{name}.bin"), os.path.join(directory, f"{name}.json")
    g.eccs.dump_postcard(records)
    g.eccs.export_quartz(quartz, swaps=False)
    return open(records, "rb").read(), open(quartz, "rb").read()


CASES = [(3, ("h", "t", "cx"), 4, False), (2, ("h", "s", "cx"), 5, False), (3, ("h", "cx"), 4, True)]


@pytest.mark.parametrize("nqubits,names,size,naive", CASES)
def test_workers_write_the_bytes_of_one_process(local_ray, tmp_path, nqubits, names, size, naive):
    gates = [Gate.from_name(n) for n in names]
    alone = generate_classes(ClassRequest(nqubits, gates, size, seed=SEED, naive=naive), None)
    expected = written(alone, tmp_path, "alone")
    assert len(alone.eccs) > 10
    for workers in (1, 2, 4):
        g = generate_classes(ClassRequest(nqubits, gates, size, seed=SEED, naive=naive, cluster=f"local:{workers}"),
                             None)
        assert written(g, tmp_path, f"local{workers}") == expected, workers
        assert (g.explored, g.evaluated, g.offered) == (alone.explored, alone.evaluated, alone.offered)
        assert g.cluster.workers == workers
        # Only arrays travel: 2 bytes per queued instruction out, at least a key per tried circuit back.
        assert sum(g.cluster.received.values()) >= 8 * g.evaluated


def files(directory, name):
    return [os.path.join(directory, f"{name}.bin"), os.path.join(directory, f"{name}.json")]


def generate(*args, out):
    return run("generate", "-n", "3", "-g", "h,t,cx", "-s", "5", "--seed", str(SEED), *args,
               "-o", out[0], "-q", out[1])


def test_command_line_cluster_and_resume_write_the_bytes_of_one_process(tmp_path):
    """`--cluster local:2` starts and stops its own cluster; stopped after a
    level and resumed with --cluster, the run ends with one process's bytes."""
    alone, clustered, resumed = files(tmp_path, "alone"), files(tmp_path, "clustered"), files(tmp_path, "resumed")
    assert generate(out=alone).returncode == 0
    proc = generate("--cluster", "local:2", out=clustered)
    assert proc.returncode == 0, proc.stderr
    assert "Traceback" not in proc.stderr
    checkpoint = str(tmp_path / "ck")
    stopped = generate("--cluster", "local:2", "--checkpoint", checkpoint, "--stop-after-level", "3",
                       out=files(tmp_path, "partial"))
    assert stopped.returncode == 3, stopped.stderr
    proc = run("generate", "--resume", checkpoint, "--cluster", "local:2", "-o", resumed[0], "-q", resumed[1])
    assert proc.returncode == 0, proc.stderr
    expected = [open(p, "rb").read() for p in alone]
    assert [open(p, "rb").read() for p in clustered] == expected
    assert [open(p, "rb").read() for p in resumed] == expected


@pytest.mark.parametrize("value", ["local:0", "foo", "local:", "ray://nohost", "local:2x"])
def test_a_bad_cluster_is_a_usage_error(value):
    proc = run("generate", "-n", "2", "-g", "h", "-s", "2", "--cluster", value)
    assert_clean_failure(proc, 2, "argument --cluster: expected local:N (N at least 1), ray://HOST:PORT or auto")


def test_an_unreachable_cluster_fails_in_one_line(unused_port):
    proc = run("generate", "-n", "2", "-g", "h", "-s", "2", "--cluster", f"ray://127.0.0.1:{unused_port}")
    assert_clean_failure(proc, 1, f"could not reach the Ray cluster at ray://127.0.0.1:{unused_port}")
    assert len(proc.stderr.strip().splitlines()) == 1, proc.stderr


@pytest.fixture
def unused_port():
    """A local port nothing listens on (bound, then released)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_without_ray_cluster_names_the_missing_package(tmp_path):
    """A `ray` that cannot be imported (as when it is not installed) is
    named in one line; without --cluster nothing imports it."""
    blocked = tmp_path / "blocked"
    blocked.mkdir()
    (blocked / "ray.py").write_text("raise ImportError('No module named ray')\n")
    env = package_env()
    env["PYTHONPATH"] = os.pathsep.join([str(blocked), env["PYTHONPATH"]])
    args = [sys.executable, "-m", "trevalon", "generate", "-n", "2", "-g", "h", "-s", "2"]
    proc = subprocess.run([*args, "--cluster", "local:1"], env=env, capture_output=True, text=True, timeout=120)
    assert_clean_failure(proc, 1, "--cluster needs Ray, an optional dependency that is not installed "
                                  "(pip install 'ray==2.40.0')")
    assert len(proc.stderr.strip().splitlines()) == 1, proc.stderr
    plain = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    assert plain.returncode == 0, plain.stderr


@pytest.mark.parametrize("extra, message", [
    (["-g", "h,vv", "--gate", "vv={matrix}"], "--cluster takes built-in gates only; vv is not built in"),
    (["-g", "h,rz,cx", "--symbols", "2"],
     "--cluster takes built-in gates only; gates with symbolic angles (--symbols) run in one process"),
], ids=["a defined gate", "symbolic gates"])
def test_gates_not_built_in_are_refused_before_the_cluster_starts(tmp_path, extra, message):
    import numpy as np
    matrix = tmp_path / "v.npy"
    np.save(matrix, np.array([[1, 1j], [1j, 1]]) / np.sqrt(2))
    args = [a.format(matrix=matrix) for a in extra]
    proc = run("generate", "-n", "2", *args, "-s", "2", "--cluster", "local:1")
    assert_clean_failure(proc, 1, message)
    assert len(proc.stderr.strip().splitlines()) == 1, proc.stderr


def test_a_lost_worker_ends_the_run_with_a_cluster_error(local_ray):
    from trevalon import Evaluator, RawECCs
    from trevalon.cluster import ClusterError, ClusterSearch, parse_cluster
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    with ClusterSearch(parse_cluster("local:2"), 3, gates, SEED, False) as cluster:
        ray.kill(cluster._actors[1])  # as a lost machine would take it
        with pytest.raises(ClusterError, match="a worker of the cluster failed: "):
            RawECCs.generate_levels(Evaluator(3, SEED), gates, 4, lambda s: True, fingerprint=cluster)


# The second form: the map's shards live with the workers.

def run_sharded(cluster_text, gates, size, **options):
    """A ShardedSearch over a new ClusterSearch in the module's Ray cluster."""
    from trevalon import Evaluator
    from trevalon.cluster import ClusterSearch, parse_cluster
    from trevalon.sharded_search import ShardedSearch
    watch = options.pop("watch", lambda status: True)
    evaluator = Evaluator(3, SEED)
    search = ShardedSearch(ClusterSearch(parse_cluster(cluster_text), 3, gates, SEED, False), evaluator, gates,
                           size, watch, naive=False, seed=SEED, min_circuits=2, **options)
    with search.cluster:
        return search.run()


def alone_bytes(tmp_path, size, name="alone"):
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    return written(generate_classes(ClassRequest(3, gates, size, seed=SEED), None), tmp_path, name)


def classes_bytes(eccs, tmp_path, name):
    from trevalon.cli.generation import Generated
    return written(Generated(eccs, 0, 0, 0, 0, 0, 0, 0.0, None), tmp_path, name)


def test_many_small_batches_over_uneven_owners_write_the_bytes_of_one_process(local_ray, tmp_path):
    """Batches of 5 queued circuits cut over 3 workers, whose owners hold 6,
    5 and 5 shards and send their classes to the driver as bytes at the end."""
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    eccs, counters, stopped = run_sharded("local:3", gates, 5, checkpoint=None, batch_rows=5)
    assert stopped is None
    alone = generate_classes(ClassRequest(3, gates, 5, seed=SEED), None)
    assert classes_bytes(eccs, tmp_path, "sharded") == written(alone, tmp_path, "alone")
    assert counters == [alone.explored, alone.evaluated, alone.offered]


@pytest.fixture(scope="module")
def whole_map():
    """A one-process map of 3 qubits over {h, t, cx} up to 4 gates."""
    from trevalon import Evaluator, RawECCs
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    return RawECCs.generate_levels(Evaluator(3, SEED), gates, 4, lambda status: True)[0]


@pytest.mark.parametrize("owners", [1, 2, 3, 16])
@pytest.mark.parametrize("min_circuits", [1, 2])
def test_the_owners_classes_merged_are_the_whole_maps(whole_map, owners, min_circuits):
    """Each owner's part of the final classes (its shards, as the search
    spreads them), merged in the driver, is the whole map's simplification."""
    from trevalon import trevalon as native
    from trevalon.sharded_search import owner_table
    table = owner_table(owners)
    parts = [native._class_part(whole_map, [s for s in range(16) if table[s] == o], min_circuits)
             for o in range(owners)]
    assert all(isinstance(p, bytes) for p in parts)
    whole = whole_map.simplify() if min_circuits == 1 else whole_map.simplify_filtered(2)
    assert len(whole) > 50
    assert native._merge_class_parts(parts, 3) == whole
    assert native._merge_class_parts(list(reversed(parts)), 3) == whole


def test_bad_class_parts_are_refused(whole_map, tmp_path):
    from trevalon import FileFormatError
    from trevalon import trevalon as native
    good = native._class_part(whole_map, list(range(16)), 2)
    twice = tmp_path / "twice.bin"
    eccs = whole_map.simplify_filtered(2)
    eccs.joined(eccs).dump_postcard(str(twice))  # every class, then every class again: not sorted
    with pytest.raises(ValueError, match="part 1 is not sorted"):
        native._merge_class_parts([good, twice.read_bytes()], 3)
    with pytest.raises(TypeError, match="expected a list of bytes"):
        native._merge_class_parts([good, "text"], 3)
    with pytest.raises(FileFormatError):
        native._merge_class_parts([good[: len(good) // 2]], 3)
    with pytest.raises(ValueError, match="on 3 qubits, not 2"):
        native._merge_class_parts([good], 2)
    with pytest.raises(ValueError, match="shards must be between 0 and 15"):
        native._class_part(whole_map, [16], 2)


def test_single_classes_on_the_cluster_are_those_of_one_process(local_ray, tmp_path):
    """With the classes of one circuit kept, every owner's map (each made
    with the root's bucket) gives only its own shards' classes: the files and
    the counts are those of one process."""
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    alone = generate_classes(ClassRequest(3, gates, 4, seed=SEED, keep_single=True), None)
    g = generate_classes(ClassRequest(3, gates, 4, seed=SEED, keep_single=True, cluster="local:2"), None)
    assert written(g, tmp_path, "cluster") == written(alone, tmp_path, "alone")
    assert (g.classes, g.multi, g.circuits) == (alone.classes, alone.multi, alone.circuits)
    assert len(g.eccs) == g.classes > g.multi


def worker_pid(actor):
    return ray.get(actor.__ray_call__.remote(lambda self: os.getpid()), timeout=60)


def test_a_worker_killed_mid_level_resumes_to_the_same_bytes_with_or_without_the_cluster(local_ray, tmp_path):
    import shutil
    import signal
    from trevalon import RawECCs
    from trevalon.cluster import ClusterError
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    checkpoint = str(tmp_path / "ck")
    killed = []

    def kill_in_level_4(status):
        if status["size"] == 4 and status["level_explored"] > 0 and not killed:
            killed.append((status["level_explored"], status["level_queued"]))
            os.kill(pids[1], signal.SIGKILL)
        return True

    from trevalon import Evaluator
    from trevalon.cluster import ClusterSearch, parse_cluster
    from trevalon.sharded_search import ShardedSearch
    search = ShardedSearch(ClusterSearch(parse_cluster("local:2"), 3, gates, SEED, False), Evaluator(3, SEED),
                           gates, 5, kill_in_level_4, naive=False, seed=SEED, checkpoint=checkpoint, batch_rows=8)
    with search.cluster:
        pids = [worker_pid(a) for a in search.cluster.actors]
        with pytest.raises(ClusterError, match="a worker of the cluster failed: "):
            search.run()
    explored, queued = killed[0]
    assert 0 < explored < queued  # in the middle of the level
    assert RawECCs.checkpoint_info(checkpoint)["size"] == 3
    expected = alone_bytes(tmp_path, 5)
    shutil.copytree(checkpoint, tmp_path / "copy")
    # Resumed by one process, and by a cluster of another size than the one that saved it.
    for name, directory, cluster in (("plain", checkpoint, None), ("cluster", str(tmp_path / "copy"), "local:3")):
        g = generate_classes(ClassRequest(3, gates, 5, seed=SEED, checkpoint=directory, resume=True,
                                          cluster=cluster), None)
        assert written(g, tmp_path, name) == expected, name


def session_processes(sid):
    """The processes of session `sid` (the driver and what it started in its session)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) == sid:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def test_a_killed_driver_resumes_to_the_same_bytes(tmp_path):
    """kill -9 of the command's process while its workers are in a level;
    whatever Ray left running is killed with it (its session)."""
    import signal
    import time
    from trevalon import CheckpointError, RawECCs
    args = ["-n", "3", "-g", "h,t,cx", "-s", "7", "--seed", str(SEED)]
    alone, resumed = files(tmp_path, "alone"), files(tmp_path, "resumed")
    assert generate_cli(args, alone).returncode == 0
    checkpoint = str(tmp_path / "ck")
    child = subprocess.Popen([sys.executable, "-m", "trevalon", "generate", *args, "--cluster", "local:2",
                              "--checkpoint", checkpoint, "-o", resumed[0], "-q", resumed[1]],
                             env=package_env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             start_new_session=True)

    def saved():
        try:
            return RawECCs.checkpoint_info(checkpoint)["size"]
        except CheckpointError:
            return 0
    try:
        end = time.monotonic() + 120
        while saved() < 5 and child.poll() is None:
            assert time.monotonic() < end, "no checkpoint of size 5 within 120 s"
            time.sleep(0.01)
        os.kill(child.pid, signal.SIGKILL)
        child.wait(timeout=60)
    finally:
        for pid in session_processes(child.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if child.poll() is None:
            child.kill()
            child.wait(timeout=60)
    assert child.returncode == -signal.SIGKILL
    assert 5 <= saved() < 7
    assert not os.path.exists(resumed[0])
    proc = run("generate", "--resume", checkpoint, "--cluster", "local:2", "-o", resumed[0], "-q", resumed[1])
    assert proc.returncode == 0, proc.stderr
    assert [open(p, "rb").read() for p in resumed] == [open(p, "rb").read() for p in alone]


def generate_cli(args, out):
    return run("generate", *args, "-o", out[0], "-q", out[1])


@pytest.fixture(scope="module")
def stopped_checkpoint(tmp_path_factory):
    """A checkpoint of 3 qubits, h,t,cx up to 5 gates, seed SEED, stopped after size 3."""
    directory = tmp_path_factory.mktemp("stopped")
    checkpoint = str(directory / "ck")
    proc = generate("--checkpoint", checkpoint, "--stop-after-level", "3", out=files(directory, "partial"))
    assert proc.returncode == 3, proc.stderr
    return checkpoint


def test_a_checkpoint_of_one_process_resumes_on_the_cluster(stopped_checkpoint, tmp_path):
    import shutil
    checkpoint = str(tmp_path / "ck")
    shutil.copytree(stopped_checkpoint, checkpoint)
    alone, resumed = files(tmp_path, "alone"), files(tmp_path, "resumed")
    assert generate(out=alone).returncode == 0
    proc = run("generate", "--resume", checkpoint, "--cluster", "local:3", "-o", resumed[0], "-q", resumed[1])
    assert proc.returncode == 0, proc.stderr
    assert [open(p, "rb").read() for p in resumed] == [open(p, "rb").read() for p in alone]


def flip_a_byte(path):
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 0x20
    open(path, "wb").write(bytes(data))


@pytest.mark.parametrize("args, damaged, message", [
    (["-g", "h,cx"], None, "belongs to another run: gates h,t,cx (here h,cx)"),
    (["-s", "6"], None, "belongs to another run: size 5 (here 6)"),
    (["--seed", str(SEED + 1)], None, f"belongs to another run: seed {SEED} (here {SEED + 1})"),
    ([], "level-3/shard-05", "level-3/shard-05 is damaged: its checksum does not match"),
    ([], "level-3/order", "level-3/order is damaged: its checksum does not match"),
])
def test_a_resume_on_the_cluster_refuses_another_run_or_damage_before_starting_it(stopped_checkpoint, tmp_path,
                                                                                   args, damaged, message):
    import shutil
    import time
    checkpoint = str(tmp_path / "ck")
    shutil.copytree(stopped_checkpoint, checkpoint)
    if damaged:
        flip_a_byte(os.path.join(checkpoint, damaged))
    before = tree(checkpoint)
    started = time.monotonic()
    proc = run("generate", "--resume", checkpoint, "--cluster", "local:2", *args)
    assert_clean_failure(proc, 1, message)
    assert len(proc.stderr.strip().splitlines()) == 1, proc.stderr
    assert tree(checkpoint) == before
    assert time.monotonic() - started < 30  # refused before a cluster started (that takes seconds)


def test_the_worker_memory_guard_stops_after_the_last_complete_level(local_ray, tmp_path):
    """An owner that would outgrow its memory in the next level stops the
    run before it: the checkpoint and the classes are those of the level before."""
    from trevalon import RawECCs
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    refused = []
    checkpoint = str(tmp_path / "ck")
    eccs, _, stopped = run_sharded("local:2", gates, 5, checkpoint=checkpoint, worker_memory=1,
                                   refuse=lambda *args: refused.append(args))
    assert stopped == 2 and [r[0] for r in refused] == [2]
    size, estimate, limit, worker = refused[0]
    assert limit == 1 and estimate > 1 and worker in (0, 1)
    assert RawECCs.checkpoint_info(checkpoint)["size"] == 1
    assert classes_bytes(eccs, tmp_path, "guarded") == alone_bytes(tmp_path, 1)


def test_an_owners_next_level_is_estimated_from_its_last_level():
    from trevalon.sharded_search import OwnerMemory, next_level_estimate
    # 100,000 buckets grew its process by 20,000,000 bytes (200 per bucket);
    # with the map growing 8 times it gains 7 x 300,000 buckets more.
    before, now = OwnerMemory(80_000_000, 0, 200_000), OwnerMemory(100_000_000, 0, 300_000)
    assert next_level_estimate(before, now, 8.0) == 100_000_000 + 200 * 7 * 300_000
    # Growth under 16 MiB is the process's buffers, not its map: 160 bytes a bucket.
    small = OwnerMemory(81_000_000, 0, 200_001)
    assert next_level_estimate(before, small, 2.0) == 81_000_000 + 160 * 200_001
    # Never less than 64 bytes a bucket.
    many = OwnerMemory(100_000_000, 0, 10_000_000)
    assert next_level_estimate(before, many, 2.0) == 100_000_000 + 64 * 10_000_000


def test_a_worker_refusal_names_the_worker():
    from trevalon.cli.memory_guard import Refusal, refusal_message
    refused = Refusal(9, 3.1 * 2**30, 2 * 2**30, "worker 1")
    assert refusal_message(refused) == (
        "stopped after size 8: size 9 would need about 3.1 GiB, more than the memory available to worker 1 of "
        "the cluster (2.0 GiB); the results hold the classes up to size 8")
