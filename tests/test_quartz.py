"""Quartz JSON export: exact bytes, document structure, and circuits of every
member simulated independently to have equal unitaries up to global phase."""

import json
import os

import numpy as np
import pytest

import trevalon
from record_bytes import eccs, instr, pair
from reference_model import MATRICES, equal_up_to_phase, gate_on, generated


def json_unitary(gate_list, n):
    """The operator of an exported gate list, entries [name, ["Q<i>", ...], same again]."""
    u = np.eye(1 << n, dtype=complex)
    for name, qs, qs_again in gate_list:
        assert qs == qs_again
        u = gate_on(MATRICES[name], [int(q[1:]) for q in qs], n) @ u
    return u


def load(tmp_path, data):
    p = tmp_path / "in.bin"
    p.write_bytes(data)
    return trevalon.ECCs.from_postcard(str(p))


def export(tmp_path, e):
    p = tmp_path / "out.json"
    e.dump_quartz(str(p))
    return p.read_bytes()


HH = [pair([], [0]), pair([instr("h", 0), instr("h", 0)], [0])]
SINGLE = [pair([instr("h", 0)], [0])]


def test_worked_example(tmp_path, capsys):
    expected = b'[[[0],[0]],{"0_0":[[[1,0],[]],[[1,2],[["h",["Q0"],["Q0"]],["h",["Q0"],["Q0"]]]]]}]'
    assert len(expected) == 82
    assert export(tmp_path, load(tmp_path, eccs([HH, SINGLE], 1))) == expected
    assert export(tmp_path, generated(1, ["h"], 2)) == expected
    capsys.readouterr()


def test_nothing_exported(tmp_path):
    assert export(tmp_path, load(tmp_path, eccs([SINGLE, SINGLE], 1))) == b"[[[0],[0]],{}]"


def test_keys_are_hex_and_in_byte_order(tmp_path):
    classes = [SINGLE] * 27
    for k in (1, 9, 10, 16, 26):
        classes[k] = HH
    doc = export(tmp_path, load(tmp_path, eccs(classes, 1))).decode()
    keys = list(json.loads(doc)[1])
    assert keys == ["10_0", "1_0", "1a_0", "9_0", "a_0"]
    assert doc.index('"10_0"') < doc.index('"1_0"')


def test_one_variant_per_distinct_permutation(tmp_path):
    # Permutations p, p, r: variant 0 based on p, variant 1 on r; the two
    # circuits with p get swaps only in variant 1.
    p, r = [0, 1], [1, 0]
    cls = [pair([instr("cx", 0, 1)], p), pair([instr("cx", 1, 0), instr("h", 1)], p), pair([instr("h", 0)], r)]
    doc = json.loads(export(tmp_path, load(tmp_path, eccs([SINGLE, cls], 2))))
    swap = ["swap", ["Q0", "Q1"], ["Q0", "Q1"]]
    cx01, cx10, h0, h1 = (["cx", ["Q0", "Q1"], ["Q0", "Q1"]], ["cx", ["Q1", "Q0"], ["Q1", "Q0"]],
                          ["h", ["Q0"], ["Q0"]], ["h", ["Q1"], ["Q1"]])
    assert doc == [
        [[0], [0]],
        {
            "1_0": [[[2, 1], [cx01]], [[2, 2], [cx10, h1]], [[2, 2], [h0, swap]]],
            "1_1": [[[2, 2], [cx01, swap]], [[2, 3], [cx10, h1, swap]], [[1, 1], [h0]]],
        },
    ]


def test_width_is_per_circuit(tmp_path):
    cls = [pair([instr("x", 2)], [0, 1, 2]), pair([instr("h", 2), instr("z", 2), instr("h", 2)], [0, 1, 2])]
    doc = json.loads(export(tmp_path, load(tmp_path, eccs([cls], 3))))
    assert [c[0] for c in doc[1]["0_0"]] == [[3, 1], [3, 3]]
    empty = json.loads(export(tmp_path, load(tmp_path, eccs([HH], 3))))
    assert empty[1]["0_0"][0] == [[1, 0], []]


