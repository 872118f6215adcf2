"""What `trevalon generate --cluster local:N` costs against one process on the
same cores: wall time, peak memory of the driver and of each worker, and
the bytes sent each way per level.

Each case (QUBITS:SIZE over -g, default h,t,cx) runs in a child interpreter
once in one process and once per worker count, interleaved, `-r` times;
the shortest wall time counts. Wall time includes starting and stopping the
local Ray cluster (a few seconds) and is also shown without it (the search
alone). The files of every run are compared byte for byte with the
one-process run's.

    nice -n 19 python3 bench/ray_search_bench.py --pkg /tmp/build/pkg [-c 3:8 -c 3:9] [-w 2] [-r 1]
"""
from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

DEFAULT_CASES = ["3:8"]


def child(spec: str) -> None:
    """Runs one search (`nqubits:size:gates:cluster:records`) and prints its figures as JSON."""
    nqubits, size, gates, cluster, records = spec.split(":", 4)
    from trevalon import Gate
    from trevalon.cli.generation import ClassRequest, generate_classes

    start = time.perf_counter()
    request = ClassRequest(int(nqubits), [Gate.from_name(n) for n in gates.split(",")], int(size), seed=1,
                           cluster=None if cluster == "none" else cluster.replace("=", ":"))
    g = generate_classes(request, None)
    wall = time.perf_counter() - start
    g.eccs.dump_postcard(records)
    report = g.cluster
    print(json.dumps({
        "wall": wall, "search": g.seconds - (report.start_seconds if report else 0.0), "classes": g.classes,
        "driver_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
        "worker_mib": report.worker_peak_mib if report else [],
        "driver_search_mib": report.driver_search_peak_mib if report else 0.0,
        "sent": report.sent if report else {}, "received": report.received if report else {},
    }))


def measure(pkg: str, nqubits: int, size: int, gates: str, cluster: str, records: str) -> dict:
    spec = f"{nqubits}:{size}:{gates}:{cluster.replace(':', '=')}:{records}"
    proc = subprocess.run([sys.executable, __file__, "--child", spec], env=dict(os.environ, PYTHONPATH=pkg),
                          capture_output=True, text=True, timeout=3600)
    if proc.returncode != 0:
        raise SystemExit(f"failed: {spec}\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pkg", required=False, help="directory holding the trevalon package under test")
    parser.add_argument("-c", "--case", action="append", help="QUBITS:SIZE (default 3:8)")
    parser.add_argument("-g", "--gates", default="h,t,cx")
    parser.add_argument("-w", "--workers", type=int, action="append", help="worker counts (default 2)")
    parser.add_argument("-r", "--repeat", type=int, default=1)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child)
        return
    if not args.pkg:
        parser.error("--pkg is required")
    with tempfile.TemporaryDirectory() as tmp:
        for case in args.case or DEFAULT_CASES:
            nqubits, size = (int(v) for v in case.split(":"))
            configs = ["none"] + [f"local:{w}" for w in args.workers or [2]]
            best: dict[str, dict] = {}
            for _ in range(args.repeat):
                for config in configs:
                    r = measure(args.pkg, nqubits, size, args.gates, config, os.path.join(tmp, f"{config}.bin"))
                    if config not in best or r["wall"] < best[config]["wall"]:
                        best[config] = r
            alone = best["none"]
            expected = open(os.path.join(tmp, "none.bin"), "rb").read()
            print(f"{nqubits} qubits, {args.gates} up to {size} gates: {alone['classes']} classes")
            for config in configs:
                r = best[config]
                same = open(os.path.join(tmp, f"{config}.bin"), "rb").read() == expected
                workers = ", ".join(f"{m:.0f}" for m in r["worker_mib"]) or "-"
                print(f"  {config:8} wall {r['wall']:7.2f} s ({r['wall'] / alone['wall']:.2f}x), search"
                      f" {r['search']:7.2f} s ({r['search'] / alone['search']:.2f}x), driver peak"
                      f" {r['driver_mib']:.0f} MiB ({r['driver_search_mib']:.0f} MiB before the merge), worker peaks {workers} MiB, files identical: {same}")
                for level in sorted(r["sent"], key=int):
                    print(f"      size {level}: sent {r['sent'][level]:,} B, received {r['received'][level]:,} B")


if __name__ == "__main__":
    main()
