"""Search checkpoints: `generate --checkpoint DIR` saves the search after each
complete size, `generate --resume DIR` continues it, and the files written at
the end are byte for byte those of one uninterrupted run. Checkpoints of
another run, damaged or missing ones are refused, and never changed."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

import trevalon
from trevalon import CheckpointError, Evaluator, Gate, RawECCs
from checkpoint_support import SEED, generate, outputs, read_all, tree
from cli_support import assert_clean_failure, run
from reference_model import package_env


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    """A checkpoint of 3 qubits, h,t,cx up to 5 gates, stopped after size 3."""
    directory = tmp_path_factory.mktemp("saved")
    checkpoint = str(directory / "ck")
    proc = generate("-n", "3", "-g", "h,t,cx", "-s", "5", "--seed", SEED, "--checkpoint", checkpoint,
                    "--stop-after-level", "3", out=outputs(directory, "partial"))
    assert proc.returncode == 3, proc.stderr
    return checkpoint


@pytest.fixture
def checkpoint(saved, tmp_path):
    copy = str(tmp_path / "ck")
    shutil.copytree(saved, copy)
    return copy


@pytest.mark.parametrize("qubits, gates, size, stop, naive", [
    ("3", "h,t,cx", "6", "3", False),
    ("3", "h,cx", "7", "5", False),
    ("2", "h,t,x,cz", "6", "1", False),
    ("2", "h,t,cx", "5", "4", True),
])
def test_a_resumed_run_writes_the_bytes_of_one_run(tmp_path, qubits, gates, size, stop, naive):
    args = ["-n", qubits, "-g", gates, "-s", size, "--seed", SEED] + (["--naive"] if naive else [])
    whole = generate(*args, out=outputs(tmp_path, "whole"))
    assert whole.returncode == 0, whole.stderr
    checkpoint = str(tmp_path / "ck")
    stopped = generate(*args, "--checkpoint", checkpoint, "--stop-after-level", stop, out=outputs(tmp_path, "parts"))
    assert stopped.returncode == 3, stopped.stderr
    assert f"stopped after size {stop} (--stop-after-level)" in stopped.stderr
    assert f"continue with: trevalon generate --resume {checkpoint}" in stopped.stderr
    assert RawECCs.checkpoint_info(checkpoint)["size"] == int(stop)
    resumed = generate("--resume", checkpoint, out=outputs(tmp_path, "parts"))
    assert resumed.returncode == 0, resumed.stderr
    assert read_all(outputs(tmp_path, "parts")) == read_all(outputs(tmp_path, "whole"))
    # The summary counts the whole search, not only its resumed part.
    assert resumed.stdout.splitlines()[:2][0] == whole.stdout.splitlines()[0]
    assert resumed.stdout.splitlines()[1].split(" in ")[0] == whole.stdout.splitlines()[1].split(" in ")[0]


def test_a_resume_in_stages_and_of_a_complete_checkpoint(checkpoint, tmp_path):
    whole = generate("-n", "3", "-g", "h,t,cx", "-s", "5", "--seed", SEED, out=outputs(tmp_path, "whole"))
    assert whole.returncode == 0, whole.stderr
    # Arguments given on a resume are those of the checkpoint's run.
    step = generate("--resume", checkpoint, "-n", "3", "-g", "cx,t,h", "--stop-after-level", "4",
                    out=outputs(tmp_path, "step"))
    assert step.returncode == 3, step.stderr
    for name in ("end", "again"):
        done = generate("--resume", checkpoint, out=outputs(tmp_path, name))
        assert done.returncode == 0, done.stderr
        assert read_all(outputs(tmp_path, name)) == read_all(outputs(tmp_path, "whole"))
    assert RawECCs.checkpoint_info(checkpoint)["size"] == 5


@pytest.mark.parametrize("args, difference", [
    (["--seed", "8"], "seed 7 (here 8)"),
    (["-s", "6"], "size 5 (here 6)"),
    (["-g", "h,cx"], "gates h,t,cx (here h,cx)"),
    (["-n", "2", "-g", "h,t,cx", "-s", "4"], "qubits 3 (here 2), size 5 (here 4)"),
    (["--naive"], "search canonical (here naive)"),
])
def test_a_checkpoint_of_another_run_is_refused_and_kept(checkpoint, tmp_path, args, difference):
    before = tree(checkpoint)
    proc = run("generate", "--resume", checkpoint, *args)
    assert_clean_failure(proc, 1, f"the checkpoint in {checkpoint} belongs to another run: {difference}")
    assert tree(checkpoint) == before


def flip_a_byte(path):
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 0x20
    open(path, "wb").write(bytes(data))


def cut_short(path):
    data = open(path, "rb").read()
    open(path, "wb").write(data[: len(data) - 3])


@pytest.mark.parametrize("name, damage, message", [
    ("level-3/shard-05", flip_a_byte, "level-3/shard-05 is damaged: its checksum does not match"),
    ("level-3/shard-05", cut_short, "level-3/shard-05 is truncated"),
    ("level-3/order", os.remove, "level-3/order is missing from the checkpoint"),
    ("checkpoint", flip_a_byte, "checkpoint is damaged"),
    ("checkpoint", cut_short, "checkpoint is damaged"),
    ("checkpoint", os.remove, "checkpoint is missing"),
])
def test_a_damaged_checkpoint_is_refused_by_file_and_kept(checkpoint, name, damage, message):
    damage(os.path.join(checkpoint, name))
    before = tree(checkpoint)
    proc = run("generate", "--resume", checkpoint)
    assert_clean_failure(proc, 1, message)
    assert os.path.join(checkpoint, name.split("/")[0]) in proc.stderr
    assert tree(checkpoint) == before


def test_a_new_run_never_writes_over_a_checkpoint(checkpoint):
    before = tree(checkpoint)
    proc = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "5", "--seed", SEED, "--checkpoint", checkpoint)
    assert_clean_failure(proc, 1, f"{checkpoint} already holds a search checkpoint")
    assert tree(checkpoint) == before


def test_resume_without_a_checkpoint_and_options_that_need_one(tmp_path):
    missing = str(tmp_path / "none")
    assert_clean_failure(run("generate", "--resume", missing), 1, f"no checkpoint in {missing}")
    assert not os.path.exists(missing)
    assert_clean_failure(run("generate", "-n", "2", "-g", "h", "-s", "2", "--stop-after-level", "1"), 2,
                         "--stop-after-level needs --checkpoint DIR or --resume DIR")
    assert_clean_failure(run("generate", "-n", "2"), 2, "the following arguments are required: -g/--gates, -s/--size")
    nowhere = str(tmp_path / "no" / "ck")
    assert_clean_failure(run("generate", "-n", "2", "-g", "h", "-s", "2", "--checkpoint", nowhere), 1,
                         f"cannot create the checkpoint directory {nowhere}: No such file or directory")


def wait_for(condition, deadline, what):
    end = time.monotonic() + deadline
    while not condition():
        assert time.monotonic() < end, f"no {what} within {deadline} s"
        time.sleep(0.005)


def level_saved(checkpoint):
    try:
        return RawECCs.checkpoint_info(checkpoint)["size"]
    except CheckpointError:
        return 0


# The search's arguments and the last level saved before the one the run is stopped in
# (which takes a good part of a second).
STOPPED_RUNS = {
    "fixed gates": (["-n", "3", "-g", "h,t,cx", "-s", "7"], 6),
    "symbolic gates": (["-n", "3", "-g", "h,cx,rz", "--symbols", "2", "-s", "8"], 7),
}


@pytest.mark.parametrize("run", STOPPED_RUNS.values(), ids=STOPPED_RUNS.keys())
@pytest.mark.parametrize("stop", ["kill", "interrupt"])
def test_a_run_killed_or_interrupted_mid_level_resumes_to_the_same_bytes(tmp_path, stop, run):
    search, saved = run
    args = [*search, "--seed", SEED]
    whole = generate(*args, out=outputs(tmp_path, "whole"))
    assert whole.returncode == 0, whole.stderr
    checkpoint = str(tmp_path / "ck")
    # The child restores Python's SIGINT handler: the suite may run with SIGINT ignored.
    code = ("import signal, sys\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"
            "from trevalon.cli import main\nsys.exit(main(sys.argv[1:]))\n")
    records, quartz = outputs(tmp_path, "parts")
    child = subprocess.Popen([sys.executable, "-c", code, "generate", *args, "--checkpoint", checkpoint,
                              "-o", records, "-q", quartz], env=package_env(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: level_saved(checkpoint) >= saved or child.poll() is not None, 120,
                 f"checkpoint of size {saved}")
        child.send_signal(signal.SIGKILL if stop == "kill" else signal.SIGINT)
        _, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(timeout=60)
    if stop == "kill":
        assert child.returncode == -signal.SIGKILL
    else:
        assert child.returncode == 130, err
        assert f"interrupted; the checkpoint in {checkpoint} holds size {saved}" in err
    assert level_saved(checkpoint) == saved
    assert not os.path.exists(records)
    resumed = generate("--resume", checkpoint, out=(records, quartz))
    assert resumed.returncode == 0, resumed.stderr
    assert read_all((records, quartz)) == read_all(outputs(tmp_path, "whole"))


def test_the_python_call_saves_resumes_and_refuses(tmp_path):
    gates = [Gate.from_name(n) for n in ("h", "t", "cx")]
    evaluator = Evaluator(3, 11)
    whole, counters, _ = RawECCs.generate_levels(evaluator, gates, 5, lambda status: True)
    directory = str(tmp_path / "ck")
    _, _, stopped_at = RawECCs.generate_levels(evaluator, gates, 5, lambda status: status["size"] <= 2,
                                               checkpoint=directory, seed=11)
    assert stopped_at == 3
    info = RawECCs.checkpoint_info(directory)
    assert (info["qubits"], info["gates"], info["max_size"], info["seed"], info["size"]) == (3, ["h", "t", "cx"], 5,
                                                                                               11, 2)
    resumed, resumed_counters, _ = RawECCs.generate_levels(evaluator, gates, 5, lambda status: True,
                                                            checkpoint=directory, resume=True)
    assert resumed_counters == counters
    assert resumed.simplify() == whole.simplify()
    with pytest.raises(CheckpointError, match="belongs to another run: seed 11 \\(here 12\\)") as caught:
        RawECCs.generate_levels(Evaluator(3, 12), gates, 5, lambda status: True, checkpoint=directory, seed=12,
                                resume=True)
    assert caught.value.path == directory
    assert isinstance(caught.value, ValueError)
    with pytest.raises(ValueError, match="not made with seed 12"):
        RawECCs.generate_levels(evaluator, gates, 5, lambda status: True, checkpoint=str(tmp_path / "b"), seed=12)
    with pytest.raises(ValueError, match="resume=True needs a checkpoint"):
        RawECCs.generate_levels(evaluator, gates, 5, lambda status: True, resume=True)
    assert trevalon.CheckpointError is CheckpointError


def test_a_run_stopped_by_the_memory_guard_resumes(tmp_path):
    # The limit sits 100 MiB above what a small run takes (as in the guard's own test).
    small = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "3")
    assert small.returncode == 0, small.stderr
    limit = int(re.search(r"peak memory (\d+) MiB", small.stdout).group(1)) + 100
    checkpoint = str(tmp_path / "ck")
    args = ["-n", "3", "-g", "h,t,cx", "-s", "12", "--seed", SEED]
    guarded = generate(*args, "--max-memory", f"{limit}M", "--checkpoint", checkpoint, out=outputs(tmp_path, "a"))
    assert guarded.returncode == 3, guarded.stderr
    done = int(re.search(r"stopped after size (\d+): size \d+ would need", guarded.stderr).group(1))
    assert f"the checkpoint in {checkpoint} holds size {done}; continue with" in guarded.stderr
    # Resumed with room for one more size: the files of a run up to that size.
    resumed = generate("--resume", checkpoint, "--max-memory", "64G", "--stop-after-level", str(done + 1),
                       out=outputs(tmp_path, "b"))
    assert resumed.returncode == 3, resumed.stderr
    plain = generate("-n", "3", "-g", "h,t,cx", "-s", str(done + 1), "--seed", SEED, out=outputs(tmp_path, "c"))
    assert plain.returncode == 0, plain.stderr
    assert read_all(outputs(tmp_path, "b")) == read_all(outputs(tmp_path, "c"))
