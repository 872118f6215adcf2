"""The optimiser before against after, on 2 cores against one, side by side in one run.

Two builds of the package (`--before` and `--after`, each a directory holding
the `trevalon` package) optimise the same circuits with the same classes, in
turn, each case in a process of its own pinned by `taskset` to cores 0-1 or to
core 0 alone. The rounds interleave the four settings, so a machine that gets
busier slows all of them alike. Each case runs the greedy pass alone
(`time_limit=0`) and then a whole run with a fixed amount of work (no time
limit, `--walks` walks of `--steps` rewrites each; the after build writes
`--output-gates`), so the work is the same on
one core and on two and the wall seconds compare. Figures: gates after, wall
and CPU seconds, and the process's peak resident memory (the classes, about
60 MiB, included).

    bash bench/optimize_compare.sh [REV]      # builds REV (the before) and this tree, then runs this
    python3 bench/optimize_side_by_side.py --before DIR --after DIR [--mult 8 16 32] [--rounds 2]
        [--steps 2000] [--walks 2]

The classes are those of {h, t, cx, x} on 3 qubits up to 6 gates, generated
once by the after build and loaded by both.
"""
import argparse
import importlib.util
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GATES = ("h", "t", "cx", "x")
SIZE = 6
CPU_SETS = {"2 cores": "0,1", "1 core": "0"}

_spec = importlib.util.spec_from_file_location("gf2_mult", os.path.join(HERE, "gf2_mult.py"))
gf2_mult = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gf2_mult)


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def run_case(classes_path, degree, steps, walks, output_gates):
    """One case in this process (the package on sys.path is the build under test)."""
    import inspect

    from trevalon import ECCs, Program, optimize

    index = ECCs.from_postcard(classes_path).index(1)
    # A build from before the output gate sets writes Clifford+T with s as t t.
    common = {"seed": 1}
    if "output_gates" in inspect.signature(optimize).parameters:
        common["output_gates"] = output_gates
    program = Program.from_qasm(gf2_mult.qasm(degree))
    figures = {"qubits": program.nqubits, "gates": len(program)}
    for name, options in (("greedy", {"time_limit": 0.0}),
                          ("run", {"time_limit": float("inf"), "search_steps": steps, "walks": walks})):
        wall, cpu = time.perf_counter(), cpu_seconds()
        result = optimize(program, index, **common, **options)
        figures[name] = {"after": len(result[0]), "wall": time.perf_counter() - wall,
                         "cpu": cpu_seconds() - cpu}
    figures["peak_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    return figures


def in_child(package, cpus, classes_path, degree, args):
    command = ["taskset", "-c", cpus, sys.executable, __file__, "--child", str(degree), "--classes", classes_path,
               "--steps", str(args.steps), "--walks", str(args.walks), "--output-gates", args.output_gates]
    env = dict(os.environ, PYTHONPATH=package)
    proc = subprocess.run(command, capture_output=True, text=True, env=env, timeout=args.case_timeout)
    if proc.returncode != 0:
        raise SystemExit(f"gf2^{degree}_mult with {package} on cores {cpus} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def make_classes(package, path):
    code = ("import contextlib, io, sys\n"
            "from trevalon import Evaluator, Gate, RawECCs\n"
            "with contextlib.redirect_stdout(io.StringIO()):\n"
            f"    raw, _ = RawECCs.generate(Evaluator(3), [Gate.from_name(g) for g in {GATES!r}], {SIZE})\n"
            f"raw.simplify().dump_postcard({path!r})\n")
    subprocess.run([sys.executable, "-c", code], check=True, env=dict(os.environ, PYTHONPATH=package),
                   timeout=1800)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", help="directory holding the before build's trevalon package")
    parser.add_argument("--after", help="directory holding the after build's trevalon package")
    parser.add_argument("--mult", type=int, nargs="+", default=[8, 16, 32], help="degrees n of gf2^n_mult")
    parser.add_argument("--rounds", type=int, default=2, help="rounds over the four settings (medians are shown)")
    parser.add_argument("--steps", type=int, default=2000, help="rewrites per walk of the whole run")
    parser.add_argument("--walks", type=int, default=2, help="walks of the whole run")
    parser.add_argument("--output-gates", default="clifford_t_sz",
                        help="output gate set of builds that have one (default clifford_t_sz: s counts one gate)")
    parser.add_argument("--case-timeout", type=float, default=3600.0)
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--classes", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        print(json.dumps(run_case(args.classes, args.child, args.steps, args.walks, args.output_gates)))
        return 0
    if not (args.before and args.after):
        parser.error("give --before and --after")

    builds = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}
    settings = [(build, cores) for build in builds for cores in CPU_SETS]
    with tempfile.TemporaryDirectory() as tmp:
        classes_path = os.path.join(tmp, "classes.postcard")
        make_classes(builds["after"], classes_path)
        print(f"classes of {{{', '.join(GATES)}}} on 3 qubits up to {SIZE} gates; whole run: "
              f"{args.walks} walks of {args.steps} rewrites, seed 1; medians of {args.rounds} rounds\n")
        print("| circuit | qubits | gates | build | cores | greedy: gates | greedy: wall s | run: gates "
              "| run: wall s | run: CPU s | peak MiB |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for degree in args.mult:
            results = {setting: [] for setting in settings}
            for _ in range(args.rounds):
                for build, cores in settings:
                    results[(build, cores)].append(
                        in_child(builds[build], CPU_SETS[cores], classes_path, degree, args))
            for (build, cores), runs in results.items():
                first = runs[0]

                def median(part, key):
                    return statistics.median(r[part][key] for r in runs)

                print(f"| gf2^{degree}_mult | {first['qubits']} | {first['gates']} | {build} | {cores} | "
                      f"{first['greedy']['after']} | {median('greedy', 'wall'):.2f} | {first['run']['after']} | "
                      f"{median('run', 'wall'):.2f} | {median('run', 'cpu'):.2f} | "
                      f"{statistics.median(r['peak_mib'] for r in runs):.0f} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
