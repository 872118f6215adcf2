"""Classes with symbols at real angles: lookups that bind a piece's angles to symbols, members
written at those angles, and the optimiser and `trevalon optimize --symbols` rewriting with them.

Every result is checked by this file's own NumPy simulation: a rotation's matrix is computed
here from the angle its gate names (never read from the registry), the fixed gates come from
reference_model's written-out matrices. The angles are ones no other test registers (the gate
registry is process-wide).
"""
import math

import numpy as np
import pytest

import trevalon
from cli_support import assert_clean_failure, relabelling_of, run
from reference_model import MATRICES, GATES, equal_up_to_phase, gate_on, perm_op

Gate = trevalon.Gate
A, B, C = 0.4417, 0.9123, -1.3571  # generic angles of this file only
HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
EIGHTH_TURNS = {"t1/2": math.pi / 8, "tdg1/2": -math.pi / 8}


# ---- an independent model of rotations -------------------------------------

def angle_of(text):
    """The angle a gate parameter text names ("0.3", "-1.2e-05", "0.125*pi", "pi/8")."""
    return float(eval(text, {"__builtins__": {}}, {"pi": math.pi}))  # noqa: S307  (test-made texts only)


def family_matrix(name, theta):
    """The matrices of the rotation families, written from their definitions."""
    c, s, e = math.cos(theta / 2), math.sin(theta / 2), np.exp(1j * theta)
    return {
        "rz": np.diag([1, e]), "p": np.diag([1, e]), "u1": np.diag([1, e]),
        "cp": np.diag([1, 1, 1, e]), "cu1": np.diag([1, 1, 1, e]),
        "crz": np.diag([1, 1, np.exp(-1j * theta / 2), np.exp(1j * theta / 2)]),
        "rx": np.array([[c, -1j * s], [-1j * s, c]]), "ry": np.array([[c, -s], [s, c]], dtype=complex),
    }[name]


def matrix(gate):
    if GATES.get(gate.name) == gate:
        return MATRICES[gate.name]
    if gate == IDENTITY:  # a rotation at 0: a symbol the piece leaves free takes 0
        return np.eye(2)
    if gate.name in EIGHTH_TURNS:  # built-in phase rotations a circuit's rz(pi/8) reads as
        return family_matrix("rz", EIGHTH_TURNS[gate.name])
    assert gate.symbolic is None, f"{gate} is symbolic: a member was not written at angles"
    return family_matrix(gate.name, angle_of(gate.params[0]))


def rot(name, theta):
    """The gate `name` at `theta`, as a circuit file would give it."""
    return Gate(name, [repr(theta)], family_matrix(name, theta))


def circ_unitary(circ, n):
    u = np.eye(1 << n, dtype=complex)
    for instr in circ.instrs:
        u = gate_on(matrix(instr.gate), list(instr.qargs), n) @ u
    return perm_op(circ.perm, n) @ u


def program_unitary(program):
    n = program.nqubits
    u = np.eye(1 << n, dtype=complex)
    for gate, qubits in program.instrs():
        u = gate_on(matrix(gate), qubits, n) @ u
    return u


# ---- classes ---------------------------------------------------------------

def classes(gates, nqubits, size, symbol_uses=None):
    evaluator = trevalon.Evaluator(nqubits, 5)
    raw, _, _ = trevalon.RawECCs.generate_levels(evaluator, gates, size, lambda status: True,
                                                 symbol_uses=symbol_uses)
    eccs = raw.simplify()
    return eccs.without_symbol_renamings(evaluator) if any(g.symbolic for g in gates) else eccs


def fixed_gates(*names):
    return [Gate.from_name(n) for n in names]


@pytest.fixture(scope="module")
def rz_index():
    """{h, x, cx} and rz over two symbols, each used at most twice, on two qubits up to 3 gates."""
    eccs = classes(fixed_gates("h", "x", "cx") + Gate.family_gates("rz", 2), 2, 3, symbol_uses=2)
    return eccs.index(7)


