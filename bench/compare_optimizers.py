"""Side-by-side optimisation of benchmark circuits by Qiskit, pytket, PyZX and trevalon.

Each circuit of the folders given (OpenQASM 2.0) is optimised by

  Qiskit    transpile(..., basis_gates=<gate set>, optimization_level=3)
  pytket    FullPeepholeOptimise, then AutoRebase to the gate set
  PyZX      full_reduce, extract_circuit, basic_optimization on basic gates
  trevalon  optimize(program, index, time_limit, seed) with classes on 3 qubits
            up to 6 gates, generated once per run
  trevalon+symbols  the same with classes of {h, x, cx} and rz over 2 symbols
            (3 qubits, 6 gates) joined to those, so rotations of any angle
            are rewritten too (t, s and z count as rz)

each in a child process of its own (a crash, a hang past --tool-timeout or an
exception of one tool fails that cell alone). Every output is written in the
gate set (Clifford+T: h, x, t, tdg, s, sdg, z, cx; nam: h, x, rz, cx, an rz of
any angle one gate), then checked against its input by an independent NumPy
state-vector simulation (bench/statevec_check.py) on random states, up to
global phase and after the wire moves the tool reports (trevalon's
relabelling, Qiskit's layouts, pytket's implicit permutation). An output that
fails the check counts as a failure, with the reason under its table. Prints,
in Markdown, one table per circuit (gates, T gates, two-qubit gates, seconds),
a summary, and the geometric means of output/input over the circuits every
tool finished (and per tool over those it finished, when some tool failed).
T gates are t and tdg, and every rz whose angle is not a multiple of pi/2.

    bash scripts/bench_setup.sh        # Qiskit, pytket and PyZX, for benchmarks only
    PYTHONPATH=BUILD/pkg python3 bench/compare_optimizers.py [--gate-set clifford_t|nam]
        [--circuits DIR ...] [--time-limit 20] [--seed 1] [--tools qiskit pytket pyzx trevalon]

Default circuits: ../shared/bench-circuits beside the repository (clifford_t), or
its nam/ and angles/ folders (nam). Tools run one after another; trevalon's
search uses every core.
"""
import argparse
import contextlib
import datetime
import importlib.util
import io
import json
import math
import os
import platform
import subprocess
import sys
import tempfile
import time
from importlib import metadata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import statevec_check  # noqa: E402  (beside this file)

SHARED = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench-circuits"))
DEFAULT_CIRCUITS = {"clifford_t": [SHARED], "nam": [os.path.join(SHARED, "nam"), os.path.join(SHARED, "angles")]}
TOOLS = {"qiskit": "Qiskit", "pytket": "pytket", "pyzx": "PyZX", "trevalon": "trevalon",
         "trevalon-symbols": "trevalon+symbols"}
QISKIT_BASIS = {"clifford_t": ["h", "x", "t", "tdg", "s", "sdg", "z", "cx"], "nam": ["h", "x", "rz", "cx"]}
# trevalon reads rz(pi/4) as t and rz(pi/2) as s (equal up to phase), so the
# classes for the nam gate set are over those fixed angles; tdg and sdg come
# along as adjoints. Rotations of other angles pass through the classes untouched.
CLASS_GATES = {"clifford_t": ["h", "t", "cx", "x"], "nam": ["h", "x", "cx", "t", "s"]}
CLASS_QUBITS, CLASS_SIZE = 3, 6
# The classes with symbols beside them: the gate set {h, x, rz, cx} over two
# symbols, each used at most SYMBOL_USES times per circuit.
SYMBOLIC_GATES, SYMBOLS, SYMBOL_USES = ["h", "x", "cx"], 2, 2
# Circuits wider than this are optimised and counted but not simulated by
# default: three states of 18 qubits take about 10 s per thousand gates.
MAX_CHECKED_QUBITS = 18

Z_ANGLES = {"z": math.pi, "s": math.pi / 2, "sdg": -math.pi / 2, "t": math.pi / 4, "tdg": -math.pi / 4}
# rz(k pi/4) in Clifford+T, by k mod 8, in the fewest gates.
EIGHTHS = {0: (), 1: ("t",), 2: ("s",), 3: ("s", "t"), 4: ("z",), 5: ("z", "t"), 6: ("sdg",), 7: ("tdg",)}
ANGLE_TOLERANCE = 1e-8


