"""File failures cross into Python as typed exceptions with fields, and the
strict loaders refuse damaged record files that `from_postcard` would read as
smaller or different data."""

import errno
import random

import pytest

import trevalon
from record_bytes import eccs, instr, pair
from reference_model import generated
from test_records import mutate

# One class [([], (0)), ([x(0), x(0)], (0))] on one qubit: x x is the identity.
WORKED = bytes.fromhex("01 02 00 80808008 02 0178 00ff 0178 00ff 80808008 01")


def written(tmp_path, data, name="f.bin"):
    p = tmp_path / name
    p.write_bytes(data)
    return str(p)


def test_strict_load_reads_valid_files(tmp_path, capsys):
    assert trevalon.ECCs.load(written(tmp_path, WORKED)) == trevalon.ECCs.from_postcard(written(tmp_path, WORKED))
    e = generated(2, ["h", "t", "cx"], 3)
    e.dump_postcard(str(tmp_path / "e.bin"))
    assert trevalon.ECCs.load(str(tmp_path / "e.bin")) == e
    prover = trevalon.IdentityProver.build_from_eccs(e)
    prover.dump_postcard(str(tmp_path / "p.bin"))
    loaded = trevalon.IdentityProver.load(str(tmp_path / "p.bin"))
    loaded.dump_postcard(str(tmp_path / "q.bin"))
    assert (tmp_path / "q.bin").read_bytes() == (tmp_path / "p.bin").read_bytes()
    capsys.readouterr()


def test_a_lowered_class_count_is_refused(tmp_path, capsys):
    e = generated(1, ["x", "h"], 3)
    assert len(e) == 7
    e.dump_postcard(str(tmp_path / "e.bin"))
    data = bytearray((tmp_path / "e.bin").read_bytes())
    assert data[0] == 7
    data[0] = 3
    path = written(tmp_path, bytes(data), "damaged.bin")
    assert len(trevalon.ECCs.from_postcard(path)) == 3  # the specified reading
    with pytest.raises(trevalon.FileFormatError) as info:
        trevalon.ECCs.load(path)
    err = info.value
    assert isinstance(err, ValueError)
    assert str(err) == "Failed to read postcard data: bytes left over after the record"
    assert (err.path, err.kind, err.reason) == (path, "class records", "bytes left over after the record")
    # Three whole classes and their nqubits byte precede the bytes left over.
    three = trevalon.ECCs.from_postcard(path)
    three.dump_postcard(str(tmp_path / "three.bin"))
    assert err.position == len((tmp_path / "three.bin").read_bytes())
    capsys.readouterr()


@pytest.mark.parametrize(
    "data, reason",
    [
        (WORKED + b"\0", "bytes left over after the record"),
        # circuits on one qubit in a file of two
        (eccs([[pair([], [0]), pair([instr("x", 0), instr("x", 0)], [0])]], 2), "class 0: a circuit on 1 qubits in a file of 2"),
        # the longer circuit first
        (eccs([[pair([instr("x", 0), instr("x", 0)], [0]), pair([], [0])]], 1), "class 0: circuits out of order of length"),
    ],
)
def test_damaged_class_files_name_file_kind_and_reason(tmp_path, data, reason):
    path = written(tmp_path, data)
    trevalon.ECCs.from_postcard(path)
    with pytest.raises(trevalon.FileFormatError) as info:
        trevalon.ECCs.load(path)
    assert (info.value.path, info.value.kind, info.value.reason) == (path, "class records", reason)
    assert isinstance(info.value.position, int)


def test_damaged_prover_file_is_refused(tmp_path, capsys):
    prover = trevalon.IdentityProver.build_from_eccs(generated(1, ["x", "h"], 3))
    prover.dump_postcard(str(tmp_path / "p.bin"))
    data = (tmp_path / "p.bin").read_bytes()
    path = written(tmp_path, data + b"\x07", "damaged.bin")
    trevalon.IdentityProver.from_postcard(path)  # a trailing byte loads, as specified
    with pytest.raises(trevalon.FileFormatError) as info:
        trevalon.IdentityProver.load(path)
    assert (info.value.path, info.value.kind, info.value.position) == (path, "prover records", len(data))
    capsys.readouterr()


def test_unknown_gate_is_a_typed_error_with_the_old_text(tmp_path):
    path = written(tmp_path, eccs([[pair([instr("nosuch", 0)], [0])]], 1))
    with pytest.raises(trevalon.UnknownGateError) as info:
        trevalon.ECCs.load(path)
    err = info.value
    assert isinstance(err, trevalon.FileFormatError)
    assert str(err) == "Failed to deserialize Gate16 from nosuch"
    assert (err.gate, err.path, err.kind, err.position) == ("nosuch", path, "class records", 3)
    with pytest.raises(trevalon.UnknownGateError, match="^Failed to deserialize Gate16 from nosuch$"):
        trevalon.IdentityProver.load(written(tmp_path, bytes.fromhex("01 01 06") + b"nosuch" + bytes.fromhex("00ff 80808008 00 00"), "p.bin"))
    # The specified reading still aborts.
    with pytest.raises(trevalon.NativeAbort, match="^Failed to deserialize Gate16 from nosuch$"):
        trevalon.ECCs.from_postcard(path)


