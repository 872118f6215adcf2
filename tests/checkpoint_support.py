"""What the checkpoint tests share: the run's seed, the output files of a run
and how to read them back, and every file of a checkpoint with its bytes."""

import os

from cli_support import run

SEED = "7"


def outputs(directory, name):
    return [os.path.join(directory, f"{name}.bin"), os.path.join(directory, f"{name}.json")]


def generate(*args, out):
    records, quartz = out
    return run("generate", *args, "-o", records, "-q", quartz)


def read_all(paths):
    return [open(p, "rb").read() for p in paths]


def tree(directory):
    """Every file under `directory` with its bytes."""
    found = {}
    for root, _, files in os.walk(directory):
        for f in files:
            path = os.path.join(root, f)
            found[os.path.relpath(path, directory)] = open(path, "rb").read()
    return found