@pytest.fixture(scope="module")
def controlled_index():
    """{x} with cp and crz over two symbols on two qubits up to 2 gates."""
    gates = fixed_gates("x") + Gate.family_gates("cp", 2) + Gate.family_gates("crz", 2)
    return classes(gates, 2, 2, symbol_uses=2).index(7)


def members_at_angles(index, circ):
    """Every member of the class of `circ` at the angles of its match (None when none)."""
    match = index.classify_at_angles(circ)
    if match is None:
        return None
    k, front, back, angles = match
    return [index.member_in_frame(k, front, back, m, angles) for m in range(len(index.ecc(k).circuits()))]


X, H, CX, T, IDENTITY = (Gate.from_name(n) for n in ("x", "h", "cx", "t", "i"))

MATCHED = {
    "sum": ("rz", lambda: [rot("rz", A)(0), rot("rz", B)(0)]),
    "negation through x": ("rz", lambda: [X(0), rot("rz", A)(0), X(0)]),
    "through a cx control": ("rz", lambda: [rot("rz", B)(0), CX(0, 1)]),
    "p and t read as rz": ("rz", lambda: [rot("p", C)(1), T(1)]),
    "opposite angles": ("rz", lambda: [rot("rz", A)(0), H(1), rot("rz", -A)(0)]),
    "rz repeats after 2 pi": ("rz", lambda: [rot("rz", C)(0), rot("rz", 2 * math.pi - C)(0)]),
    "cp sum": ("controlled", lambda: [rot("cp", A)(0, 1), rot("cp", C)(0, 1)]),
    "crz opposite": ("controlled", lambda: [rot("crz", B)(1, 0), rot("crz", -B)(1, 0)]),
}


@pytest.mark.parametrize("which, piece", MATCHED.values(), ids=MATCHED.keys())
def test_piece_at_angles_is_classified_and_every_member_written_at_them_equals_it(
        rz_index, controlled_index, which, piece):
    index = rz_index if which == "rz" else controlled_index
    circ = trevalon.Circ(piece())
    members = members_at_angles(index, circ)
    assert members is not None
    assert min(len(m.instrs) for m in members) <= len(circ.instrs)
    want = circ_unitary(circ, 2)
    for member in members:
        assert equal_up_to_phase(circ_unitary(member, 2), want), member


def test_angles_that_cancel_reach_the_empty_member(rz_index):
    members = members_at_angles(rz_index, trevalon.Circ([rot("rz", A)(0), rot("rz", -A)(0)]))
    assert members is not None and any(len(m.instrs) == 0 for m in members)


def test_crz_angles_two_pi_apart_are_not_opposite(controlled_index):
    # crz(b) crz(2 pi - b) is crz(2 pi) = z on the control, not the identity.
    circ = trevalon.Circ([rot("crz", B)(0, 1), rot("crz", 2 * math.pi - B)(0, 1)])
    members = members_at_angles(controlled_index, circ)
    assert members is not None
    assert all(len(m.instrs) > 0 for m in members)
    for member in members:
        assert equal_up_to_phase(circ_unitary(member, 2), circ_unitary(circ, 2))


@pytest.mark.parametrize("piece", [
    lambda: [rot("rz", A)(0), rot("rz", B)(0), rot("rz", C)(1)],  # three angles, two symbols
    lambda: [rot("rz", A)(0), rot("rz", -A)(0), rot("rz", A)(1)],  # a symbol used three times, twice allowed
    lambda: [H(0), CX(0, 1)],  # no rotation
], ids=["beyond the symbols", "beyond the uses", "no rotation"])
def test_pieces_beyond_the_budget_are_not_matched(rz_index, piece):
    assert rz_index.classify_at_angles(trevalon.Circ(piece())) is None