class OutsideGateSet(ValueError):
    """A gate with no exact spelling in the benchmark's gate set."""


# ---- Reading and counting (Qiskit's reader, independent of trevalon's) ----

def read_qasm(text):
    """(qubit count, [(name, qubits, angle)]) of an OpenQASM 2.0 text; composite gates are
    expanded through their definitions. Raises ValueError for measurements and the like."""
    from qiskit import qasm2

    circuit = qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    ops = []

    def expand(sub, wires):
        for inst in sub.data:
            operation = inst.operation
            qubits = tuple(wires[sub.find_bit(q).index] for q in inst.qubits)
            if operation.name == "barrier":
                continue
            if inst.clbits or operation.name in ("measure", "reset"):
                raise ValueError(f"'{operation.name}' is not a unitary gate")
            if operation.name in ("rz", "p", "u1"):
                ops.append(("rz", qubits, float(operation.params[0])))
            elif operation.name in ("h", "x", "cx", "cz", "swap", "id") or operation.name in Z_ANGLES:
                ops.append((operation.name, qubits, None))
            elif operation.definition is not None:
                expand(operation.definition, qubits)
            else:
                raise OutsideGateSet(f"gate '{operation.name}' is outside the gate set")

    expand(circuit, list(range(circuit.num_qubits)))
    return circuit.num_qubits, ops


def in_gate_set(ops, gate_set):
    """`ops` spelt gate by gate in the gate set (never merged): a z rotation as one rz (nam) or
    its fewest Clifford+T gates, cz as h cx h, swap as three cx. Raises OutsideGateSet."""
    out = []
    for name, qubits, angle in ops:
        if name in ("h", "x", "cx"):
            out.append((name, qubits, None))
        elif name == "rz" or name in Z_ANGLES:
            angle = Z_ANGLES.get(name, angle)
            if gate_set == "nam":
                out.append(("rz", qubits, angle))
                continue
            eighths = angle / (math.pi / 4)
            if abs(eighths - round(eighths)) > ANGLE_TOLERANCE:
                raise OutsideGateSet(f"rz({angle:.6g}) is not a multiple of pi/4")
            out += [(gate, qubits, None) for gate in EIGHTHS[round(eighths) % 8]]
        elif name == "cz":
            target = qubits[1]
            out += [("h", (target,), None), ("cx", qubits, None), ("h", (target,), None)]
        elif name == "swap":
            a, b = qubits
            out += [("cx", (a, b), None), ("cx", (b, a), None), ("cx", (a, b), None)]
        elif name != "id":
            raise OutsideGateSet(f"gate '{name}' is outside the gate set")
    return out


def is_t_like(name, angle):
    if name in ("t", "tdg"):
        return True
    if name != "rz":
        return False
    quarters = angle / (math.pi / 2)
    return abs(quarters - round(quarters)) > ANGLE_TOLERANCE


def counts(ops):
    """(gates, T gates, two-qubit gates) of ops in the gate set."""
    return (len(ops), sum(is_t_like(name, angle) for name, _, angle in ops),
            sum(len(qubits) == 2 for _, qubits, _ in ops))


# ---- The tools, each run in a child process (`--worker`) ----

def run_qiskit(text, args):
    from qiskit import qasm2, transpile

    circuit = qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    start = time.perf_counter()
    out = transpile(circuit, basis_gates=QISKIT_BASIS[args.gate_set], optimization_level=3,
                    seed_transpiler=args.seed)
    seconds = time.perf_counter() - start
    result = {"qasm": qasm2.dumps(out), "seconds": seconds}
    if out.layout is not None:
        result["start_wire_of"] = out.layout.initial_index_layout(filter_ancillas=True)
        result["wire_of"] = out.layout.final_index_layout(filter_ancillas=True)
    return result


