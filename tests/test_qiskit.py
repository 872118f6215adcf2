"""Qiskit in and out: conversion, the transpiler pass and the stage plugin, checked with
Qiskit's own Operator and Statevector and a small branching simulation of dynamic circuits."""
import glob
import importlib.metadata
import math
import os
import subprocess
import sys

import numpy as np
import pytest

# Qiskit's Rust passes start a thread per core; the small circuits here gain nothing from them
# on the small shared machines that run the suite.
os.environ.setdefault("RAYON_NUM_THREADS", "1")
qiskit = pytest.importorskip("qiskit", reason="Qiskit is an optional dependency (scripts/setup.sh installs it)")

from qiskit import ClassicalRegister, QuantumCircuit, QuantumRegister, qasm2, transpile  # noqa: E402
from qiskit.circuit import Gate as QiskitGate  # noqa: E402
from qiskit.circuit import Parameter  # noqa: E402
from qiskit.circuit import library as lib  # noqa: E402
from qiskit.circuit.random import random_circuit  # noqa: E402
from qiskit.quantum_info import Operator, Statevector  # noqa: E402
from qiskit.synthesis import adder_qft_d00, adder_ripple_c04, synth_qft_full  # noqa: E402
from qiskit.transpiler import CouplingMap, PassManager, PassManagerConfig  # noqa: E402
from qiskit.transpiler.passes import CheckMap  # noqa: E402
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager  # noqa: E402

import trevalon  # noqa: E402
from trevalon.qiskit import TrevalonOptimization, TrevalonOptimizationPlugin, from_qiskit, to_qiskit  # noqa: E402

from reference_model import package_env  # noqa: E402

BENCH = "/work/shared/bench-circuits"
BENCH_FILES = sorted(glob.glob(f"{BENCH}/*.qasm") + glob.glob(f"{BENCH}/*/*.qasm"))
# Small classes keep every run short; the pass caches them for the process.
SMALL = dict(gates="h,t,cx,x", qubits=3, size=3, time_limit=math.inf, search_steps=200, walks=1)


def undone(circuit):
    """`circuit` followed by swaps that put each input qubit back on its own wire, as its
    layout's final permutation says (wire fl[i] carries input qubit i)."""
    out = circuit.copy()
    if circuit.layout is None:
        return out
    where = list(circuit.layout.final_index_layout())
    for i in range(len(where)):
        j = where[i]
        if j != i:
            out.swap(i, j)
            k = where.index(i)
            where[i], where[k] = i, j
    return out


def assert_equivalent(before, after):
    """Qiskit's Operator up to 8 qubits (from_circuit applies the layout); random states beyond,
    where a dense Operator takes seconds."""
    if before.num_qubits <= 8:
        assert Operator.from_circuit(after).equiv(Operator(before))
        return
    # One random state tells unitaries apart with probability 1.
    state = random_state(before.num_qubits, 0)
    a, b = evolve(state, before), evolve(state, undone(after))
    assert abs(abs(np.vdot(a, b)) - 1) < 1e-8


def random_state(n, seed):
    re, im = np.random.default_rng(seed).normal(size=(2, 2**n))
    v = re + 1j * im
    return v / np.linalg.norm(v)


def evolve(state, circuit):
    """`state` after the unitary `circuit`, gate by gate with each gate's Qiskit Operator (qubit q
    is axis n-1-q of the tensor, as Qiskit orders amplitudes)."""
    n = circuit.num_qubits
    psi = state.reshape([2] * n)
    for item in circuit.data:
        qubits = [circuit.find_bit(q).index for q in item.qubits]
        k = len(qubits)
        # Qiskit's matrix of a gate on qubits (q0, q1, ...) has q0 as its lowest bit.
        gate = item.operation.to_matrix().reshape([2] * (2 * k))
        axes = [n - 1 - q for q in reversed(qubits)]
        psi = np.tensordot(gate, psi, axes=(list(range(k, 2 * k)), axes))
        psi = np.moveaxis(psi, list(range(k)), axes)
    return psi.reshape(-1)


# --- conversion ------------------------------------------------------------------------


