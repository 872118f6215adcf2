"""What `trevalon generate --checkpoint DIR` costs: the same search with and
without checkpoints, measured side by side in one run.

For each case it runs the command line plainly and with `--checkpoint` (a
fresh directory each time), interleaved, `-r` times each; the shortest wall
time of each counts (other work on the machine only ever adds time). It
prints both times, the overhead, the size of the checkpoint of the last
level (bytes and bytes per class; the level before it is kept on disk until
the next level is saved), and the wall time of `--resume` from that
complete checkpoint (loading the map, then the classes and the file, as the
plain run's end does), each with its command. The checkpoint lives in a
temporary directory beside `--dir` (default: the system's temporary
directory), so it measures that file system's writes and syncs.

    python3 bench/checkpoint_bench.py --pkg /tmp/build/pkg [-c 3:7 -c 3:8] [-r 3] [--dir /tmp]
"""
from __future__ import annotations

import argparse
import os
import re
import shlex
import shutil
import subprocess
import tempfile

DEFAULT_CASES = ["3:7", "3:8"]


def run(pkg: str, args: list[str]) -> tuple[float, int, str, str]:
    """(wall seconds, peak KiB, standard output, command) of one command-line run."""
    timed = ["/usr/bin/time", "-f", "%e %M", "python3", "-m", "trevalon", "generate", *args]
    proc = subprocess.run(timed, env=dict(os.environ, PYTHONPATH=pkg), capture_output=True, text=True, timeout=3600)
    if proc.returncode != 0:
        raise SystemExit(f"failed: {shlex.join(timed)}\n{proc.stderr}")
    wall, peak = proc.stderr.strip().splitlines()[-1].split()
    return float(wall), int(peak), proc.stdout, f"PYTHONPATH={pkg} " + shlex.join(timed)


def tree_bytes(directory: str) -> int:
    return sum(os.path.getsize(os.path.join(root, f)) for root, _, files in os.walk(directory) for f in files)


def last_level_bytes(checkpoint: str) -> int:
    """The bytes of the last level's files and the manifest (the level before is kept beside it)."""
    levels = [name for name in os.listdir(checkpoint) if re.fullmatch(r"level-\d+", name)]
    last = max(levels, key=lambda name: int(name.split("-")[1]))
    return tree_bytes(os.path.join(checkpoint, last)) + os.path.getsize(os.path.join(checkpoint, "checkpoint"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pkg", required=True, help="the importable package of the build to measure")
    parser.add_argument("-c", "--case", action="append", help="QUBITS:SIZE (default: 3:7, 3:8)")
    parser.add_argument("-g", "--gates", default="h,t,cx")
    parser.add_argument("-r", "--repeat", type=int, default=3, help="runs per configuration; the shortest counts")
    parser.add_argument("--dir", default=None, help="where the checkpoints are written (a temporary folder in it)")
    args = parser.parse_args()
    print("load average " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        out = os.path.join(tmp, "classes.bin")
        for case in args.case or DEFAULT_CASES:
            nqubits, size = (int(x) for x in case.split(":"))
            base = ["-n", str(nqubits), "-g", args.gates, "-s", str(size), "--seed", "1", "-o", out]
            plain, saved, resumed = [], [], []
            for _ in range(args.repeat):
                plain.append(run(args.pkg, base))
                checkpoint = os.path.join(tmp, "checkpoint")
                shutil.rmtree(checkpoint, ignore_errors=True)
                saved.append(run(args.pkg, [*base, "--checkpoint", checkpoint]))
                resumed.append(run(args.pkg, ["--resume", checkpoint, "-o", out]))
            size_bytes, on_disk = last_level_bytes(checkpoint), tree_bytes(checkpoint)
            m = re.match(r"(\d+) classes", plain[0][2])
            classes = int(m.group(1)) if m else 0
            best = [min(runs, key=lambda r: r[0]) for runs in (plain, saved, resumed)]
            print(f"{nqubits} qubits, {args.gates} up to {size} gates: {classes} classes")
            print(f"  plain      {best[0][0]:7.2f} s  peak {best[0][1] / 1024:7.0f} MiB   {best[0][3]}")
            print(f"  checkpoint {best[1][0]:7.2f} s  peak {best[1][1] / 1024:7.0f} MiB   {best[1][3]}")
            print(f"  overhead   {best[1][0] / best[0][0] - 1:+7.1%}; last level {size_bytes / 2**20:.1f} MiB,"
                  f" {size_bytes / max(classes, 1):.1f} bytes per class ({on_disk / 2**20:.1f} MiB on disk with the"
                  " level before)")
            print(f"  resume of the complete checkpoint {best[2][0]:7.2f} s  peak {best[2][1] / 1024:7.0f} MiB"
                  f"   {best[2][3]}")
    print("load average " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