def run_pytket(text, args):
    from pytket import OpType
    from pytket.passes import AutoRebase, FullPeepholeOptimise
    from pytket.qasm import circuit_from_qasm_str, circuit_to_qasm_str

    circuit = circuit_from_qasm_str(text)
    start = time.perf_counter()
    FullPeepholeOptimise().apply(circuit)
    note = None
    if args.gate_set == "nam":
        AutoRebase({OpType.H, OpType.X, OpType.Rz, OpType.CX}).apply(circuit)
    else:
        try:
            AutoRebase({OpType.H, OpType.X, OpType.T, OpType.Tdg, OpType.S, OpType.Sdg, OpType.Z,
                        OpType.CX}).apply(circuit)
        except RuntimeError:  # pytket has no TK1 decomposition into this set
            AutoRebase({OpType.H, OpType.X, OpType.Rz, OpType.CX}).apply(circuit)
            note = "via Rz"
    seconds = time.perf_counter() - start
    # The implicit permutation maps the wire a state ends on to the wire the input leaves it on.
    wires = {qubit: k for k, qubit in enumerate(circuit.qubits)}
    wire_of = [0] * len(wires)
    for qubit, moved in circuit.implicit_qubit_permutation().items():
        wire_of[wires[moved]] = wires[qubit]
    if wire_of != sorted(wire_of):
        note = "; ".join(filter(None, [note, "wires permuted"]))
    return {"qasm": circuit_to_qasm_str(circuit), "seconds": seconds, "wire_of": wire_of, "note": note}


def run_pyzx(text, args):
    import pyzx as zx

    circuit = zx.Circuit.from_qasm(text)
    start = time.perf_counter()
    graph = circuit.to_graph()
    zx.full_reduce(graph, quiet=True)
    out = zx.extract_circuit(graph.copy())  # up_to_perm=False: any permutation is written as swaps
    out = zx.basic_optimization(out.to_basic_gates()).to_basic_gates()
    seconds = time.perf_counter() - start
    return {"qasm": out.to_qasm(), "seconds": seconds}


def run_trevalon(text, args):
    from trevalon import ECCs

    return optimize_with(text, args, ECCs.from_postcard(args.classes))


def run_trevalon_symbols(text, args):
    from trevalon import ECCs

    return optimize_with(text, args, ECCs.from_postcard(args.classes).joined(ECCs.from_postcard(args.symbolic_classes)))


def optimize_with(text, args, eccs):
    from trevalon import Program, optimize

    index = eccs.index(args.seed)
    program = Program.from_qasm(text)
    start = time.perf_counter()
    # The counted basis has s, sdg and z (Clifford+T) or rz of any angle (nam):
    # trevalon writes in the same set.
    output_gates = {"clifford_t": "clifford_t_sz", "nam": "nam"}[args.gate_set]
    result = optimize(program, index, time_limit=args.time_limit, seed=args.seed, output_gates=output_gates)
    seconds = time.perf_counter() - start
    wire_of = [0] * len(result.relabelling)
    for wire, qubit in enumerate(result.relabelling):  # wire k carries input qubit relabelling[k]
        wire_of[qubit] = wire
    moved = wire_of != sorted(wire_of)
    return {"qasm": result.program.to_qasm(), "seconds": seconds, "wire_of": wire_of,
            "note": "wires relabelled" if moved else None}


RUNNERS = {"qiskit": run_qiskit, "pytket": run_pytket, "pyzx": run_pyzx, "trevalon": run_trevalon,
           "trevalon-symbols": run_trevalon_symbols}


def worker(args):
    """The child's side: optimise one circuit with one tool, the result as JSON in a file."""
    with open(args.circuit_files[0], encoding="utf-8") as source:
        text = source.read()
    with contextlib.redirect_stdout(io.StringIO()):  # progress lines some tools print
        result = RUNNERS[args.worker](text, args)
    with open(args.worker_output, "w", encoding="utf-8") as out:
        json.dump(result, out)


