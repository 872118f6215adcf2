"""Seeded runs: every random draw (evaluator states, the class check, the
identity checks) can be fixed by a seed, and a seeded command-line run writes
the same bytes in any process and on one or two threads."""
import re
import shutil

import pytest

import trevalon
from trevalon import ECCs, Evaluator, Gate, IdentityProver, RawECCs

import record_bytes as rb
from reference_model import package_env
from cli_support import run

H, T, CX = (Gate.from_name(g) for g in ("h", "t", "cx"))


def test_equal_seeds_give_equal_evaluators():
    assert Evaluator(3, 7) == Evaluator(3, seed=7)
    assert Evaluator(3, 7) != Evaluator(3, 8)
    assert Evaluator(3, 7) != Evaluator(3)  # no seed: drawn from the operating system
    assert Evaluator(3) != Evaluator(3)
    circ = [H(0), CX(0, 1), T(1)]
    assert Evaluator(3, 2**64 - 1).evaluate(circ)[0] == Evaluator(3, 2**64 - 1).evaluate(circ)[0]


@pytest.mark.parametrize("seed, error", [(-1, OverflowError), (2**64, OverflowError), ("7", TypeError), (7.0, TypeError)])
def test_bad_seeds(seed, error):
    eccs = hh_class()
    identity = trevalon.IdentityCirc(trevalon.Circ([H(0), H(0)]))
    for call in (lambda: Evaluator(2, seed), lambda: eccs.check(seed), lambda: identity.check(seed),
                 lambda: IdentityProver.build_from_eccs(eccs, seed)):
        with pytest.raises(error):
            call()


def hh_class():
    """The one class of {h} on a qubit up to two gates: () and h h."""
    raw, _ = RawECCs.generate(Evaluator(1, 0), [H], 2)
    return raw.simplify().filter_single()


def test_seeded_searches_give_equal_collections(capsys):
    a = RawECCs.generate(Evaluator(3, 11), [H, T, CX], 4)[0].simplify()
    b = RawECCs.generate(Evaluator(3, 11), [H, T, CX], 4)[0].simplify()
    assert a == b
    capsys.readouterr()


@pytest.mark.parametrize("seed", [0, 1, 2**63, None])
def test_seeded_checks_still_find_wrong_classes(tmp_path, seed):
    # h and x in one class: wrong on every state but a measure-zero set.
    bad = tmp_path / "bad.bin"
    bad.write_bytes(rb.eccs([[rb.pair([rb.instr("h", 0)], [0]), rb.pair([rb.instr("x", 0)], [0])]], 1))
    eccs = ECCs.from_postcard(str(bad))
    assert len(eccs.check(seed)) == 1
    assert hh_class().check(seed=seed) == []
    identity = trevalon.IdentityCirc(trevalon.Circ([H(0), H(0)]))
    assert identity.check(seed) is True


# ---- the command line, in child processes ---------------------------------


def seeded_run(d, seed, prefix=()):
    """generate (records, optimiser JSON, swap JSON) and prove; the bytes of each file and the outputs."""
    d.mkdir()
    files = [d / "eccs.bin", d / "opt.json", d / "swaps.json", d / "prover.bin"]
    seed_args = [] if seed is None else ["--seed", str(seed)]
    outs = []
    for args in (["-o", files[0], "-q", files[1]], ["-q", files[2], "--quartz-swaps"]):
        gen = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "4", *map(str, args), *seed_args, prefix=prefix)
        assert gen.returncode == 0, gen.stderr
        outs.append(gen.stdout)
    prove = run("prove", str(files[0]), "-o", str(files[3]), *seed_args, prefix=prefix)
    assert prove.returncode == 0, prove.stderr
    outs.append(prove.stdout)
    return [f.read_bytes() for f in files], outs


TASKSET = shutil.which("taskset")


def test_seeded_runs_write_identical_files(tmp_path):
    first, outs = seeded_run(tmp_path / "a", 7)
    assert all(out.count("seed 7 (repeat with --seed 7)\n") == 1 for out in outs)
    again, _ = seeded_run(tmp_path / "b", 7)
    assert again == first
    if TASKSET is not None:
        one_thread, _ = seeded_run(tmp_path / "c", 7, prefix=(TASKSET, "-c", "0"))
        assert one_thread == first
    other, _ = seeded_run(tmp_path / "d", 8)
    assert other[0] != first[0]  # the seed decides which placements represent classes


def test_unseeded_runs_print_a_seed_that_repeats_them(tmp_path):
    files, outs = seeded_run(tmp_path / "a", None)
    seed = int(re.search(r"^seed (\d+) \(repeat with --seed \1\)$", outs[0], re.M).group(1))
    # The generate run that wrote the records printed `seed`; repeat it alone.
    gen = run("generate", "-n", "3", "-g", "h,t,cx", "-s", "4", "-o", str(tmp_path / "again.bin"),
              "--seed", str(seed))
    assert gen.returncode == 0, gen.stderr
    assert (tmp_path / "again.bin").read_bytes() == files[0]


@pytest.mark.parametrize("command", [["generate", "-n", "1", "-g", "h", "-s", "1"], ["check", "x.bin"],
                                     ["prove", "x.bin", "-o", "p.bin"]])
@pytest.mark.parametrize("seed, message", [("-1", "must be between 0 and 18446744073709551615, got -1"),
                                           ("18446744073709551616", "must be between 0"),
                                           ("x", "invalid integer: 'x'")])
def test_bad_seed_on_the_command_line(tmp_path, command, seed, message):
    proc = run(*command, "--seed", seed, cwd=tmp_path)
    assert proc.returncode == 2
    assert "Traceback" not in proc.stderr and message in proc.stderr.splitlines()[-1]
