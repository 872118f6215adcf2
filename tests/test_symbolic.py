"""Gate families at angles over symbols: their matrices, the search over them
(checked against a brute force at random angles), their record files in a
fresh process, and the check at fresh angles."""
import itertools
import math
import re
import subprocess
import sys

import numpy as np
import pytest

from trevalon import ECCs, Evaluator, Gate, NativeAbort, RawECCs

from cli_support import run
from reference_model import MATRICES, gate_on, package_env, perm_op
from record_bytes import eccs as eccs_bytes, instr, pair

# The generic point: 2π times the fractional part of the square roots of the first primes.
THETA_STAR = [2 * math.pi * (math.sqrt(p) % 1) for p in (2, 3, 5, 7, 11, 13, 17, 19)]


def family_matrix(family, a):
    c, s, e = math.cos(a / 2), math.sin(a / 2), np.exp(1j * a)
    return {
        "rz": np.diag([1, e]),
        "rx": np.array([[c, -1j * s], [-1j * s, c]]),
        "ry": np.array([[c, -s], [s, c]]),
        "cp": np.diag([1, 1, 1, e]),
        "crz": np.diag([1, 1, np.exp(-1j * a / 2), np.exp(1j * a / 2)]),
    }[{"p": "rz", "u1": "rz", "cu1": "cp"}.get(family, family)]


FAMILIES = ["rz", "p", "u1", "rx", "ry", "cp", "cu1", "crz"]
CANONICAL = {"p": "rz", "u1": "rz", "cu1": "cp"}


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("angle,coefficients", [("θ0", (1, 0, 0)), ("-θ1", (0, -1, 0)), ("θ0+θ1", (1, 1, 0)),
                                                ("-θ0-θ2", (-1, 0, -1)), ("θ1-θ2", (0, 1, -1))])
def test_matrices_at_any_point_are_the_family_formulas(family, angle, coefficients, rng):
    gate = Gate.from_family(family, angle)
    name = CANONICAL.get(family, family)
    assert str(gate) == f"{name}({angle})" and gate.symbolic == (name, angle)
    assert gate.name == name and gate.params == [angle]
    at = lambda point: sum(k * v for k, v in zip(coefficients, point))
    for _ in range(3):
        point = list(rng.uniform(-7, 7, size=3))
        np.testing.assert_allclose(gate.matrix_at(point), family_matrix(family, at(point)), atol=1e-12)
    # The registered matrix is the family's at the generic point.
    np.testing.assert_allclose(gate.matrix, family_matrix(family, at(THETA_STAR)), atol=1e-12)
    # The adjoint is the family at the negated angle.
    negated = "".join({"-": "+", "+": "-"}.get(ch, ch) for ch in ("" if angle[0] == "-" else "+") + angle)
    assert gate.adjoint().symbolic == (name, negated.lstrip("+"))


@pytest.mark.parametrize("family,value,builtin", [("rz", math.pi / 3, "rz(pi/3)"), ("p", -math.pi / 16, "rz(-pi/16)"),
                                                  ("rz", math.pi / 4, "t"), ("cp", math.pi / 2, "cs"), ("cp", math.pi, "cz")])
def test_families_agree_with_the_builtin_gates_of_their_angles(family, value, builtin):
    np.testing.assert_allclose(Gate.from_family(family, "θ0").matrix_at([value]), Gate.from_name(builtin).matrix,
                               atol=1e-12)


@pytest.mark.parametrize("family,angle", [("rz", "θ1+θ0"), ("rz", "+θ0"), ("rz", "θ8"), ("rz", "θ01"), ("rz", ""),
                                          ("rz", "θ"), ("rz", "θ0+θ0"), ("rz", "θ0θ1"), ("rz", "pi/3"),
                                          ("rzz", "θ0"), ("h", "θ0")])
def test_bad_families_and_angles_are_value_errors(family, angle):
    with pytest.raises(ValueError):
        Gate.from_family(family, angle)


def test_family_gates_and_matrix_at_errors():
    assert [str(g) for g in Gate.family_gates("cp", 2)] == ["cp(θ0)", "cp(θ1)", "cp(θ0+θ1)", "cp(-θ0)", "cp(-θ1)"]
    for nsymbols in (0, 9):
        with pytest.raises(ValueError):
            Gate.family_gates("rz", nsymbols)
    with pytest.raises(ValueError, match="has no symbols"):
        Gate.from_name("h").matrix_at([0.1])
    with pytest.raises(ValueError, match="needs 2 angles"):
        Gate.from_family("rz", "θ0+θ1").matrix_at([0.1])
    assert Gate.from_name("rz(pi/3)").symbolic is None


# ---- the search against a brute force -------------------------------------------


def uses(gate):
    """The symbols a gate's angle uses (each once)."""
    return {int(ch) for ch in gate.symbolic[1] if ch.isdigit()} if gate.symbolic else set()