def run_tool(tool, path, args, classes):
    """The tool's result dict for the circuit at `path`, or raises RuntimeError saying why none."""
    with tempfile.TemporaryDirectory(prefix="compare-optimizers-") as scratch:
        output = os.path.join(scratch, "result.json")
        command = [sys.executable, os.path.abspath(__file__), "--worker", tool, "--worker-output", output,
                   "--gate-set", args.gate_set, "--time-limit", str(args.time_limit), "--seed", str(args.seed),
                   "--classes", classes[0] if classes else "",
                   "--symbolic-classes", classes[1] if classes else "", path]
        try:
            proc = subprocess.run(command, capture_output=True, text=True, timeout=args.tool_timeout)
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"no result within {args.tool_timeout:g} s (--tool-timeout)") from None
        if proc.returncode != 0:
            lines = proc.stderr.strip().splitlines()
            why = lines[-1] if lines else f"exit status {proc.returncode}"
            if proc.returncode < 0:
                why = f"killed by signal {-proc.returncode}"
            raise RuntimeError(why[:300])
        with open(output, encoding="utf-8") as result:
            return json.load(result)


# ---- The parent: run every tool on every circuit, check, tabulate ----

def judge(tool, path, nqubits, reference, args, classes):
    """A row dict for one tool on one circuit: counts, seconds and check, or `failure`."""
    try:
        result = run_tool(tool, path, args, classes)
        width, ops = read_qasm(result["qasm"])
        ops = in_gate_set(ops, args.gate_set)
    except OutsideGateSet as error:
        return {"failure": f"output outside the gate set: {error}"}
    except (RuntimeError, ValueError) as error:
        return {"failure": str(error)}
    except Exception as error:  # noqa: BLE001  (a reader's surprise on a tool's output fails that cell)
        return {"failure": f"{type(error).__name__}: {error}"}
    if width != nqubits:
        return {"failure": f"output has {width} qubits, the input {nqubits}"}
    row = {"counts": counts(ops), "seconds": result["seconds"], "note": result.get("note")}
    if reference is None:
        row["check"] = f"unchecked ({nqubits} qubits)"
        return row
    differs = statevec_check.difference_from(reference, ops, wire_of=result.get("wire_of"),
                                             start_wire_of=result.get("start_wire_of"))
    if differs:
        return {"failure": f"output {differs}"}
    row["check"] = "ok"
    return row


def cell(row, k):
    return str(row["counts"][k]) if "counts" in row else "—"


def seconds(value):
    return f"{value:.2f}" if value < 10 else f"{value:.1f}"


def print_circuit(name, nqubits, input_counts, rows):
    print(f"\n### {name} ({nqubits} qubits)\n")
    print("| | gates | T | two-qubit | seconds | check |")
    print("|---|---|---|---|---|---|")
    print(f"| input | {' | '.join(map(str, input_counts))} | | |")
    for tool, row in rows.items():
        if "failure" in row:
            print(f"| {TOOLS[tool]} | — | — | — | — | — |")
            continue
        check = "; ".join(filter(None, [row["check"], row["note"]]))
        print(f"| {TOOLS[tool]} | {' | '.join(cell(row, k) for k in range(3))} | {seconds(row['seconds'])} | {check} |")
    failures = [f"- {TOOLS[tool]}: {row['failure']}" for tool, row in rows.items() if "failure" in row]
    if failures:
        print("\n" + "\n".join(failures))
    sys.stdout.flush()


def geometric_mean(ratios):
    if any(r == 0 for r in ratios):
        return 0.0
    return math.exp(sum(math.log(r) for r in ratios) / len(ratios))


