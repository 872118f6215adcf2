"""trevalon's Qiskit stage plugin beside Qiskit's own optimization_level=3, on the shared circuits.

Each circuit (OpenQASM 2.0) is transpiled by

  qiskit-3     transpile(qc, basis_gates=B, optimization_level=3)
  trevalon-1   transpile(qc, basis_gates=B, optimization_method="trevalon", optimization_level=1)
  trevalon-3   the same at optimization_level=3

with B the circuit's gate set (Clifford+T: h, x, t, tdg, s, sdg, z, cx for the top folder;
{h, x, rz, cx} for nam/ and angles/) and one seed. Every output is checked against its
input by the independent NumPy state-vector simulation of bench/statevec_check.py on random
states, up to global phase, after the layout Qiskit records on the output (initial and
final); a failed check fails the cell. Prints one Markdown table: gates, T gates (t, tdg
and rz of an angle not a multiple of pi/2), two-qubit gates and seconds of each.

    PYTHONPATH=BUILD/pkg nice -n 19 python3 bench/qiskit_plugin_compare.py [--seed 1] [--levels 1 3]
        [--shared ../shared/bench-circuits] [FILE ...]

The plugin must be registered (trevalon installed with its entry points, as `pip install`
does); PYTHONPATH may point at another build of the same package.
"""
import argparse
import datetime
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_optimizers as shared  # noqa: E402  (beside this file: the reader, the gate sets, the counts)
import statevec_check  # noqa: E402

# The folders under the shared circuits, and the gate set each is written in.
FOLDERS = [("", "clifford_t"), ("nam", "nam"), ("angles", "nam")]


def transpiled(circuit, basis, seed, **how):
    """(ops in the gate set, wire_of, start_wire_of, seconds) of one transpile run."""
    from qiskit import qasm2, transpile

    start = time.perf_counter()
    out = transpile(circuit, basis_gates=basis, seed_transpiler=seed, **how)
    seconds = time.perf_counter() - start
    _, ops = shared.read_qasm(qasm2.dumps(out))
    wire_of = start_wire_of = None
    if out.layout is not None:
        start_wire_of = out.layout.initial_index_layout(filter_ancillas=True)
        wire_of = out.layout.final_index_layout(filter_ancillas=True)
    return ops, wire_of, start_wire_of, seconds


def row(circuit, gate_set, reference, seed, **how):
    try:
        ops, wire_of, start_wire_of, seconds = transpiled(circuit, shared.QISKIT_BASIS[gate_set], seed, **how)
        ops = shared.in_gate_set(ops, gate_set)
    except Exception as error:  # noqa: BLE001  (one failed run fails its cell alone)
        return f"failed: {type(error).__name__}: {str(error)[:80]}"
    differs = statevec_check.difference_from(reference, ops, wire_of=wire_of, start_wire_of=start_wire_of)
    if differs:
        return f"output {differs}"
    gates, t, two = shared.counts(ops)
    return f"{gates} / {t} / {two} / {shared.seconds(seconds)}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--levels", type=int, nargs="+", default=[1, 3], choices=[0, 1, 2, 3],
                        help="optimization levels of the trevalon plugin")
    parser.add_argument("--shared", default=shared.SHARED, help="the shared circuits' folder (holding nam/, angles/)")
    parser.add_argument("circuits", nargs="*", help="files in Clifford+T (default: all of --shared)")
    args = parser.parse_args()
    from qiskit import qasm2
    import qiskit

    jobs = [(path, "clifford_t") for path in args.circuits] or [
        (os.path.join(args.shared, folder, f), gate_set) for folder, gate_set in FOLDERS
        for f in sorted(os.listdir(os.path.join(args.shared, folder))) if f.endswith(".qasm")]
    columns = ["qiskit level 3"] + [f"trevalon plugin level {level}" for level in args.levels]
    print(f"- {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, {os.cpu_count()} cores, load "
          f"average {os.getloadavg()[0]:.1f} at the start; Qiskit {qiskit.__version__}, trevalon "
          f"{shared.version('trevalon')}, seed_transpiler={args.seed}")
    print("- each cell: gates / T / two-qubit / seconds; every output checked equal to its input by state-vector "
          "simulation after its layout\n")
    print("| circuit | gate set | input | " + " | ".join(columns) + " |")
    print("|---" * (3 + len(columns)) + "|")
    for path, gate_set in jobs:
        with open(path, encoding="utf-8") as source:
            text = source.read()
        nqubits, ops = shared.read_qasm(text)
        input_ops = shared.in_gate_set(ops, gate_set)
        circuit = qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
        reference = statevec_check.reference(nqubits, input_ops, seed=args.seed)
        cells = [row(circuit, gate_set, reference, args.seed, optimization_level=3)]
        cells += [row(circuit, gate_set, reference, args.seed, optimization_method="trevalon",
                      optimization_level=level) for level in args.levels]
        name = os.path.relpath(path, args.shared)
        gates, t, two = shared.counts(input_ops)
        print(f"| {name} | {gate_set} | {gates} / {t} / {two} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