@pytest.mark.parametrize(
    "n, names, size", [(1, ["h", "t"], 4), (2, ["h", "t", "cx"], 3), (3, ["h", "cx"], 3), (3, ["x", "cx"], 3)]
)
def test_members_are_equal_up_to_phase(tmp_path, capsys, n, names, size):
    e = generated(n, names, size)
    raw = export(tmp_path, e)
    assert b" " not in raw and not raw.endswith(b"\n")
    first, members = json.loads(raw)
    assert first == [[0], [0]]
    assert list(members) == sorted(members, key=lambda k: k.encode())
    classes = e.to_list()
    exported = [k for k, c in enumerate(classes) if len(c.circuits()) >= 2]
    assert sorted({int(key.split("_")[0], 16) for key in members}) == exported
    permuted = 0
    for key, circuits in members.items():
        k, v = (int(part, 16 if i == 0 else 10) for i, part in enumerate(key.split("_")))
        assert len(circuits) == len(classes[k].circuits())
        if v == 0:
            # The variant based on the representative is the class's circuits.
            text = [[str(i) for i in c] for c in classes[k].circuits()]
            assert [[f"{g}({', '.join(q[1:] for q in qs)})" for g, qs, _ in c[1]] for c in circuits] == text
        else:
            permuted += 1
        unitaries = []
        for (width, count), gate_list in circuits:
            assert count == len(gate_list)
            assert width == 1 + max([int(q[1:]) for _, qs, _ in gate_list for q in qs], default=0)
            unitaries.append(json_unitary(gate_list, n))
        for u in unitaries[1:]:
            assert equal_up_to_phase(u, unitaries[0]), key
    if "cx" in names:
        assert permuted > 0
    capsys.readouterr()


def test_file_errors_and_replacement(tmp_path):
    e = load(tmp_path, eccs([HH], 1))
    with pytest.raises(OSError) as err:
        e.dump_quartz(str(tmp_path / "missing" / "q.json"))
    assert str(err.value) == "Failed to create file: No such file or directory (os error 2)"
    assert not (tmp_path / "missing").exists()
    with pytest.raises(ValueError, match=r"^Failed to write JSON: No space left on device \(os error 28\)$"):
        e.dump_quartz("/dev/full")
    target = tmp_path / "q.json"
    target.write_bytes(b"old")
    with pytest.raises(trevalon.NativeAbort):
        load(tmp_path, eccs([HH, []], 1)).dump_quartz(str(target))
    assert target.read_bytes() == b"old"
    e.dump_quartz(str(target))
    assert json.loads(target.read_bytes())[1]["0_0"][1][0] == [1, 2]
    assert sorted(os.listdir(tmp_path)) == ["in.bin", "q.json"]
    assert trevalon.ECCs.dump_quartz.__text_signature__ == "($self, filepath)"
    assert "Exports ECCs to Quartz JSON format." in trevalon.ECCs.dump_quartz.__doc__


def test_gate_names_are_escaped(tmp_path):
    m = np.array([[0.6, 0.8], [0.8, -0.6]], dtype=complex)
    trevalon.Gate('q"\\\n\u00e9', [], m)
    doc = export(tmp_path, load(tmp_path, eccs([[pair([], [0]), pair([instr('q"\\\n\u00e9', 0)] * 2, [0])]], 1)))
    assert '["q\\"\\\\\\n\u00e9",["Q0"],["Q0"]]'.encode() in doc
    assert json.loads(doc)[1]["0_0"][1][1][0][0] == 'q"\\\n\u00e9'


# The form Quartz's optimiser accepts.

ACCEPTED = {"h", "x", "y", "z", "s", "sdg", "t", "tdg", "sx", "cx", "cz", "ch", "swap"}


def export_for_optimizer(tmp_path, e):
    p = tmp_path / "opt.json"
    e.dump_quartz_for_optimizer(str(p))
    return p.read_bytes()


