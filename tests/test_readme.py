"""The README's tour runs as written and prints what the README says."""
import os
import re
import subprocess
import sys

import trevalon

from reference_model import package_env

README = os.path.join(os.path.dirname(__file__), os.pardir, "README.md")


def tour_blocks():
    text = open(README, encoding="utf-8").read()
    section = text.split("## A tour of the Python API", 1)[1].split("\n## ", 1)[0]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    output = re.search(r"```text\n(.*?)```", section, re.S).group(1)
    return code, output


def without_progress(text):
    return "".join(line for line in text.splitlines(keepends=True)
                   if not line.startswith(("#", "Exploring ")))


def test_tour_prints_what_the_readme_shows(tmp_path):
    code, expected = tour_blocks()
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=package_env(),
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert without_progress(proc.stdout) == expected
    # The files the tour writes are real: the class records load back.
    assert len(trevalon.ECCs.from_postcard(str(tmp_path / "eccs.bin"))) == 359


def readme_text():
    return open(README, encoding="utf-8").read()


def generate_summary(*args):
    proc = subprocess.run([sys.executable, "-m", "trevalon", "generate", *args], env=package_env(),
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()


def test_class_counts_in_the_readme_are_what_generate_prints():
    row = re.search(r"\| classes \(`trevalon generate -n 3 -g h,t,cx -s …`\) \|(.*)\|\n", readme_text())
    counts = [int(c) for c in row.group(1).split("|")]
    assert counts == [5, 34, 230, 1448]
    for size, count in enumerate(counts, start=1):
        lines = generate_summary("-n", "3", "-g", "h,t,cx", "-s", str(size))
        assert lines[0].startswith(f"{count} classes,")
        if size > 1:  # explored at one size is the class count one size below
            assert lines[1].startswith(f"explored {counts[size - 2]},")
    naive = generate_summary("-n", "3", "-g", "h,t,cx", "-s", "1", "--naive")
    assert naive[0].startswith("16 classes,") and "finds 16 classes" in readme_text()


def test_builtin_gate_list_in_the_readme_is_the_registry():
    text = " ".join(readme_text().split("The built-in gates are", 1)[1].split("(`rz(pi/4)`", 1)[0].split())
    names = re.findall(r"`([^`]+)`", text)
    gates = [trevalon.Gate.from_name(name) for name in names]
    assert len(names) == 23 and None not in gates and len(set(gates)) == 23
    assert trevalon.Gate.from_name("rz(pi/4)") is None