def print_summary(results, tools):
    print("\n## Summary (gates / T / two-qubit)\n")
    print("| circuit | qubits | input | " + " | ".join(TOOLS[t] for t in tools) + " |")
    print("|---|---|---|" + "---|" * len(tools))
    for name, nqubits, input_counts, rows in results:
        cells = [" / ".join(cell(rows[t], k) for k in range(3)) if "counts" in rows[t] else "—" for t in tools]
        print(f"| {name} | {nqubits} | {' / '.join(map(str, input_counts))} | " + " | ".join(cells) + " |")
    finished = [(c, rows) for _, _, c, rows in results if all("counts" in rows[t] for t in tools)]
    left_out = [name for name, _, _, rows in results if not all("counts" in rows[t] for t in tools)]
    plural = "" if len(finished) == 1 else "s"
    print(f"\n## Geometric mean of output / input ({len(finished)} circuit{plural} all tools finished)\n")
    if left_out:
        print(f"Left out, as some tool failed on them: {', '.join(left_out)}.\n")
    print("| | " + " | ".join(TOOLS[t] for t in tools) + " |")
    print("|---|" + "---|" * len(tools))
    for k, label in ((0, "total gates"), (1, "T gates"), (2, "two-qubit gates")):
        kept = [(c, rows) for c, rows in finished if c[k] > 0]  # a circuit without any is no ratio
        means = [geometric_mean([rows[t]["counts"][k] / c[k] for c, rows in kept]) if kept else None for t in tools]
        best = min((m for m in means if m is not None), default=None)
        shown = ["—" if m is None else (f"**{m:.3f}**" if m == best and len(tools) > 1 else f"{m:.3f}") for m in means]
        print(f"| {label} | " + " | ".join(shown) + " |")
    sums = [sum(rows[t]["seconds"] for _, rows in finished) for t in tools]
    print("| seconds (sum) | " + " | ".join(seconds(s) for s in sums) + " |")
    if left_out:
        print("\nEach tool over every circuit it finished (their number in brackets):\n")
        print("| | " + " | ".join(TOOLS[t] for t in tools) + " |")
        print("|---|" + "---|" * len(tools))
        for k, label in ((0, "total gates"), (1, "T gates"), (2, "two-qubit gates")):
            shown = []
            for t in tools:
                ratios = [rows[t]["counts"][k] / c[k] for _, _, c, rows in results if "counts" in rows[t] and c[k] > 0]
                shown.append(f"{geometric_mean(ratios):.3f} ({len(ratios)})" if ratios else "—")
            print(f"| {label} | " + " | ".join(shown) + " |")


def circuit_files(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, f) for f in os.listdir(path) if f.endswith(".qasm"))
        else:
            files.append(path)
    return files


def version(package):
    if package == "trevalon":  # the build under test, often not the installed one
        commit = subprocess.run(["git", "-C", HERE, "describe", "--always", "--dirty"], capture_output=True,
                                text=True).stdout.strip()
        return f"at commit {commit or 'unknown'}"
    try:
        return metadata.version(package)
    except metadata.PackageNotFoundError:
        return "not installed"


def make_classes(args, scratch):
    """Generates trevalon's classes once and saves them for the children: the paths of the
    fixed classes and of those with symbols (None unless trevalon-symbols runs)."""
    from trevalon import Evaluator, Gate, RawECCs

    start = time.perf_counter()
    gates = CLASS_GATES[args.gate_set]
    with contextlib.redirect_stdout(io.StringIO()):  # the search's progress lines
        raw, _ = RawECCs.generate(Evaluator(CLASS_QUBITS), [Gate.from_name(g) for g in gates], CLASS_SIZE)
    eccs = raw.simplify()
    path = os.path.join(scratch, "classes.bin")
    eccs.dump_postcard(path)
    print(f"- trevalon classes: {{{', '.join(gates)}}} (adjoints added) on {CLASS_QUBITS} qubits up to "
          f"{CLASS_SIZE} gates, {len(eccs)} classes in {time.perf_counter() - start:.1f} s; "
          f"optimize(time_limit={args.time_limit:g}, seed={args.seed}, output_gates in the counted basis), cost: gate count")
    if "trevalon-symbols" not in args.tools:
        return path, None
    start = time.perf_counter()
    evaluator = Evaluator(CLASS_QUBITS, args.seed)
    gates = [Gate.from_name(g) for g in SYMBOLIC_GATES] + Gate.family_gates("rz", SYMBOLS)
    with contextlib.redirect_stdout(io.StringIO()):
        raw, _, _ = RawECCs.generate_levels(evaluator, gates, CLASS_SIZE, lambda status: True,
                                            symbol_uses=SYMBOL_USES)
    symbolic = raw.simplify().without_symbol_renamings(evaluator)
    symbolic_path = os.path.join(scratch, "classes-symbols.bin")
    symbolic.dump_postcard(symbolic_path)
    print(f"- trevalon+symbols: also {{{', '.join(SYMBOLIC_GATES)}, rz}} with rz over {SYMBOLS} symbols "
          f"(each used at most {SYMBOL_USES} times) on {CLASS_QUBITS} qubits up to {CLASS_SIZE} gates, "
          f"{len(symbolic)} classes in {time.perf_counter() - start:.1f} s, joined after the fixed ones")
    return path, symbolic_path


