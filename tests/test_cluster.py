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


def test_a_defined_gate_is_refused_before_the_cluster_starts(tmp_path):
    import numpy as np
    matrix = tmp_path / "v.npy"
    np.save(matrix, np.array([[1, 1j], [1j, 1]]) / np.sqrt(2))
    proc = run("generate", "-n", "2", "-g", "h,vv", "-s", "2", "--gate", f"vv={matrix}", "--cluster", "local:1")
    assert_clean_failure(proc, 1, "--cluster takes built-in gates only; vv is not built in")
    assert len(proc.stderr.strip().splitlines()) == 1, proc.stderr


def test_a_lost_worker_ends_the_run_with_a_cluster_error(local_ray):
    from trevalon import Evaluator, RawECCs
    from trevalon.cluster import ClusterError, ClusterSearch, parse_cluster
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    with ClusterSearch(parse_cluster("local:2"), 3, gates, SEED, False) as cluster:
        ray.kill(cluster._actors[1])  # as a lost machine would take it
        with pytest.raises(ClusterError, match="a worker of the cluster failed: "):
            RawECCs.generate_levels(Evaluator(3, SEED), gates, 4, lambda s: True, fingerprint=cluster)
