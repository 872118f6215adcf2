"""`relabel="swaps"` (`trevalon optimize --relabel swaps`): the output ends with the swaps that undo
its relabelling, equals the input qubit for qubit by an independent simulation, and its certificate's
last step states the swaps, which the checker replays and rejects when tampered with."""
import json
import random

import pytest

import trevalon
from cli_support import assert_clean_failure, relabelling_of, run
from reference_model import equal_up_to_phase, program_unitary

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
BENCH = "/work/shared/bench-circuits"


@pytest.fixture(scope="module")
def index():
    """Classes of {h, t, cx, x} on 3 qubits up to 3 gates, as `trevalon optimize -g h,t,cx,x -s 3` makes."""
    from trevalon.cli.generation import ClassRequest, generate_classes

    gates = [trevalon.Gate.from_name(g) for g in ("h", "t", "cx", "x")]
    return generate_classes(ClassRequest(3, gates, 3, seed=0, keep_single=True), display=None).eccs.index(0)


def random_qasm(nqubits, length, seed, swap_gates=False):
    rng = random.Random(seed)
    lines = [HEADER + f"qreg q[{nqubits}];"]
    for _ in range(length):
        if rng.random() < 0.4:
            a, b = rng.sample(range(nqubits), 2)
            lines.append(f"{'swap' if swap_gates and rng.random() < 0.1 else 'cx'} q[{a}],q[{b}];")
        else:
            lines.append(f"{rng.choice(['h', 't', 'tdg', 'x'])} q[{rng.randrange(nqubits)}];")
    return "\n".join(lines) + "\n"


def relabelling_cases(index, swap_gates=False, wanted=4):
    """Random circuits whose plain relabelled run moves wires, with their results under "swaps"."""
    cases = []
    for seed in range(80):
        program = trevalon.Program.from_qasm(random_qasm(4, 30, seed, swap_gates))
        moved = trevalon.optimize(program, index, time_limit=0)
        if moved.relabelling == sorted(moved.relabelling):
            continue
        cases.append((program, moved, trevalon.optimize(program, index, time_limit=0, relabel="swaps")))
        if sum('"kind": "swaps"' in case[2].certificate for case in cases) >= wanted:
            break
    return cases


def swaps_of(certificate):
    steps = json.loads(certificate)["steps"]
    return steps[-1]["swaps"] if steps and steps[-1].get("kind") == "swaps" else []


@pytest.mark.parametrize("swap_gates", [False, True], ids=["written as 3 cx", "written as swap"])
def test_swaps_restore_the_input_qubit_for_qubit(index, swap_gates):
    cases = relabelling_cases(index, swap_gates)
    assert sum(bool(swaps_of(c[2].certificate)) for c in cases) >= 2  # the fixture shows the fault
    for program, moved, result in cases:
        assert result.relabelling == [0, 1, 2, 3]
        # The input's own unitary, no relabelling applied: what a reader without comments sees.
        assert equal_up_to_phase(program_unitary(program), program_unitary(result.program))
        assert trevalon.check_rewrite(program, result.program, result.certificate) >= 1
        swaps = swaps_of(result.certificate)
        if not swaps:
            continue
        written = {tuple(name for name, _ in s["replacement"]) for s in swaps}
        # The fewest: n minus the cycles of the relabelling the swaps undo; each swap is one
        # gate when the circuit holds swaps, else three cx.
        assert written == ({("swap",)} if swap_gates else {("cx", "cx", "cx")})
        assert len(result.program) <= len(program)  # swaps included


def test_fewest_swaps_for_the_relabelling_they_undo(index):
    for program, _, result in relabelling_cases(index):
        swaps = swaps_of(result.certificate)
        if not swaps:
            continue
        # The relabelling before the swaps, rebuilt from them: undo each exchange from the identity.
        before = list(range(4))
        for s in reversed(swaps):
            a, b = s["wires"]
            before[a], before[b] = before[b], before[a]
        seen, cycles = set(), 0
        for k in range(4):
            if k not in seen:
                cycles += 1
                while k not in seen:
                    seen.add(k)
                    k = before[k]
        assert len(swaps) == 4 - cycles