def instructions(fixed, nqubits, nsymbols):
    """Every placement of the fixed gates and of rz at every angle the search
    uses (adjoints included: the negated sums), as (gate, qubits)."""
    gates = [Gate.from_name(g) for g in fixed] + Gate.family_gates("rz", nsymbols)
    gates += [g.adjoint() for g in gates if g.adjoint() not in gates]
    return [(g, qs) for g in gates for qs in itertools.permutations(range(nqubits), g.nqargs)]


def unitary_at(circuit, nqubits, point):
    u = np.eye(1 << nqubits, dtype=complex)
    for gate, qs in circuit:
        m = gate.matrix_at(point) if gate.symbolic else gate.matrix
        u = gate_on(m, list(qs), nqubits) @ u
    return u


def phase_free(u):
    flat = u.ravel()
    ref = flat[np.argmax(np.abs(flat) > 1e-6)]
    return np.round(u * (np.conj(ref) / abs(ref)), 6) + 0.0


def brute_force_classes(fixed, nqubits, nsymbols, max_size, points, renaming=False):
    """Classes of all circuits with each symbol used at most once: equal at
    every point up to global phase and relabelling of inputs and outputs
    (and with `renaming`, of the symbols: a circuit renamed is the circuit at
    the point's angles permuted)."""
    instrs = instructions(fixed, nqubits, nsymbols)
    perms = [perm_op(p, nqubits) for p in itertools.permutations(range(nqubits))]
    renamings = list(itertools.permutations(range(nsymbols))) if renaming else [tuple(range(nsymbols))]
    keys = set()
    for size in range(max_size + 1):
        for circuit in itertools.product(instrs, repeat=size):
            used = [s for g, _ in circuit for s in uses(g)]
            if len(used) != len(set(used)):
                continue
            keys.add(min(b"".join(phase_free(a @ unitary_at(circuit, nqubits, [p[k] for k in r]) @ b).tobytes()
                                  for p in points)
                         for r in renamings for a in perms for b in perms))
    return len(keys)


@pytest.mark.parametrize("fixed,nqubits,max_size", [(["x"], 1, 3), (["h"], 1, 3), (["cx"], 2, 2), (["cx"], 2, 3),
                                                   (["h", "cx"], 2, 2), (["h", "cx"], 2, 3)])
def test_search_matches_brute_force_at_random_angles(fixed, nqubits, max_size, rng):
    gates = [Gate.from_name(g) for g in fixed] + Gate.family_gates("rz", 2)
    raw, counters, _ = RawECCs.generate_levels(Evaluator(nqubits, 11), gates, max_size, lambda s: True, symbol_uses=1)
    classes = raw.simplify()
    points = [list(rng.uniform(0, 2 * math.pi, size=2)) for _ in range(2)]
    assert len(classes) == brute_force_classes(fixed, nqubits, 2, max_size, points)
    # Every class holds at random angles, and no circuit uses a symbol twice.
    for ecc in classes.to_list():
        circuits = [[(i.gate, i.qargs) for i in c] for c in ecc.circuits()]
        for c in circuits:
            used = [s for g, _ in c for s in uses(g)]
            assert len(used) == len(set(used)), str(ecc)
        # With each symbol used once, a circuit depends on every symbol it
        # uses: circuits of other symbols agree only at special angles (rz(θ0)
        # is the identity at 0 and z at π), so no class mixes them.
        assert len({frozenset(s for g, _ in c for s in uses(g)) for c in circuits}) == 1, str(ecc)
        for p in points:
            first = phase_free(unitary_at(circuits[0], nqubits, p))
            assert all(np.allclose(phase_free(unitary_at(c, nqubits, p)), first, atol=1e-5) for c in circuits[1:])
    assert classes.check(5) == []
    # One class of each set that renaming the symbols maps onto each other.
    merged = classes.without_symbol_renamings(Evaluator(nqubits, 11))
    assert len(merged) == brute_force_classes(fixed, nqubits, 2, max_size, points, renaming=True) < len(classes)


def one_class_holds(classes, a, b):
    """Some class holds circuits with the texts `a` and `b`."""
    for ecc in classes.to_list():
        texts = {" ".join(str(i) for i in c) for c in ecc.circuits()}
        if a in texts and b in texts:
            return True
    return False


@pytest.mark.parametrize("fixed,nqubits,a,b", [
    ("x", 1, "rz(θ0+θ1)(0)", "rz(θ0)(0) rz(θ1)(0)"),
    ("x", 1, "rz(-θ0)(0)", "x(0) rz(θ0)(0) x(0)"),
    ("cx", 2, "rz(θ0)(0) cx(0, 1)", "cx(0, 1) rz(θ0)(0)"),
])
def test_known_identities_are_classes(fixed, nqubits, a, b):
    gates = [Gate.from_name(fixed)] + Gate.family_gates("rz", 2)
    raw, _, _ = RawECCs.generate_levels(Evaluator(nqubits, 3), gates, 3, lambda s: True, symbol_uses=1)
    assert one_class_holds(raw.simplify(), a, b)


