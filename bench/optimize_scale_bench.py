"""How the optimiser's cost grows with a circuit's length and width.

With classes of {h, t, cx, x} (tdg along as the adjoint of t) on 3 qubits up
to 6 gates, it prints two tables:

- the greedy pass alone (`time_limit=0`) on circuits of about 10^3, 10^4 and
  10^5 gates, each on 12 and on 96 qubits at the same length: the GF(2^n)
  multipliers of bench/gf2_mult.py (gf2^4 repeated for 12 qubits, gf2^32
  repeated for 96, cut to the length), and 8 copies of the 12-qubit circuit
  on disjoint wires interleaved gate by gate (the same local structure, only
  wider), with its seconds and memory;
- the whole run (`time_limit=20`, seed 1) on gf2^n_mult for n = 8, 16, 32:
  wall seconds and gates before and after.

Every case runs in a process of its own; the classes are generated once and
loaded from a file. Memory: the resident size before the pass, the peak
during it (the high-water mark reset before it starts, through
/proc/self/clear_refs), and the process's peak (`resource.getrusage`), which
loading the classes may set. A case still running after `--cap` seconds is stopped (through
`watch`) and shown with ">". Wall times are noisy on a shared machine.

    bash scripts/dev_build.sh /tmp/build
    PYTHONPATH=/tmp/build/pkg python3 bench/optimize_scale_bench.py [--lengths 1000 10000 100000]
        [--mult 8 16 32] [--cap 600]
"""
import argparse
import contextlib
import importlib.util
import io
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

from trevalon import ECCs, Evaluator, Gate, Program, RawECCs, optimize

HERE = os.path.dirname(os.path.abspath(__file__))
GATES = ("h", "t", "cx", "x")
SIZE = 6
WIDTH_TO_DEGREE = {12: 4, 96: 32}

_spec = importlib.util.spec_from_file_location("gf2_mult", os.path.join(HERE, "gf2_mult.py"))
gf2_mult = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gf2_mult)


def repeated_multiplier(nqubits, length):
    """The GF(2^n) multiplier on `nqubits` = 3n qubits, repeated and cut to `length` gates."""
    one = Program.from_qasm(gf2_mult.qasm(WIDTH_TO_DEGREE[nqubits])).instrs()
    return Program(nqubits, (one * (length // len(one) + 1))[:length])


def interleaved_copies(copies, length):
    """`copies` repeated gf2^4 multipliers on disjoint wires, gate by gate in turn: the
    12-qubit circuit's structure spread over 12 * copies qubits, `length` gates in all."""
    one = repeated_multiplier(12, length // copies).instrs()
    return Program(12 * copies, [(gate, [q + 12 * c for q in qubits]) for gate, qubits in one for c in range(copies)])


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def reset_peak():
    """Starts a new high-water mark of this process's resident memory, where Linux allows."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def status_mib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def run_case(classes_path, case, cap):
    """One case in this process: a dict of its figures."""
    index = ECCs.from_postcard(classes_path).index(1)
    kind, arg, width = case.split(":")
    if kind == "greedy":
        program, time_limit = repeated_multiplier(int(width), int(arg)), 0.0
    elif kind == "copies":
        program, time_limit = interleaved_copies(int(width) // 12, int(arg)), 0.0
    else:
        program, time_limit = Program.from_qasm(gf2_mult.qasm(int(arg))), 20.0
    loaded_mib = status_mib("VmRSS")
    own_peak = reset_peak()
    start = time.perf_counter()
    capped = []

    def watch(_status):
        if time.perf_counter() - start > cap:
            capped.append(True)
            return False
        return True

    result = optimize(program, index, time_limit=time_limit, seed=1, watch=watch)
    seconds = time.perf_counter() - start
    return {"qubits": program.nqubits, "before": len(program), "after": len(result.program),
            "seconds": seconds, "capped": bool(capped), "peak_mib": peak_mib(), "loaded_mib": loaded_mib,
            "run_peak_mib": status_mib("VmHWM") if own_peak else float("nan")}


def in_child(classes_path, case, cap):
    command = [sys.executable, __file__, "--child", case, "--classes", classes_path, "--cap", str(cap)]
    proc = subprocess.run(command, capture_output=True, text=True, timeout=cap + 600)
    if proc.returncode != 0:
        raise SystemExit(f"case {case} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def seconds_cell(r):
    return (">" if r["capped"] else "") + f"{r['seconds']:.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lengths", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--mult", type=int, nargs="*", default=[8, 16, 32])
    parser.add_argument("--cap", type=float, default=600.0, help="seconds after which a case is stopped")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--classes", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(run_case(args.classes, args.child, args.cap)))
        return 0

    with tempfile.TemporaryDirectory() as tmp:
        classes_path = os.path.join(tmp, "classes.postcard")
        with contextlib.redirect_stdout(io.StringIO()):  # the search's progress lines
            raw, _ = RawECCs.generate(Evaluator(3), [Gate.from_name(g) for g in GATES], SIZE)
        eccs = raw.simplify()
        eccs.dump_postcard(classes_path)
        print(f"classes of {{{', '.join(GATES)}}} on 3 qubits up to {SIZE} gates: {len(eccs)} classes\n")

        print("greedy pass (time_limit=0)\n")
        print("| circuit | gates | qubits | gates after | seconds | MiB before the pass | peak MiB in the pass "
              "| process peak MiB |")
        print("|---|---|---|---|---|---|---|---|")
        cases = [("greedy", 12, "gf2^4_mult repeated"), ("greedy", 96, "gf2^32_mult repeated"),
                 ("copies", 96, "8 gf2^4_mult side by side")]
        for length in args.lengths:
            for kind, width, name in cases:
                r = in_child(classes_path, f"{kind}:{length}:{width}", args.cap)
                print(f"| {name} | {r['before']} | {r['qubits']} | {r['after']} | {seconds_cell(r)} | "
                      f"{r['loaded_mib']:.0f} | {r['run_peak_mib']:.0f} | {r['peak_mib']:.0f} |", flush=True)

        print("\nwhole run (time_limit=20, seed 1) on gf2^n_mult\n")
        print("| circuit | qubits | gates | gates after | wall seconds | peak MiB in the run |")
        print("|---|---|---|---|---|---|")
        for n in args.mult:
            r = in_child(classes_path, f"mult:{n}:0", args.cap)
            print(f"| gf2^{n}_mult | {r['qubits']} | {r['before']} | {r['after']} | {seconds_cell(r)} | "
                  f"{r['run_peak_mib']:.0f} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