def test_relabel_keywords(index):
    program = trevalon.Program.from_qasm(random_qasm(4, 30, 29))
    same = [trevalon.optimize(program, index, time_limit=0, relabel=r).certificate for r in (True, "wires")]
    assert same[0] == same[1]  # a run without swaps keeps its certificate byte for byte
    none = [trevalon.optimize(program, index, time_limit=0, relabel=r).certificate for r in (False, "none")]
    assert none[0] == none[1]
    with pytest.raises(ValueError, match="unknown relabel 'swap' \\(expected wires, swaps or none\\)"):
        trevalon.optimize(program, index, relabel="swap")
    with pytest.raises(TypeError, match="relabel"):
        trevalon.optimize(program, index, relabel=1)


@pytest.fixture(scope="module")
def swapped(index):
    """A program whose "swaps" result ends with at least two swaps (so one can go missing)."""
    for program, _, result in relabelling_cases(index, wanted=8):
        if len(swaps_of(result.certificate)) >= 2:
            return program, result
    pytest.fail("no random circuit needed two swaps")


def _tamper(certificate, edit):
    doc = json.loads(certificate)
    edit(doc, doc["steps"][-1]["swaps"])
    return json.dumps(doc)


def _wrong_pair(doc, swaps):
    a, b = swaps[0]["wires"]
    c = next(q for q in range(4) if q not in (a, b))
    swaps[0]["wires"] = [a, c]
    swaps[0]["replacement"] = [["cx", [a, c]], ["cx", [c, a]], ["cx", [a, c]]]


def _not_an_exchange(doc, swaps):
    swaps[0]["replacement"] = swaps[0]["replacement"][:2]


def _step_after(doc, swaps):
    doc["steps"].append({"kind": "runs", "runs": []})


def _outside_gate(doc, swaps):
    outside = next(q for q in range(4) if q not in swaps[0]["wires"])
    swaps[0]["replacement"].append(["h", [outside]])


# The step each failure names: the swaps step, the one after it, or any (the version is refused at the
# first step with a kind).
LAST, AFTER, ANY = 0, 1, None


@pytest.mark.parametrize("edit, message, where", [
    (_wrong_pair, "not the identity", LAST),
    (lambda doc, swaps: swaps.pop(), "not the identity", LAST),
    (_not_an_exchange, "swap 0: the replacement does not exchange qubits", LAST),
    (lambda doc, swaps: swaps[0].update(wires=[1, 1]), "swap 0: wires must be two distinct qubits", LAST),
    (_outside_gate, "swap 0: replacement: it reaches qubits outside", LAST),
    (_step_after, "no step may follow the swaps step", AFTER),
    (lambda doc, swaps: doc.update(version=1), "needs a certificate of version 2", ANY),
], ids=["wrong pair", "missing swap", "not an exchange", "one wire", "gate outside", "step after", "version 1"])
def test_tampered_swaps_are_rejected_naming_the_step(swapped, edit, message, where):
    program, result = swapped
    last = len(json.loads(result.certificate)["steps"])
    with pytest.raises(trevalon.RewriteCheckError) as caught:
        trevalon.check_rewrite(program, result.program, _tamper(result.certificate, edit))
    text = str(caught.value)
    assert message in text
    assert text.startswith("step " if where is ANY else f"step {last + where}: "), text


@pytest.fixture(scope="module", params=[("tof_3", 1), ("mod5_4", 0)], ids=["tof_3", "mod5_4"])
def shared_circuit(request):
    """A shared benchmark circuit with classes on 3 qubits up to 5 gates and a short seeded search
    that relabels it, and its result under "swaps"."""
    from trevalon.qiskit.transpiler_pass import generated_index

    name, seed = request.param
    path = f"{BENCH}/{name}.qasm"
    program = trevalon.Program.from_qasm_file(path)
    index = generated_index(("h", "t", "cx", "x"), 3, 5, 0)
    options = dict(time_limit=60, search_steps=2000, walks=1, passes=False, seed=seed)
    moved = trevalon.optimize(program, index, **options)
    assert moved.relabelling != sorted(moved.relabelling)
    return path, program, trevalon.optimize(program, index, relabel="swaps", **options)