def circuit_at(text, nqubits, point):
    """The unitary of a circuit in display form with its symbols at `point`, from the family formulas."""
    u = np.eye(1 << nqubits, dtype=complex)
    for name, args, qubits in re.findall(r"(\w+)(?:\(([^()]*θ[^()]*)\))?\(([\d, ]+)\)", text):
        m = family_matrix(name, sum(point[int(k)] * (-1 if sign else 1) for sign, k in re.findall(r"(-?)θ(\d)", args))) \
            if args else MATRICES[name]
        u = gate_on(m, [int(q) for q in qubits.split(",")], nqubits) @ u
    return u


# Circuits equal when a symbol takes a special angle, and only then: a search
# that bound the symbols there would put them in one class.
SPECIAL = [
    ("x", 1, [0.0], "rz(θ0)(0)", ""),
    ("x", 1, [math.pi], "x(0) rz(θ0)(0) x(0)", "rz(θ0)(0)"),
    ("h", 1, [math.pi], "h(0) rz(θ0)(0) h(0)", "x(0)"),
    ("h,cx", 2, [math.pi], "cp(θ0)(0, 1)", "h(1) cx(0, 1) h(1)"),
]


@pytest.mark.parametrize("fixed,nqubits,point,a,b", SPECIAL)
def test_classes_of_special_angles_only_never_appear(tmp_path, rng, fixed, nqubits, point, a, b):
    family = "cp" if "cp" in a else "rz"
    at = lambda text, p: phase_free(circuit_at(text, nqubits, p))
    # At the special point the two circuits are one, at a random point they are not.
    assert np.allclose(at(a, point), at(b, point), atol=1e-9)
    assert not np.allclose(at(a, [1.234]), at(b, [1.234]), atol=1e-3)
    gates = [Gate.from_name(g) for g in fixed.split(",")] + Gate.family_gates(family, 1)
    raw, _, _ = RawECCs.generate_levels(Evaluator(nqubits, 5), gates, 3, lambda s: True, symbol_uses=1)
    classes = raw.simplify()
    assert not one_class_holds(classes, a, b)
    assert classes.check(3) == []
    # Written into a file as one class, the check refuses it.
    instrs = lambda text: [instr(name + (f"({args})" if args else ""), *map(int, qs.split(",")))
                           for name, args, qs in re.findall(r"(\w+)(?:\(([^()]*θ[^()]*)\))?\(([\d, ]+)\)", text)]
    path = tmp_path / "special.bin"
    path.write_bytes(eccs_bytes([[pair(instrs(a), list(range(nqubits))), pair(instrs(b), list(range(nqubits)))]],
                                nqubits))
    assert len(ECCs.from_postcard(str(path)).check(3)) == 1


def test_symbol_budget_leaves_out_longer_uses():
    gates = [Gate.from_name("x")] + Gate.family_gates("rz", 1)
    once = RawECCs.generate_levels(Evaluator(1, 3), gates, 3, lambda s: True, symbol_uses=1)[0].simplify()
    twice = RawECCs.generate_levels(Evaluator(1, 3), gates, 3, lambda s: True, symbol_uses=2)[0].simplify()
    assert not one_class_holds(once, "", "rz(θ0)(0) rz(-θ0)(0)")
    assert one_class_holds(twice, "", "rz(θ0)(0) rz(-θ0)(0)")
    with pytest.raises(ValueError):
        RawECCs.generate_levels(Evaluator(1, 3), gates, 3, lambda s: True, symbol_uses=0)


# ---- files and the check ------------------------------------------------------------

ROUND_TRIP = """
import sys
from trevalon import ECCs
eccs = ECCs.from_postcard(sys.argv[1])
eccs.dump_postcard(sys.argv[2])
print(eccs)
print(len(eccs.check(9)))
"""


