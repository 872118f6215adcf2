"""A few seconds of each libFuzzer harness with a fixed seed, when clang is
available (scripts/fuzz.sh builds them; skipped otherwise), and of the Python
harness of the checkers' JSON readers, which needs only the package."""
import os
import shutil
import subprocess
import sys

import pytest

from reference_model import package_env

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.mark.skipif(shutil.which("clang++") is None, reason="needs clang for libFuzzer")
@pytest.mark.parametrize("target", ["record", "expression", "identity_record", "qasm"])
def test_short_fuzz_run(target, tmp_path):
    # The harness builds inside the tree unless FUZZ_BUILD_DIR says otherwise,
    # so a fresh clone never meets a cache configured for another tree.
    env = dict(os.environ, FUZZ_SEED="1")
    if "FUZZ_BUILD_DIR" in os.environ:
        env["BUILD_DIR"] = os.environ["FUZZ_BUILD_DIR"]
    env.pop("LD_PRELOAD", None)
    proc = subprocess.run(["bash", os.path.join(ROOT, "scripts", "fuzz.sh"), target, "3"],
                          env=env, cwd=tmp_path, capture_output=True, text=True, timeout=1800)
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert not list(tmp_path.glob("crash-*"))


def test_short_json_checkers_fuzz_run(tmp_path):
    env = dict(package_env(), FUZZ_SEED="1", PYTHON=sys.executable)
    proc = subprocess.run(["bash", os.path.join(ROOT, "scripts", "fuzz.sh"), "json_checkers", "3"],
                          env=env, cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert "without a fault" in proc.stdout
    assert not list(tmp_path.glob("crash-*"))