def file_error(call):
    with pytest.raises(OSError) as info:
        call()
    return info.value


@pytest.mark.parametrize(
    "call, target, message, number",
    [
        (lambda d: trevalon.ECCs.from_postcard(d + "/missing"), "{d}/missing",
         "Failed to open file: No such file or directory (os error 2)", errno.ENOENT),
        (lambda d: trevalon.ECCs.load(d + "/missing"), "{d}/missing",
         "Failed to open file: No such file or directory (os error 2)", errno.ENOENT),
        (lambda d: trevalon.ECCs.from_postcard(d + "/f.bin").dump_postcard(d + "/no/e.bin"), "{d}/no/e.bin",
         "Failed to create file: No such file or directory (os error 2)", errno.ENOENT),
        (lambda d: trevalon.ECCs.from_postcard(d + "/f.bin").dump_quartz(d), "{d}",
         "Failed to create file: Is a directory (os error 21)", errno.EISDIR),
    ],
)
def test_file_access_errors_are_oserrors_with_fields_and_the_old_text(tmp_path, call, target, message, number):
    written(tmp_path, WORKED)
    err = file_error(lambda: call(str(tmp_path)))
    assert isinstance(err, trevalon.FileAccessError)
    assert str(err) == message
    assert (err.errno, err.filename) == (number, target.format(d=tmp_path))
    assert err.strerror == message.split(": ", 1)[1].rsplit(" (os error", 1)[0]


@pytest.mark.parametrize(
    "dump, message",
    [
        (lambda e: e.dump_postcard("/dev/full"), "Failed to write postcard data: The serialize buffer is full"),
        (lambda e: e.dump_quartz("/dev/full"), "Failed to write JSON: No space left on device (os error 28)"),
    ],
)
def test_a_full_disk_names_the_file(tmp_path, dump, message):
    e = trevalon.ECCs.from_postcard(written(tmp_path, WORKED))
    with pytest.raises(ValueError) as info:  # as specified
        dump(e)
    err = info.value
    assert isinstance(err, OSError) and isinstance(err, trevalon.FileWriteError)
    assert str(err) == message
    assert (err.errno, err.strerror, err.filename) == (errno.ENOSPC, "No space left on device", "/dev/full")


@pytest.mark.parametrize(
    "text, quoted",
    [
        ("OPENQASM 2.0;\nqreg q[1];\nh q[0]\x00x;", "\\x00"),
        (b"OPENQASM 2.0;\nqreg q[1];\nh\xff q[0];", "\\xFF"),
        (b"OPENQASM 2.0;\nqreg q[1];\nh q[0]; x\xc3", "\\xC3"),
    ],
)
def test_qasm_errors_arrive_whole(tmp_path, text, quoted):
    with pytest.raises(trevalon.QasmError) as info:
        if isinstance(text, bytes):
            trevalon.Program.from_qasm_file(written(tmp_path, text, "c.qasm"))
        else:
            trevalon.Program.from_qasm(text)
    assert isinstance(info.value, ValueError)
    # The reader escapes what it quotes, so the whole message arrives.
    assert str(info.value).startswith("line 3, column ")
    assert quoted in str(info.value) and "\x00" not in str(info.value)


@pytest.fixture(scope="module")
def seed_files(tmp_path_factory):
    """Class and prover records of small searches, as bytes."""
    d = tmp_path_factory.mktemp("seeds")
    out = []
    for n, names, size in [(1, ["h", "t"], 3), (2, ["h", "cx"], 2)]:
        e = generated(n, names, size)
        e.dump_postcard(str(d / "e.bin"))
        trevalon.IdentityProver.build_from_eccs(e).dump_postcard(str(d / "p.bin"))
        out += [(trevalon.ECCs.load, (d / "e.bin").read_bytes()), (trevalon.IdentityProver.load, (d / "p.bin").read_bytes())]
    return out


def test_strict_loads_of_mutated_files_never_abort(tmp_path, seed_files, capsys):
    # A strict load either reads the file or says where it is damaged;
    # nothing a file holds makes it abort.
    rng = random.Random(25)
    path = str(tmp_path / "m.bin")
    refused = 0
    for _ in range(1500):
        load, data = rng.choice(seed_files)
        with open(path, "wb") as f:
            f.write(mutate(data, rng))
        try:
            load(path)
        except trevalon.FileFormatError as err:
            assert err.path == path and err.kind in ("class records", "prover records")
            assert isinstance(err.position, int)
            refused += 1
    assert refused > 1200
    capsys.readouterr()
