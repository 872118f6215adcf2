"""Quartz JSON of classes with symbolic angles, read back by a small reader
of Quartz's symbolic form written here: the parameter gates rebuild every
angle, and at random angles the circuits of each member agree up to phase."""

import json
import math

import numpy as np
import pytest

import trevalon
from trevalon import Evaluator, Gate, RawECCs

from cli_support import assert_clean_failure, run
from record_bytes import eccs, instr, pair
from reference_model import MATRICES, equal_up_to_phase, gate_on

THETA_STAR = [2 * math.pi * (math.sqrt(p) % 1) for p in (2, 3, 5, 7, 11, 13, 17, 19)]
FAMILIES = {"rz", "p", "u1", "rx", "ry", "cp", "cu1", "crz"}


def quartz_rz(a):
    # Quartz's own rz; classes hold up to phase, so its phase convention is as good as ours.
    return np.diag([np.exp(-0.5j * a), np.exp(0.5j * a)])


def generated(n, names, symbols, size, seed=7):
    gates = []
    for name in names:
        gates += Gate.family_gates(name, symbols) if name in FAMILIES else [Gate.from_name(name)]
    return RawECCs.generate(Evaluator(n, seed=seed), gates, size)[0].simplify()


def parse_circuit(entry):
    """(header, {P index: coefficients over the inputs}, [(name, qubits, P index or None)])."""
    header, gate_list = entry
    w, m, t, g, hash_, print_ = header
    values = {p: tuple(int(p == s) for s in range(m)) for p in range(m)}
    gates = []
    for name, outs, ins in gate_list:
        if name in ("add", "neg"):
            (target,) = outs
            assert not gates, "a parameter gate after the first quantum gate"
            k = int(target[1:])
            assert k == len(values), "parameters numbered in order from m"
            args = [values[int(p[1:])] for p in ins]  # KeyError: used before defined
            assert len(args) == (2 if name == "add" else 1)
            values[k] = tuple(map(sum, zip(*args))) if name == "add" else tuple(-c for c in args[0])
            continue
        qubits = [int(q[1:]) for q in outs]
        assert ins[:len(outs)] == outs
        extra = ins[len(outs):]
        assert len(extra) == (1 if name == "rz" else 0)
        param = int(extra[0][1:]) if extra else None
        assert param is None or param in values
        gates.append((name, qubits, param))
    assert g == len(gate_list) and t == len(values)
    return header, values, gates


def unitary(values, gates, w, angles):
    u = np.eye(1 << w, dtype=complex)
    for name, qubits, param in gates:
        matrix = MATRICES[name] if param is None else quartz_rz(np.dot(values[param], angles[:len(values[param])]))
        u = gate_on(matrix, qubits, w) @ u
    return u


def sum_text(coefficients):
    """The display text of a sum of symbols, as trevalon writes gates ("θ0-θ1")."""
    text = "".join(("-" if c < 0 else "+") + f"θ{s}" for s, c in enumerate(coefficients) if c)
    return text.lstrip("+")


def display_names(parsed):
    """The gate names of a circuit read by `parse_circuit`, rotations as trevalon writes them ("rz(θ0-θ1)")."""
    _, values, gates = parsed
    return [name if p is None else f"rz({sum_text(values[p])})" for name, _, p in gates]


def export(tmp_path, e, swaps=False):
    p = tmp_path / ("swaps.json" if swaps else "q.json")
    e.export_quartz(str(p), swaps=swaps)
    return json.loads(p.read_bytes())


CASES = [(1, ["x", "rz"], 2, 3), (2, ["cx", "rz"], 2, 2), (2, ["h", "cx", "rz"], 1, 3), (1, ["h", "rz"], 3, 3)]


@pytest.mark.parametrize("n, names, symbols, size", CASES)
def test_members_read_back_agree_at_random_angles(tmp_path, capsys, rng, n, names, symbols, size):
    e = generated(n, names, symbols, size)
    first, members = export(tmp_path, e)
    assert first == []
    assert members
    # The same circuits as the swap form's variants without swaps, the angles rebuilt from the parameter gates.
    expected = {}
    for key, variant in export(tmp_path, e, swaps=True)[1].items():
        kept = [c for c in map(display_names, map(parse_circuit, variant)) if "swap" not in c]
        if len(kept) >= 2:
            k = key.split("_")[0]
            expected[f"{k}_{sum(x.startswith(k + '_') for x in expected)}"] = kept
    found = {}
    for key, circuits in members.items():
        parsed = [parse_circuit(c) for c in circuits]
        headers = [h for h, _, _ in parsed]
        w, m = headers[0][0], headers[0][1]
        # One width, one input count and one hash per member; the hash is the class index.
        assert {(h[0], h[1], h[4][0]) for h in headers} == {(w, m, key.split("_")[0])}
        # m is the least count covering every input parameter the member uses.
        used = {s for _, values, gates in parsed for _, _, p in gates if p is not None
                for s, c in enumerate(values[p]) if c}
        assert m == 1 + max(used, default=-1)
        found[key] = [display_names(c) for c in parsed]
        for _ in range(3):
            angles = rng.uniform(-7, 7, size=max(m, 1))
            us = [unitary(values, gates, w, angles) for _, values, gates in parsed]
            for u in us[1:]:
                assert equal_up_to_phase(u, us[0]), key
        # The fingerprint: <0…0| C |+…+> with trevalon's rz at the generic point.
        for (header, values, gates) in parsed:
            ours = [(name, q, None if p is None else np.dot(values[p], THETA_STAR[:m])) for name, q, p in gates]
            u = np.eye(1 << w, dtype=complex)
            for name, q, a in ours:
                u = gate_on(MATRICES[name] if a is None else np.diag([1, np.exp(1j * a)]), q, w) @ u
            amp = (u @ np.full(1 << w, (1 << w) ** -0.5))[0]
            assert header[5] == pytest.approx([amp.real, amp.imag], abs=1e-12)
    assert found == expected
    capsys.readouterr()