def test_every_representative_at_fresh_angles_finds_a_class(rz_index):
    """Renamed and sign-flipped forms of the kept classes are found: each representative with its
    symbols at fresh angles classifies, and its class's members at the angles found equal it."""
    rng = np.random.default_rng(11)
    tried = 0
    for k in range(len(rz_index)):
        rep = rz_index.ecc(k).circuits()[0]
        if not any(i.gate.symbolic for i in rep):
            continue
        values = rng.uniform(0.3, 2.8, 2) * rng.choice([-1, 1], 2)
        instrs = []
        for i in rep:
            if i.gate.symbolic is None:
                instrs.append(i)
                continue
            family, text = i.gate.symbolic
            theta = sum(-values[int(t[2:])] if t.startswith("-") else values[int(t.lstrip("+")[1:])]
                        for t in text.replace("-", "+-").split("+") if t)
            instrs.append(rot(family, float(theta))(*i.qargs))
        circ = trevalon.Circ(instrs)
        members = members_at_angles(rz_index, circ)
        assert members is not None, rep
        for member in members:
            assert equal_up_to_phase(circ_unitary(member, 2), circ_unitary(circ, 2)), (rep, member)
        tried += 1
    assert tried > 50


# ---- the optimiser -----------------------------------------------------------

def random_program(seed, nqubits=3, size=40):
    """h, x, cx and rz at arbitrary angles (a few angles repeated and negated)."""
    rng = np.random.default_rng(seed)
    angles = rng.uniform(-3, 3, 4)
    instrs = []
    for _ in range(size):
        kind = rng.integers(5)
        q = [int(v) for v in rng.choice(nqubits, 2, replace=False)]
        if kind == 0:
            instrs.append((H, [q[0]]))
        elif kind == 1:
            instrs.append((X, [q[0]]))
        elif kind == 2:
            instrs.append((CX, q))
        else:
            instrs.append((rot("rz", float(rng.choice(angles) * rng.choice([-1, 1]))), [q[0]]))
    return trevalon.Program(nqubits, instrs)


@pytest.fixture(scope="module")
def three_qubit_indexes():
    fixed = classes(fixed_gates("h", "x", "cx", "t"), 3, 3)
    symbolic = classes(fixed_gates("h", "x", "cx") + Gate.family_gates("rz", 2), 3, 3, symbol_uses=2)
    return fixed.index(3), fixed.joined(symbolic).index(3)


def check_sound(before, result):
    trevalon.check_rewrite(before, result.program, result.certificate)
    relabelling = result.relabelling
    assert equal_up_to_phase(program_unitary(before),
                             perm_op(relabelling, before.nqubits) @ program_unitary(result.program))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_symbolic_classes_rewrite_what_fixed_ones_cannot(three_qubit_indexes, seed):
    fixed, both = three_qubit_indexes
    program = random_program(seed)
    # The classes alone (no whole-circuit passes), greedy: rotations of any angle meet only
    # the classes with symbols.
    alone = [trevalon.optimize(program, index, time_limit=0, passes=False) for index in (fixed, both)]
    for result in alone:
        check_sound(program, result)
    assert len(alone[1].program) < len(alone[0].program)


@pytest.mark.parametrize("seed", [4, 5])
def test_optimised_circuits_at_arbitrary_angles_check(three_qubit_indexes, seed):
    _, both = three_qubit_indexes
    program = random_program(seed, nqubits=4, size=60)
    result = trevalon.optimize(program, both, time_limit=60, search_steps=40, walks=2, seed=seed,
                               output_gates="nam")
    check_sound(program, result)
    assert len(result.program) < len(program)


def test_joined_refuses_other_widths():
    with pytest.raises(ValueError, match="qubits"):
        classes(fixed_gates("h"), 1, 1).joined(classes(fixed_gates("h"), 2, 1))


# ---- the command line --------------------------------------------------------

CIRCUIT = HEADER + ("qreg q[3];\nrz(0.4417) q[0]; x q[0]; rz(0.9123) q[0]; x q[0]; cx q[0],q[1];\n"
                    "rz(-1.3571) q[1]; h q[2]; rz(0.125*pi) q[0]; cx q[0],q[1]; rz(1.3571) q[1]; t q[0];\n")


@pytest.fixture(scope="module")
def cli_files(tmp_path_factory):
    d = tmp_path_factory.mktemp("symbolic-optimize")
    circuit = d / "in.qasm"
    circuit.write_text(CIRCUIT)
    fixed, symbolic = d / "fixed.bin", d / "symbolic.bin"
    for out, gates, extra in ((fixed, "h,x,cx,t,s", []), (symbolic, "h,x,cx,rz", ["--symbols", "2"])):
        gen = run("generate", "-n", "2", "-g", gates, "-s", "3", *extra, "-o", str(out))
        assert gen.returncode == 0, gen.stderr
    return {"in": circuit, "fixed": fixed, "symbolic": symbolic}