def test_importing_trevalon_never_imports_qiskit_and_the_module_names_it_when_missing():
    code = ("import sys, trevalon; assert 'qiskit' not in sys.modules\n"
            "sys.modules['qiskit'] = None\n"
            "try:\n    import trevalon.qiskit\nexcept ImportError as e:\n    print(e)\n")
    proc = subprocess.run([sys.executable, "-c", code], env=package_env(), capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "optional dependency 'qiskit'" in proc.stdout


MAPPED = [
    ("id", 1, 0), ("h", 1, 0), ("x", 1, 0), ("y", 1, 0), ("z", 1, 0), ("s", 1, 0), ("sdg", 1, 0),
    ("t", 1, 0), ("tdg", 1, 0), ("sx", 1, 0), ("sxdg", 1, 0), ("cx", 2, 0), ("cy", 2, 0), ("cz", 2, 0),
    ("ch", 2, 0), ("swap", 2, 0), ("cs", 2, 0), ("csdg", 2, 0), ("rz", 1, 1), ("p", 1, 1), ("u1", 1, 1),
    ("rx", 1, 1), ("ry", 1, 1), ("u", 1, 3), ("u3", 1, 3), ("u2", 1, 2), ("cp", 2, 1), ("cu1", 2, 1),
    ("csx", 2, 0), ("crx", 2, 1), ("cry", 2, 1), ("crz", 2, 1), ("cu3", 2, 3), ("cu", 2, 4), ("rxx", 2, 1),
    ("rzz", 2, 1),
]
CLASSES = {"id": lib.IGate, "h": lib.HGate, "x": lib.XGate, "y": lib.YGate, "z": lib.ZGate, "s": lib.SGate,
           "sdg": lib.SdgGate, "t": lib.TGate, "tdg": lib.TdgGate, "sx": lib.SXGate, "sxdg": lib.SXdgGate,
           "cx": lib.CXGate, "cy": lib.CYGate, "cz": lib.CZGate, "ch": lib.CHGate, "swap": lib.SwapGate,
           "cs": lib.CSGate, "csdg": lib.CSdgGate, "rz": lib.RZGate, "p": lib.PhaseGate, "u1": lib.U1Gate,
           "rx": lib.RXGate, "ry": lib.RYGate, "u": lib.UGate, "u3": lib.U3Gate, "u2": lib.U2Gate,
           "cp": lib.CPhaseGate, "cu1": lib.CU1Gate, "csx": lib.CSXGate, "crx": lib.CRXGate, "cry": lib.CRYGate,
           "crz": lib.CRZGate, "cu3": lib.CU3Gate, "cu": lib.CUGate, "rxx": lib.RXXGate, "rzz": lib.RZZGate}


@pytest.mark.parametrize("name,width,nparams", MAPPED)
def test_every_mapped_gate_round_trips(name, width, nparams):
    rng = np.random.default_rng(sum(map(ord, name)))
    qc = QuantumCircuit(3)
    qc.h(range(3))  # a basis where every gate shows
    for _ in range(3):
        angles = rng.uniform(-7, 7, nparams)
        qc.append(CLASSES[name](*angles), list(map(int, rng.permutation(3)[:width])))
    qc.append(CLASSES[name](*([1e-6] * nparams)), list(range(width)))  # small angles are read too
    program = from_qiskit(qc)
    assert len(program) == 7 and program.nqubits == 3
    back = to_qiskit(program)
    assert Operator(back).equiv(Operator(qc))


@pytest.mark.parametrize("statement,matrix", [
    ("rz(0.3) q[0];", np.diag([1, np.exp(0.3j)])),
    ("p(1e-6) q[0];", np.diag([1, np.exp(1e-6j)])),
    ("cp(0.5) q[0],q[1];", np.diag([1, 1, 1, np.exp(0.5j)])),
    ("cx q[1],q[0];", np.eye(4)[[0, 1, 3, 2]]),  # control: the high bit
])
def test_to_qiskit_keeps_the_global_phase_of_trevalons_matrices(statement, matrix):
    program = trevalon.Program.from_qasm(f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n{statement}\n')
    full = np.kron(np.eye(2), matrix) if matrix.shape == (2, 2) else matrix  # qubit 0 is Qiskit's lowest bit
    assert np.allclose(Operator(to_qiskit(program)).data, full)


def with_measure():
    qc = QuantumCircuit(2, 1)
    qc.h(0)
    qc.measure(0, 0)
    return qc


def with_if():
    qc = QuantumCircuit(2, 1)
    qc.h(0)
    with qc.if_test((qc.clbits[0], 1)):
        qc.x(1)
    return qc


def with_custom_h():
    qc = QuantumCircuit(1)
    qc.append(QiskitGate("h", 1, []), [0])
    return qc


def refusing(build):
    def make():
        qc = QuantumCircuit(2, 1)
        qc.h(0)
        build(qc)
        return qc
    return make


@pytest.mark.parametrize("make,named", [
    (with_measure, "'measure' (instruction 1) is not supported"),
    (refusing(lambda qc: qc.reset(1)), "'reset' (instruction 1) is not supported"),
    (refusing(lambda qc: qc.barrier()), "'barrier' (instruction 1) is not supported"),
    (with_if, "'if_else' (instruction 1) is not supported"),
    (refusing(lambda qc: qc.rz(Parameter("theta"), 1)),
     "parametrised circuit with unbound parameters: 'rz' (instruction 1) depends on theta"),
    (refusing(lambda qc: qc.rz(float("inf"), 1)), "'rz' (instruction 1) has an angle that is not finite"),
    (refusing(lambda qc: qc.append(lib.CXGate(ctrl_state=0), [0, 1])), "'cx_o0' (instruction 1)"),
    (refusing(lambda qc: qc.ecr(0, 1)), "'ecr' (instruction 1) is not supported"),
    (with_custom_h, "'h' (instruction 0) is not supported: a custom instruction"),
])
def test_other_operations_are_refused_by_name_and_nothing_changes(make, named):
    qc = make()
    before = qc.copy()
    with pytest.raises(ValueError, match=named.replace("(", r"\(").replace(")", r"\)")):
        from_qiskit(qc)
    assert qc == before


@pytest.mark.parametrize("call,arg", [(from_qiskit, "qreg q[1];"), (from_qiskit, None),
                                      (to_qiskit, QuantumCircuit(1)), (to_qiskit, [("h", [0])])])
def test_wrong_types_are_refused(call, arg):
    with pytest.raises(TypeError, match="expects a"):
        call(arg)


# --- the pass ------------------------------------------------------------------------------


def run_pass(qc, **options):
    return PassManager([TrevalonOptimization(**{**SMALL, **options})]).run(qc)


@pytest.mark.parametrize("relabel", [False, True])
@pytest.mark.parametrize("path", BENCH_FILES, ids=lambda p: os.path.relpath(p, BENCH))
def test_pass_on_the_benchmark_circuits(path, relabel):
    qc = qasm2.load(path)
    out = run_pass(qc, relabel=relabel)
    assert len(out.data) <= len(qc.data)
    if not relabel:
        assert out.layout is None
    assert_equivalent(qc, out)


def clifford_t(n, gates, seed):
    rng = np.random.default_rng(seed)
    qc = QuantumCircuit(n)
    for _ in range(gates):
        kind = rng.choice(["h", "t", "tdg", "s", "x", "cx", "cz"])
        if kind in ("cx", "cz"):
            getattr(qc, kind)(*map(int, rng.choice(n, 2, replace=False)))
        else:
            getattr(qc, kind)(int(rng.integers(n)))
    return qc


def arbitrary_angles(n, gates, seed):
    rng = np.random.default_rng(seed)
    qc = QuantumCircuit(n)
    for _ in range(gates):
        kind = rng.choice(["rz", "rx", "u", "cp", "cx", "h"])
        a, b = map(int, rng.choice(n, 2, replace=False))
        if kind == "u":
            qc.u(*rng.uniform(-4, 4, 3), a)
        elif kind == "cp":
            qc.cp(rng.uniform(-4, 4), a, b)
        elif kind == "cx":
            qc.cx(a, b)
        elif kind == "h":
            qc.h(a)
        else:
            getattr(qc, kind)(rng.uniform(-4, 4), a)
    return qc


LIBRARY = {
    "qft4": lambda: synth_qft_full(4),
    "draper_adder2": lambda: adder_qft_d00(2, kind="half").decompose(),
    "ripple_adder2": lambda: adder_ripple_c04(2, kind="half").decompose(),  # its ccx stay in place
    "clifford_t_6q": lambda: clifford_t(6, 80, 1),
    "clifford_t_10q": lambda: clifford_t(10, 120, 2),
    "angles_5q": lambda: arbitrary_angles(5, 60, 3),
    "random_circuit_5q": lambda: random_circuit(5, 8, max_operands=2, seed=4),
}


@pytest.mark.parametrize("relabel", [False, True])
@pytest.mark.parametrize("name", sorted(LIBRARY))
def test_pass_on_library_and_random_circuits(name, relabel):
    qc = LIBRARY[name]()
    out = run_pass(qc, relabel=relabel)
    assert_equivalent(qc, out)


def test_the_wide_circuit_checks_agree_with_qiskit():
    # Undoing a layout with swaps and the state simulation are what check the wide circuits.
    qc = qasm2.load(f"{BENCH}/tof_4.qasm")
    # A swap written as three cx at the end: the classes take it as a relabelling.
    qc.cx(0, 1)
    qc.cx(1, 0)
    qc.cx(0, 1)
    out = run_pass(qc, relabel=True, size=4)
    assert out.layout is not None and out.layout.final_index_layout() != list(range(qc.num_qubits))
    assert Operator(undone(out)).equiv(Operator(qc))
    assert not Operator(out).equiv(Operator(qc))
    state = random_state(qc.num_qubits, 5)
    assert np.allclose(evolve(state, qc), Statevector(state).evolve(qc).data)


def dynamic_circuit(n, seed):
    """Clifford+T blocks between measurements, resets, barriers and a classically controlled gate."""
    rng = np.random.default_rng(seed)
    qc = QuantumCircuit(n, 3)
    qc.compose(clifford_t(n, 25, seed), inplace=True)
    qc.measure(int(rng.integers(n)), 0)
    qc.compose(clifford_t(n, 25, seed + 1), inplace=True)
    qc.reset(int(rng.integers(n)))
    qc.barrier(*map(int, rng.choice(n, 2, replace=False)))
    qc.compose(clifford_t(n, 25, seed + 2), inplace=True)
    with qc.if_test((qc.clbits[0], 1)):
        qc.x(int(rng.integers(n)))
    qc.measure(int(rng.integers(n)), 1)
    qc.barrier()
    qc.compose(clifford_t(n, 25, seed + 3), inplace=True)
    qc.measure(int(rng.integers(n)), 2)
    return qc


def outcomes(qc):
    """{classical bits: unnormalised density matrix} of `qc` from |0...0>, every branch of
    every measurement followed (measure, reset, barrier, if_else on one bit, unitary gates)."""
    branches = [(Statevector.from_label("0" * qc.num_qubits), (0,) * qc.num_clbits)]
    for item in qc.data:
        op, qargs = item.operation, [qc.find_bit(q).index for q in item.qubits]
        nxt = []
        for state, bits in branches:
            if op.name == "barrier":
                nxt.append((state, bits))
            elif op.name in ("measure", "reset"):
                for value in (0, 1):
                    projector = np.diag([1 - value, value])
                    part = state.evolve(Operator(projector), qargs)
                    if np.linalg.norm(part.data) < 1e-12:
                        continue
                    if op.name == "reset":
                        nxt.append((part.evolve(lib.XGate(), qargs) if value else part, bits))
                    else:
                        c = qc.find_bit(item.clbits[0]).index
                        nxt.append((part, bits[:c] + (value,) + bits[c + 1:]))
            elif op.name == "if_else":
                bit, want = op.condition
                body = op.blocks[0]
                ok = bits[qc.find_bit(bit).index] == want
                if ok:
                    for inner in body.data:
                        inner_q = [qargs[body.find_bit(q).index] for q in inner.qubits]
                        state = state.evolve(inner.operation, inner_q)
                nxt.append((state, bits))
            else:
                nxt.append((state.evolve(op, qargs), bits))
        branches = nxt
    result = {}
    for state, bits in branches:
        rho = np.outer(state.data, state.data.conj())
        result[bits] = result.get(bits, 0) + rho
    return result


def measurements(qc):
    return sorted((qc.find_bit(i.clbits[0]).index for i in qc.data if i.operation.name == "measure"))


@pytest.mark.parametrize("relabel", [False, True])
@pytest.mark.parametrize("n,seed", [(3, 1), (5, 2), (8, 3), (10, 4)])
def test_pass_keeps_measurements_resets_barriers_and_conditions_in_place(n, seed, relabel):
    qc = dynamic_circuit(n, seed)
    out = run_pass(qc, relabel=relabel)
    kept = lambda c: sorted(i.operation.name for i in c.data if i.operation.name in  # noqa: E731
                            ("measure", "reset", "barrier", "if_else"))
    assert kept(out) == kept(qc)
    assert measurements(out) == measurements(qc) and out.num_clbits == qc.num_clbits
    if not relabel:
        assert out.layout is None
    want, got = outcomes(qc), outcomes(undone(out))
    assert sorted(want) == sorted(got)
    for bits in want:
        assert np.allclose(want[bits], got[bits], atol=1e-8), bits
    assert len(out.data) < len(qc.data)


def test_a_relabelled_block_renames_the_measurements_after_it():
    qc = QuantumCircuit(3, 2)
    qc.h(0)
    qc.measure(0, 0)
    qc.cx(1, 2)
    qc.swap(1, 2)
    qc.cx(2, 1)  # with the cx before, a swap that relabelling takes for free
    qc.t(1)
    qc.measure(1, 1)
    with qc.if_test((qc.clbits[1], 1)):
        qc.x(2)
    out = run_pass(qc, relabel=True, time_limit=0)
    assert out.layout.final_index_layout() == [0, 2, 1]
    assert [(i.operation.name, [out.find_bit(q).index for q in i.qubits]) for i in out.data] == \
        [("h", [0]), ("t", [2]), ("measure", [0]), ("measure", [2]), ("if_else", [1])]
    want, got = outcomes(qc), outcomes(undone(out))
    assert sorted(want) == sorted(got) and all(np.allclose(want[b], got[b]) for b in want)


def test_barriers_fence_the_optimisation():
    qc = QuantumCircuit(1)
    qc.h(0)
    qc.barrier()
    qc.h(0)
    assert [i.operation.name for i in run_pass(qc).data] == ["h", "barrier", "h"]
    qc.barrier()
    qc.h(0)
    qc.h(0)
    assert [i.operation.name for i in run_pass(qc).data] == ["h", "barrier", "h", "barrier"]


def test_registers_and_their_names_survive_the_pass():
    a, b, m = QuantumRegister(2, "a"), QuantumRegister(2, "b"), ClassicalRegister(2, "m")
    qc = QuantumCircuit(a, b, m)
    qc.h(a[1])
    qc.h(a[1])
    qc.cx(a[1], b[0])
    qc.measure(b[0], m[1])
    out = run_pass(qc, relabel=False)
    assert out.qregs == qc.qregs and out.cregs == qc.cregs
    assert [(i.operation.name, [out.find_bit(q).index for q in i.qubits], list(i.clbits)) for i in out.data] == \
        [("cx", [1, 2], []), ("measure", [2], [m[1]])]


def test_classes_from_a_record_file(tmp_path):
    eccs = trevalon.RawECCs.generate(trevalon.Evaluator(3, 1), [trevalon.Gate.from_name(g) for g in
                                                              ("h", "t", "cx", "x")], 3)[0].simplify()
    path = tmp_path / "classes.bin"
    eccs.dump_postcard(str(path))
    qc = qasm2.load(f"{BENCH}/tof_3.qasm")
    out = PassManager([TrevalonOptimization(classes=path, time_limit=math.inf, search_steps=200, walks=1)]).run(qc)
    assert len(out.data) < len(qc.data)
    assert_equivalent(qc, out)


def test_a_final_layout_already_there_is_composed():
    qc = qasm2.load(f"{BENCH}/mod5_4.qasm")
    line = CouplingMap.from_line(5)
    routed = transpile(qc, coupling_map=line, optimization_level=0, seed_transpiler=1)
    assert routed.layout.final_layout is not None
    spm = generate_preset_pass_manager(optimization_level=0, coupling_map=line, seed_transpiler=1)
    spm.optimization = PassManager([TrevalonOptimization(**SMALL)])  # relabels, so leaves the map
    out = spm.run(qc)
    assert out.layout.final_index_layout() != routed.layout.final_index_layout()
    assert Operator.from_circuit(out).equiv(Operator(qc))


@pytest.mark.parametrize("options,message", [
    (dict(classes="x.bin", gates="h"), "cannot be combined"),
    (dict(cost="depth"), "unknown cost"),
    (dict(time_limit=-1), "time_limit"),
    (dict(time_limit=math.nan), "time_limit"),
    (dict(gates="h,frob"), "unknown gate 'frob'"),
    (dict(gates="cx", qubits=1), "more than the 1"),
    (dict(coupling_map=CouplingMap.from_line(3)), "relabel=False"),
])
def test_bad_options_are_refused(options, message):
    with pytest.raises(ValueError, match=message):
        TrevalonOptimization(**options)


# --- the plugin ----------------------------------------------------------------------------


@pytest.mark.parametrize("target", [
    dict(),
    dict(basis_gates=["rz", "sx", "x", "cx"]),
    dict(basis_gates=["rz", "sx", "x", "cx"], coupling_map=CouplingMap.from_line(5)),
])
def test_plugin_stage_optimises_within_the_basis_and_the_coupling_map(target):
    qc = qasm2.load(f"{BENCH}/tof_3.qasm")
    spm = generate_preset_pass_manager(optimization_level=0, seed_transpiler=2, **target)
    config = PassManagerConfig(seed_transpiler=2, **target)
    stage = TrevalonOptimizationPlugin().pass_manager(config, optimization_level=0)
    spm.optimization = stage
    out = spm.run(qc)
    assert Operator.from_circuit(out).equiv(Operator(qc))
    if "basis_gates" in target:
        assert set(out.count_ops()) <= set(target["basis_gates"])
    if "coupling_map" in target:
        check = CheckMap(target["coupling_map"])
        check(out)
        assert check.property_set["is_swap_mapped"]
    spm.optimization = None  # the level-0 pipeline without the stage is the baseline
    assert len(out.data) < len(spm.run(qc).data)


def registered():
    return any(e.name == "trevalon" for e in importlib.metadata.entry_points(group="qiskit.transpiler.optimization"))


@pytest.mark.skipif(not registered(), reason="the 'trevalon' optimization plugin is registered by installing "
                    "the package (pip install .); this run imports an uninstalled build")
def test_transpile_finds_the_plugin_by_name():
    qc = qasm2.load(f"{BENCH}/tof_3.qasm")
    out = transpile(qc, optimization_method="trevalon", seed_transpiler=1, optimization_level=1)
    assert len(out.data) < len(qc.data)
    assert Operator.from_circuit(out).equiv(Operator(qc))


def readme_example():
    readme = os.path.join(os.path.dirname(__file__), os.pardir, "README.md")
    section = open(readme, encoding="utf-8").read().split("## Qiskit:", 1)[1].split("\n## ", 1)[0]
    return section.split("```python\n", 1)[1].split("```", 1)[0]


@pytest.mark.skipif(not registered(), reason="the 'trevalon' optimization plugin is registered by installing "
                    "the package (pip install .); this run imports an uninstalled build")
def test_the_readme_example_runs():
    proc = subprocess.run([sys.executable, "-c", readme_example()], env=package_env(), capture_output=True,
                          text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    before, after = map(int, proc.stdout.split("->"))
    assert before == 31 and after < before
