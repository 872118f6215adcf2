"""Checkpoints of searches over symbolic gates: the checkpoint records the
symbols (in its gate names) and their budget, a resumed run writes the bytes
of an uninterrupted one, and a resume of another symbol count or budget is
refused, naming the difference."""

import os
import shutil

import pytest

from trevalon import RawECCs
from checkpoint_support import SEED, generate, outputs, read_all, tree
from cli_support import assert_clean_failure, run

@pytest.mark.parametrize("qubits, gates, symbols, uses, size, stop", [
    ("1", "x,rz", "2", None, "5", "2"),
    ("3", "h,cx,rz", "2", None, "5", "3"),
    ("2", "h,cx,rz", "2", "2", "4", "1"),
])
def test_a_resumed_symbolic_run_writes_the_bytes_of_one_run(tmp_path, qubits, gates, symbols, uses, size, stop):
    args = ["-n", qubits, "-g", gates, "-s", size, "--symbols", symbols, "--seed", SEED]
    args += ["--symbol-uses", uses] if uses else []
    whole = generate(*args, out=outputs(tmp_path, "whole"))
    assert whole.returncode == 0, whole.stderr
    checkpoint = str(tmp_path / "ck")
    stopped = generate(*args, "--checkpoint", checkpoint, "--stop-after-level", stop, out=outputs(tmp_path, "parts"))
    assert stopped.returncode == 3, stopped.stderr
    info = RawECCs.checkpoint_info(checkpoint)
    assert info["size"] == int(stop) and info["symbol_uses"] == int(uses or 1)
    assert "rz(θ0+θ1)" in info["gates"]
    # In a fresh process the checkpoint alone names the gates, their symbols and the budget.
    resumed = generate("--resume", checkpoint, out=outputs(tmp_path, "parts"))
    assert resumed.returncode == 0, resumed.stderr
    assert read_all(outputs(tmp_path, "parts")) == read_all(outputs(tmp_path, "whole"))
    # The summary counts the whole search (its time and memory aside).
    summary = lambda proc: [line.split(" in ")[0] for line in proc.stdout.splitlines()[:3]]
    assert summary(resumed) == summary(whole)


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    """A checkpoint of 2 qubits, h,cx,rz with 2 symbols each used once, up to 4 gates, stopped after size 2."""
    directory = tmp_path_factory.mktemp("saved")
    checkpoint = str(directory / "ck")
    proc = generate("-n", "2", "-g", "h,cx,rz", "--symbols", "2", "-s", "4", "--seed", SEED,
                    "--checkpoint", checkpoint, "--stop-after-level", "2", out=outputs(directory, "partial"))
    assert proc.returncode == 3, proc.stderr
    return checkpoint


@pytest.mark.parametrize("args, difference", [
    (["--symbol-uses", "2"], "symbol uses 1 (here 2)"),
    (["--symbols", "2", "--symbol-uses", "3"], "symbol uses 1 (here 3)"),
    (["-g", "h,cx,rz", "--symbols", "3"], "symbols 2 (here 3)"),
    (["-g", "h,cx,rz", "--symbols", "1"], "symbols 2 (here 1)"),
    (["-g", "h,cx"], "symbols 2 (here 0), symbol uses 1 (here no bound)"),
])
def test_a_resume_of_other_symbols_is_refused_and_kept(saved, tmp_path, args, difference):
    checkpoint = str(tmp_path / "ck")
    shutil.copytree(saved, checkpoint)
    before = tree(checkpoint)
    proc = run("generate", "--resume", checkpoint, *args)
    assert_clean_failure(proc, 1, f"the checkpoint in {checkpoint} belongs to another run: ")
    assert difference in proc.stderr.strip().splitlines()[-1]
    assert tree(checkpoint) == before


def test_fixed_gate_checkpoints_keep_their_format(tmp_path):
    # A run without symbols writes the manifest it always did (format 1), whatever symbol_uses says.
    checkpoint = str(tmp_path / "ck")
    proc = generate("-n", "2", "-g", "h,cx", "-s", "3", "--seed", SEED, "--checkpoint", checkpoint,
                    "--stop-after-level", "1", out=outputs(tmp_path, "p"))
    assert proc.returncode == 3, proc.stderr
    manifest = open(os.path.join(checkpoint, "checkpoint"), "rb").read()
    assert manifest.startswith(b"\x1atrevalon search checkpoint\x01")
    assert RawECCs.checkpoint_info(checkpoint)["symbol_uses"] is None