def test_optimizer_form_worked_example(tmp_path):
    # Permutations p, p, r in class 1 and r, p, r, p in class 2: class 1
    # keeps the two p circuits (r alone is dropped), class 2 gives two
    # members. Every circuit declares its member's largest width; no swaps.
    p, r = [0, 1, 2], [1, 0, 2]
    cls1 = [pair([instr("x", 0)], p), pair([instr("h", 2), instr("z", 2), instr("h", 2)], p), pair([instr("h", 0)], r)]
    cls2 = [pair([instr("cx", 0, 1)], r), pair([instr("x", 1)], p), pair([instr("cx", 1, 0)], r), pair([], p)]
    doc = export_for_optimizer(tmp_path, load(tmp_path, eccs([SINGLE, cls1, cls2, HH], 3)))
    x0, x1, h2, z2 = (["x", ["Q0"], ["Q0"]], ["x", ["Q1"], ["Q1"]], ["h", ["Q2"], ["Q2"]], ["z", ["Q2"], ["Q2"]])
    cx01, cx10 = ["cx", ["Q0", "Q1"], ["Q0", "Q1"]], ["cx", ["Q1", "Q0"], ["Q1", "Q0"]]
    assert json.loads(doc) == [
        [[0], [0]],
        {
            "1_0": [[[3, 1], [x0]], [[3, 3], [h2, z2, h2]]],
            "2_0": [[[2, 1], [cx01]], [[2, 1], [cx10]]],
            "2_1": [[[2, 1], [x1]], [[2, 0], []]],
            "3_0": [[[1, 0], []], [[1, 2], [["h", ["Q0"], ["Q0"]]] * 2]],
        },
    ]
    assert b" " not in doc and not doc.endswith(b"\n")
    # The swap form of the same collection is untouched by the new method.
    assert json.loads(export(tmp_path, load(tmp_path, eccs([SINGLE, cls1], 3))))[1]["1_0"][2] == [
        [2, 2], [["h", ["Q0"], ["Q0"]], ["swap", ["Q0", "Q1"], ["Q0", "Q1"]]]]


def test_optimizer_form_of_single_circuit_members_is_empty(tmp_path):
    # Two circuits, two permutations: no member keeps two circuits.
    cls = [pair([instr("cx", 0, 1)], [0, 1]), pair([instr("cx", 1, 0)], [1, 0])]
    assert export_for_optimizer(tmp_path, load(tmp_path, eccs([cls], 2))) == b"[[[0],[0]],{}]"


OPTIMIZER_CASES = [(n, ["h", "t", "cx"], size) for n in (2, 3) for size in (3, 4, 5, 6)] + [
    (3, ["h", "s", "cx"], 5), (3, ["h", "x", "t", "cx"], 4)]
# Members simulated per case: every member for the small cases, a seeded
# sample of the large ones (the generation is fast, NumPy is not).
MEMBERS_CHECKED = 400


@pytest.mark.parametrize("n, names, size", OPTIMIZER_CASES)
def test_optimizer_form_members(tmp_path, capsys, n, names, size):
    gates = [trevalon.Gate.from_name(g) for g in names]
    e = trevalon.RawECCs.generate(trevalon.Evaluator(n, seed=size), gates, size)[0].simplify()
    first, members = json.loads(export_for_optimizer(tmp_path, e))
    assert first == [[0], [0]]
    assert list(members) == sorted(members, key=lambda k: k.encode())
    # Per class, the members are the swap form's variants (dump_quartz) cut to
    # the circuits that got no swaps, those of two or more circuits kept and
    # numbered from 0.
    expected = {}
    for key, variant in json.loads(export(tmp_path, e))[1].items():
        k, v = key.split("_")
        kept = [c[1] for c in variant if "swap" not in {g for g, _, _ in c[1]}]
        if len(kept) >= 2:
            expected.setdefault(k, []).append((int(v), kept))
    assert {f"{k}_{i}": kept for k, found in expected.items() for i, (_, kept) in enumerate(sorted(found))} == {
        key: [c[1] for c in circuits] for key, circuits in members.items()}
    assert members
    for key, circuits in members.items():
        used = [1 + max([int(q[1:]) for _, qs, _ in c[1] for q in qs], default=0) for c in circuits]
        assert {c[0][0] for c in circuits} == {max(used)}
        assert all(c[0][1] == len(c[1]) for c in circuits)
        assert {g for c in circuits for g, _, _ in c[1]} <= ACCEPTED - {"swap"}
    rng = np.random.default_rng(size)
    keys = list(members)
    for key in rng.choice(keys, min(len(keys), MEMBERS_CHECKED), replace=False):
        unitaries = [json_unitary(c[1], n) for c in members[key]]
        for u in unitaries[1:]:
            assert equal_up_to_phase(u, unitaries[0]), key
    capsys.readouterr()


# A reflection (its own inverse) that is not Quartz's y.
NOT_Y = np.array([[0.8, 0.6], [0.6, -0.8]], dtype=complex)