def print_header(args):
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo", encoding="utf-8")
                if line.startswith("model name")), platform.processor()) if os.path.exists("/proc/cpuinfo") else ""
    print(f"# Optimisers side by side: gate set {args.gate_set}\n")
    print(f"- {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, {os.cpu_count()} cores ({cpu}), "
          f"load average {os.getloadavg()[0]:.1f} at the start; Python {platform.python_version()}")
    packages = dict.fromkeys(t.split("-")[0] for t in args.tools)  # trevalon-symbols is trevalon
    print("- " + ", ".join(f"{TOOLS[p]} {version(p)}" for p in packages))
    basis = ", ".join(QISKIT_BASIS[args.gate_set])
    print(f"- gate set {{{basis}}}; T = t, tdg and rz of an angle not a multiple of pi/2; "
          "seconds: the optimisation's wall clock; check: independent NumPy state-vector simulation "
          f"on 3 random states, up to global phase and the wire moves the tool reports, for circuits of "
          f"up to {args.max_check_qubits} qubits")
    if args.gate_set == "clifford_t" and "pytket" in args.tools:
        print("- pytket \"via Rz\": AutoRebase has no decomposition into Clifford+T, so the output is rebased "
              "to {H, X, Rz, CX} and each Rz of a multiple of pi/4 spelt in the fewest Clifford+T gates")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--circuits", nargs="+", help="folders of .qasm files, or files")
    parser.add_argument("--gate-set", choices=sorted(QISKIT_BASIS), default="clifford_t")
    parser.add_argument("--time-limit", type=float, default=20.0, help="trevalon's (seconds)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--tools", nargs="+", choices=list(TOOLS), default=list(TOOLS))
    parser.add_argument("--tool-timeout", type=float, default=900.0, help="seconds before a tool's run is ended")
    parser.add_argument("--max-check-qubits", type=int, default=MAX_CHECKED_QUBITS,
                        help="widest circuit whose outputs are simulated")
    parser.add_argument("--worker", choices=list(TOOLS), help=argparse.SUPPRESS)
    parser.add_argument("--worker-output", help=argparse.SUPPRESS)
    parser.add_argument("--classes", help=argparse.SUPPRESS)
    parser.add_argument("--symbolic-classes", help=argparse.SUPPRESS)
    parser.add_argument("circuit_files", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return worker(args)
    if importlib.util.find_spec("qiskit") is None:  # the reader every check uses
        sys.exit("compare_optimizers: error: Qiskit is not installed; run scripts/bench_setup.sh")
    files = circuit_files(args.circuits or DEFAULT_CIRCUITS[args.gate_set])
    if not files:
        sys.exit("compare_optimizers: error: no .qasm files in " + " ".join(args.circuits or []))
    print_header(args)
    results = []
    interrupted = False
    with tempfile.TemporaryDirectory(prefix="compare-optimizers-") as scratch:
        wants_classes = any(t.startswith("trevalon") for t in args.tools)
        classes = make_classes(args, scratch) if wants_classes else None
        try:
            for path in files:
                name = os.path.splitext(os.path.basename(path))[0]
                try:
                    with open(path, encoding="utf-8") as source:
                        nqubits, ops = read_qasm(source.read())
                    input_ops = in_gate_set(ops, args.gate_set)
                except Exception as error:  # noqa: BLE001  (one unreadable circuit skips that circuit)
                    print(f"\n### {name}\n\nskipped: {type(error).__name__}: {error}")
                    continue
                reference = (statevec_check.reference(nqubits, input_ops, seed=args.seed)
                             if nqubits <= args.max_check_qubits else None)
                rows = {tool: judge(tool, path, nqubits, reference, args, classes) for tool in args.tools}
                print_circuit(name, nqubits, counts(input_ops), rows)
                results.append((name, nqubits, counts(input_ops), rows))
        except KeyboardInterrupt:
            interrupted = True
            print("\ninterrupted: the summary covers the circuits finished")
        print_summary(results, args.tools)
    if interrupted:
        sys.exit(130)


if __name__ == "__main__":
    main()