@pytest.mark.parametrize("n, names, symbols, size", CASES)
def test_swap_form_writes_symbols_as_parameters_too(tmp_path, rng, n, names, symbols, size):
    e = generated(n, names, symbols, size)
    first, members = export(tmp_path, e, swaps=True)
    assert first == []
    classes = [ecc.circuits() for ecc in e.to_list()]
    for k, circuits in enumerate(classes):
        if len(circuits) < 2:
            continue
        # Variant 0 is the class itself: each circuit with its permutation as swaps.
        parsed = [parse_circuit(c) for c in members[f"{k:x}_0"]]
        assert [display_names(c) for c in parsed] == [[str(i.gate) for i in c] for c in circuits]
    for key, circuits in members.items():
        parsed = [parse_circuit(c) for c in circuits]
        w, m = parsed[0][0][0], parsed[0][0][1]
        assert {(h[0], h[1], h[4][0]) for h, _, _ in parsed} == {(w, m, key.split("_")[0])}
        assert w >= max((q + 1 for _, _, gates in parsed for _, qs, _ in gates for q in qs), default=1)
        # Every circuit, swaps included, agrees with the first at random angles.
        for _ in range(3):
            angles = rng.uniform(-7, 7, size=max(m, 1))
            us = [unitary(values, gates, w, angles) for _, values, gates in parsed]
            assert all(equal_up_to_phase(u, us[0]) for u in us[1:]), key
    assert {key.split("_")[0] for key in members} == {f"{k:x}" for k, c in enumerate(classes) if len(c) >= 2}


def test_sums_of_three_symbols_and_shared_parameters(tmp_path):
    a, b = str(Gate.from_family("rz", "θ0-θ1+θ2")), str(Gate.from_family("rz", "-θ0-θ2"))
    path = tmp_path / "in.bin"
    path.write_bytes(eccs([[pair([instr(a, 0), instr(b, 0), instr(a, 0)], [0]),
                            pair([instr(a, 0), instr(a, 0), instr(b, 0)], [0])]], 1))
    circuit = export(tmp_path, trevalon.ECCs.from_postcard(str(path)))[1]["0_0"][0]
    header, values, gates = parse_circuit(circuit)
    assert [values[p] for _, _, p in gates] == [(1, -1, 1), (-1, 0, -1), (1, -1, 1)]
    # Each sum (and partial sum) defined once: the second a reuses the first's parameter.
    assert gates[0][2] == gates[2][2]
    assert len(set(values.values())) == len(values)
    assert header[:4] == [1, 3, len(values), len(values) - 3 + 3]


def test_fixed_gates_keep_the_fixed_form(tmp_path):
    # A collection without symbolic gates in its classes writes the form without symbols.
    e = generated(1, ["h", "x"], 0, 3)
    first, members = export(tmp_path, e)
    assert first == [[0], [0]]
    assert all(len(c[0]) == 2 for m in members.values() for c in m)


@pytest.mark.parametrize("family", ["rx", "ry", "cp", "crz"])
def test_families_without_a_quartz_name_are_refused(tmp_path, family):
    gate = Gate.from_family(family, "θ0")
    assert gate.quartz_name is None
    assert Gate.from_family("rz", "θ0").quartz_name == "rz"
    e = generated(2, [family], 1, 2)
    target = tmp_path / "q.json"
    with pytest.raises(ValueError, match=f"^Quartz's optimizer has no gate named '{family}\\(-?θ0\\)'"):
        e.export_quartz(str(target))
    assert not target.exists()


def test_command_line_writes_and_refuses(tmp_path):
    out = tmp_path / "s.json"
    proc = run("generate", "-n", "1", "-g", "x,rz", "--symbols", "2", "-s", "3", "--seed", "5", "-q", str(out))
    assert proc.returncode == 0, proc.stderr
    assert json.loads(out.read_bytes())[0] == []
    proc = run("generate", "-n", "1", "-g", "rx", "--symbols", "1", "-s", "2", "-q", str(tmp_path / "r.json"))
    assert_clean_failure(proc, 2, "rx(θ0), rx(-θ0) have no Quartz name")
    assert not (tmp_path / "r.json").exists()


def test_command_line_swap_form_with_symbols(tmp_path):
    out = tmp_path / "s.json"
    proc = run("generate", "-n", "2", "-g", "cx,rz", "--symbols", "1", "-s", "2", "--seed", "5", "-q", str(out),
               "--quartz-swaps")
    assert proc.returncode == 0, proc.stderr
    first, members = json.loads(out.read_bytes())
    assert first == [] and members
    names = {g[0] for m in members.values() for c in m for g in c[1]}
    assert "rz" in names and not any("θ" in n for n in names)