@pytest.mark.parametrize("classes_args", [
    ["-g", "h,x,cx,t,s", "-n", "2", "-s", "3", "--symbols", "2"],
    ["-c", "{fixed}", "-c", "{symbolic}"],
], ids=["generated", "two files"])
def test_optimize_command_with_symbols(cli_files, tmp_path, classes_args):
    args = [a.format(**cli_files) for a in classes_args]
    counts = []
    for extra in ([], args):
        out, cert = tmp_path / "out.qasm", tmp_path / "cert.json"
        base = ["-c", str(cli_files["fixed"])] if not extra else extra
        proc = run("optimize", str(cli_files["in"]), *base, "-o", str(out), "--certificate", str(cert),
                   "--time-limit", "0", "--no-passes")
        assert proc.returncode == 0, proc.stderr
        check = run("check-rewrite", str(cli_files["in"]), str(out), str(cert))
        assert check.returncode == 0, check.stderr
        before = trevalon.Program.from_qasm_file(str(cli_files["in"]))
        after = trevalon.Program.from_qasm_file(str(out))
        relabelling = relabelling_of(out.read_text()) or list(range(3))
        assert equal_up_to_phase(program_unitary(before), perm_op(relabelling, 3) @ program_unitary(after))
        counts.append(len(after))
    assert counts[1] < counts[0]


@pytest.mark.parametrize("args, message", [
    (["-g", "h,x,cx", "--symbol-uses", "2"], "--symbol-uses needs --symbols M"),
    (["-c", "{fixed}", "--symbols", "2"], "cannot be combined with -c"),
    (["-g", "h,cx", "--symbols", "2", "-s", "2"], "--symbols needs a rotation in the circuit"),
], ids=["uses without symbols", "symbols with a file", "nothing to rotate"])
def test_optimize_symbol_options_refused(cli_files, tmp_path, args, message):
    plain = tmp_path / "plain.qasm"
    plain.write_text(HEADER + "qreg q[2];\nh q[0]; cx q[0],q[1];\n")
    proc = run("optimize", str(plain), *[a.format(**cli_files) for a in args], "-o", str(tmp_path / "o.qasm"))
    assert_clean_failure(proc, 2, message)


@pytest.mark.parametrize("family, qubits", [("cp", [0, 1]), ("crz", [1, 0]), ("rx", [0]), ("ry", [1])])
def test_other_families_are_rewritten_at_their_angles(family, qubits):
    """Rotations of every family merge at their angles: the members name cp, crz, rx or ry at
    angles no circuit held, and the certificate still checks and the result simulates equal."""
    eccs = classes(fixed_gates("x", "h") + Gate.family_gates(family, 2), 2, 3, symbol_uses=2)
    program = trevalon.Program(2, [(rot(family, t), qubits) for t in (0.5137, 0.2291, 0.6611, -0.4123)])
    result = trevalon.optimize(program, eccs.index(3), time_limit=0, passes=False)
    check_sound(program, result)
    assert len(result.program) < len(program)


@pytest.mark.parametrize("call, error", [
    (lambda index: index.classify_at_angles(trevalon.Circ([rot("rz", A)(2)])), ValueError),
    (lambda index: index.classify_at_angles(trevalon.Circ([rot("rz", A)(0)], [1, 0])), ValueError),
    (lambda index: index.member_in_frame(0, [0, 1], [0, 1], 0, [A]), ValueError),
    (lambda index: index.member_in_frame(0, [0, 1], [0, 1], 0, [A, float("nan")]), ValueError),
    (lambda index: index.member_in_frame(len(index.eccs()), [0, 1], [0, 1], 0, [A, B]), IndexError),
], ids=["wider than the classes", "a trailing permutation", "too few angles", "an angle not finite",
        "no such class"])
def test_lookups_at_angles_refuse_bad_input(rz_index, call, error):
    with pytest.raises(error):
        call(rz_index)