def test_a_shared_circuit_that_relabels_keeps_its_order(shared_circuit):
    _, program, result = shared_circuit
    assert result.relabelling == list(range(program.nqubits))
    assert len(result.program) < len(program)
    assert equal_up_to_phase(program_unitary(program), program_unitary(result.program))
    trevalon.check_rewrite(program, result.program, result.certificate)


def test_qiskit_reads_the_input_unitary(shared_circuit, index):
    pytest.importorskip("qiskit", reason="Qiskit is optional")
    from qiskit import qasm2
    from qiskit.quantum_info import Operator

    path, _, result = shared_circuit
    with open(path, encoding="utf-8") as source:
        before = qasm2.loads(source.read())
    assert Operator(qasm2.loads(result.program.to_qasm())).equiv(Operator(before))
    for program, _, swapped_result in relabelling_cases(index):
        assert Operator(qasm2.loads(swapped_result.program.to_qasm())).equiv(Operator(qasm2.loads(program.to_qasm())))


def test_command_line_relabel_swaps(tmp_path):
    program = trevalon.Program.from_qasm(random_qasm(4, 30, 29))
    circuit, out, cert = tmp_path / "in.qasm", tmp_path / "out.qasm", tmp_path / "cert.json"
    circuit.write_text(program.to_qasm())
    plain = run("optimize", str(circuit), "-g", "h,t,cx,x", "-s", "3", "--time-limit", "0", "-o", str(out))
    assert plain.returncode == 0, plain.stderr
    assert relabelling_of(out.read_text()) is not None  # without swaps this circuit relabels
    proc = run("optimize", str(circuit), "-g", "h,t,cx,x", "-s", "3", "--time-limit", "0", "-o", str(out),
               "--relabel", "swaps", "--certificate", str(cert))
    assert proc.returncode == 0, proc.stderr
    text = out.read_text()
    assert "//" not in text and proc.stderr == ""
    after = trevalon.Program.from_qasm(text)
    assert equal_up_to_phase(program_unitary(program), program_unitary(after))
    gates = len(after)
    assert f"-> {gates} gates" in proc.stdout  # the summary counts the swaps' gates
    assert swaps_of(cert.read_text())
    check = run("check-rewrite", str(circuit), str(out), str(cert))
    assert check.returncode == 0, check.stderr


@pytest.mark.parametrize("flags, message", [
    (["--relabel", "swaps", "--no-relabel"], "--no-relabel cannot be combined with --relabel swaps"),
    (["--relabel", "wires", "--no-relabel"], "--no-relabel cannot be combined with --relabel wires"),
    (["--relabel", "sideways"], "invalid choice"),
])
def test_command_line_refuses_contradictions(tmp_path, flags, message):
    circuit = tmp_path / "in.qasm"
    circuit.write_text(HEADER + "qreg q[2];\ncx q[0],q[1];\n")
    proc = run("optimize", str(circuit), "-s", "3", "-o", str(tmp_path / "out.qasm"), *flags)
    assert_clean_failure(proc, 2, message)
    assert not (tmp_path / "out.qasm").exists()


def test_relabel_none_with_no_relabel_is_accepted(tmp_path):
    circuit = tmp_path / "in.qasm"
    circuit.write_text(HEADER + "qreg q[2];\ncx q[0],q[1];\n")
    proc = run("optimize", str(circuit), "-s", "3", "--time-limit", "0", "-o", str(tmp_path / "out.qasm"),
               "--relabel", "none", "--no-relabel")
    assert proc.returncode == 0, proc.stderr