def test_symbolic_records_round_trip_through_a_fresh_process(tmp_path):
    gates = [Gate.from_name("cx")] + Gate.family_gates("rz", 2) + Gate.family_gates("crz", 1)
    eccs = RawECCs.generate_levels(Evaluator(2, 4), gates, 3, lambda s: True, symbol_uses=1)[0].simplify_filtered(2)
    first, second = tmp_path / "a.bin", tmp_path / "b.bin"
    eccs.dump_postcard(str(first))
    proc = subprocess.run([sys.executable, "-c", ROUND_TRIP, str(first), str(second)], env=package_env(),
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == f"{eccs}\n0\n"
    assert second.read_bytes() == first.read_bytes()
    assert "crz(-θ0)".encode() in first.read_bytes()


@pytest.mark.parametrize("text", ["rz(θ1+θ0)", "rz(θ9)", "p(θ0)", "rzz(θ0)", "rz(θ0"])
def test_malformed_symbolic_names_stay_unknown_gates(tmp_path, text):
    path = tmp_path / "bad.bin"
    path.write_bytes(eccs_bytes([[pair([instr(text, 0)], [0]), pair([instr("x", 0)], [0])]], 1))
    with pytest.raises(NativeAbort, match="Failed to deserialize Gate16 from"):
        ECCs.from_postcard(str(path))


def test_check_reports_a_class_that_holds_only_at_the_generic_point(tmp_path):
    # v is rz(θ0) twice at the generic point only: the class holds there and nowhere else.
    np.save(tmp_path / "v.npy", family_matrix("rz", 2 * THETA_STAR[0]).astype(complex))
    sound = pair([instr("rz(θ0+θ1)", 0)], [0]), pair([instr("rz(θ0)", 0), instr("rz(θ1)", 0)], [0])
    tampered = pair([instr("v", 0)], [0]), pair([instr("rz(θ0)", 0), instr("rz(θ0)", 0)], [0])
    (tmp_path / "sound.bin").write_bytes(eccs_bytes([list(sound)], 1))
    (tmp_path / "tampered.bin").write_bytes(eccs_bytes([list(sound), list(tampered)], 1))
    ok = run("check", "sound.bin", "--seed", "3", cwd=tmp_path)
    assert ok.returncode == 0 and "0 of 1 classes fail the check" in ok.stdout, ok.stderr
    bad = run("check", "tampered.bin", "--seed", "3", "--gate", "v=v.npy", cwd=tmp_path)
    assert bad.returncode == 1, bad.stderr
    assert "1 of 2 classes fail the check" in bad.stdout and "failing class: ECC {\n\tv(0)," in bad.stdout


def test_generate_command_with_symbols(tmp_path):
    proc = run("generate", "-n", "2", "-g", "cx,rz", "--symbols", "2", "-s", "3", "--seed", "4", "-o", "s.bin",
               cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "8 classes left out as another class with its symbols renamed\n" in proc.stdout
    assert "wrote 18 classes (43 circuits) to s.bin" in proc.stdout
    checked = run("check", "s.bin", "--seed", "1", cwd=tmp_path)
    assert checked.returncode == 0 and checked.stdout.startswith("0 of "), checked.stderr


@pytest.mark.parametrize("args,message", [
    (["-g", "cx,h", "--symbols", "2"], "--symbols needs a gate family in -g"),
    (["-g", "cx,rz", "--symbol-uses", "2"], "--symbol-uses needs --symbols M"),
    (["-g", "cx,rz", "--symbols", "9"], "--symbols"),
    (["-g", "cx,rz"], "unknown gate 'rz'"),
    (["-g", "cx,h", "--symbols", "2", "--checkpoint", "ck"], "--symbols needs a gate family in -g"),
])
def test_generate_symbol_options_errors(tmp_path, args, message):
    proc = run("generate", "-n", "2", "-s", "2", *args, cwd=tmp_path)
    assert proc.returncode == 2 and "Traceback" not in proc.stderr
    assert message in proc.stderr


def signed_sums(nsymbols):
    """The canonical text of every sum of distinct symbols with signs: "θ0", "-θ0+θ2", ..."""
    for coefficients in itertools.product((0, 1, -1), repeat=nsymbols):
        terms = [("-" if c < 0 else "+") + f"θ{k}" for k, c in enumerate(coefficients) if c]
        if terms:
            yield "".join(terms).lstrip("+")


BOUNDED_LOAD = """
import sys
from trevalon import ECCs, FileFormatError
try:
    print(len(ECCs.from_postcard(sys.argv[1]).to_list()[0].circuits()))
except FileFormatError as exc:
    print("refused:", exc)
"""


@pytest.mark.parametrize("names,loads", [(4096, True), (4097, False)])
def test_a_file_may_name_a_bounded_number_of_symbolic_gates(tmp_path, names, loads):
    # A search over five families and eight symbols names 2,550 symbolic gates; a
    # hostile file naming every family at every signed sum (some 33,000) would
    # register them all for the rest of the process.
    texts = list(itertools.islice((f"{f}({s})" for s in signed_sums(8) for f in ("rz", "rx", "ry")), names))
    path = tmp_path / "many.bin"
    path.write_bytes(eccs_bytes([[pair([instr(t, 0)], [0]) for t in texts]], 1))
    proc = subprocess.run([sys.executable, "-c", BOUNDED_LOAD, str(path)], env=package_env(), capture_output=True,
                          text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    if loads:
        assert proc.stdout == f"{names}\n"
    else:
        assert proc.stdout.startswith("refused:") and "names more than 4096 symbolic gates" in proc.stdout