@pytest.mark.parametrize("names, message", [
    (["h", "t1/2"], "Quartz's optimizer has no gate named 't1/2'"),
    (["h", "rz(pi/3)"], "Quartz's optimizer has no gate named 'rz(pi/3)'"),
    (["h", "cs"], "Quartz's optimizer has no gate named 'cs'"),
    # A user gate under a name Quartz knows, with another matrix, would be misread.
    ([("y", NOT_Y)], "gate 'y' is not the matrix Quartz's optimizer gives that name"),
])
def test_optimizer_form_refuses_gates_quartz_would_misread(tmp_path, capsys, names, message):
    gates = [trevalon.Gate.from_name(g) if isinstance(g, str) else trevalon.Gate(g[0], [], g[1]) for g in names]
    e = trevalon.RawECCs.generate(trevalon.Evaluator(2, seed=1), gates, 2)[0].simplify()
    target = tmp_path / "q.json"
    with pytest.raises(ValueError) as err:
        e.dump_quartz_for_optimizer(str(target))
    assert str(err.value).startswith(message)
    assert str(err.value).endswith("; the accepted gates are h, x, y, z, s, sdg, t, tdg, sx, cx, cz, ch, swap")
    assert not target.exists()
    target.write_bytes(b"old")
    with pytest.raises(ValueError):
        e.dump_quartz_for_optimizer(str(target))
    assert target.read_bytes() == b"old"
    e.dump_quartz(str(target))  # the swap form writes any gate
    capsys.readouterr()


def test_optimizer_form_accepts_quartz_matrices_under_user_names(tmp_path):
    # sx and ch are no built-ins: defined with Quartz's matrices they pass.
    sx = np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2
    ch = np.eye(4, dtype=complex)
    ch[2:, 2:] = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
    trevalon.Gate("sx", [], sx)
    trevalon.Gate("ch", [], ch)
    cls0 = [pair([instr("sx", 0), instr("sx", 0)], [0, 1]), pair([instr("x", 0)], [0, 1])]
    cls1 = [pair([], [0, 1]), pair([instr("ch", 0, 1), instr("ch", 0, 1)], [0, 1])]
    members = json.loads(export_for_optimizer(tmp_path, load(tmp_path, eccs([cls0, cls1], 2))))[1]
    assert [[g for g, _, _ in c[1]] for c in members["0_0"]] == [["sx", "sx"], ["x"]]
    assert [[g for g, _, _ in c[1]] for c in members["1_0"]] == [[], ["ch", "ch"]]


@pytest.mark.parametrize("swaps", [False, True])
def test_export_quartz_writes_the_dump_form_and_counts_it(tmp_path, capsys, swaps):
    e = generated(2, ["h", "t", "cx"], 3)
    dump = e.dump_quartz if swaps else e.dump_quartz_for_optimizer
    dump(str(tmp_path / "dumped.json"))
    counts = e.export_quartz(str(tmp_path / "exported.json"), swaps=swaps)
    text = (tmp_path / "exported.json").read_bytes()
    assert text == (tmp_path / "dumped.json").read_bytes()
    members = json.loads(text)[1]
    assert counts == (len(members), sum(len(m) for m in members.values()))
    assert counts[0] > 0
    capsys.readouterr()


def test_export_quartz_refuses_a_gate_before_touching_the_file(tmp_path, capsys):
    gates = [trevalon.Gate.from_name(g) for g in ("h", "t1/2")]
    e = trevalon.RawECCs.generate(trevalon.Evaluator(1, seed=1), gates, 2)[0].simplify()
    target = tmp_path / "q.json"
    target.write_bytes(b"old")
    with pytest.raises(ValueError, match="^Quartz's optimizer has no gate named 't1/2'"):
        e.export_quartz(str(target))
    assert target.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["q.json"]
    assert e.export_quartz(str(target), swaps=True)[0] > 0
    capsys.readouterr()


def test_quartz_names_match_what_the_export_accepts():
    names = {str(g): g.quartz_name for g in trevalon.Gate.builtins()}
    # The built-ins under the names Quartz gives their matrices.
    for name in ("h", "x", "y", "z", "s", "sdg", "t", "tdg", "cx", "cz", "swap"):
        assert names[name] == name
    assert names["t1/2"] is None and names["cs"] is None
    assert trevalon.Gate("y", [], NOT_Y).quartz_name is None


BUILTIN_TABLE = [
    "i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs", "csdg", "swap", "t1/2", "tdg1/2",
    "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)",
]


def test_builtins_are_the_built_in_table_in_id_order():
    builtins = trevalon.Gate.builtins()
    assert [str(g) for g in builtins] == BUILTIN_TABLE
    # Each is the gate its display name finds first: the lowest id.
    assert [trevalon.Gate.from_name(name) for name in BUILTIN_TABLE] == builtins
