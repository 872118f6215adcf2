"""The files `trevalon generate` writes do not depend on the cores it runs on:
records (two or more circuits, and --all) and both Quartz forms are the same
bytes on every core and on one (`taskset -c 0`), and the same bytes as the
sequential code wrote before generation used every core (the SHA-256 prefixes
below, all with --seed 7). The C++ tests compare each parallel step with its
sequential twin."""
import hashlib
import shutil

import pytest

from cli_support import run

# (qubits, gates, size): the files of each run, by output, as SHA-256 prefixes.
EXPECTED = {
    (3, "h,t,cx", 5): {"multi.bin": "cbec2ef54493d74f", "opt.json": "222a91acfcba7a93",
                       "all.bin": "0530549a60898137", "swaps.json": "af5ab598e64de9f9"},
    (2, "h,x,cx,s", 5): {"multi.bin": "386172ee14c016bd", "opt.json": "86285b98c65ad3d8",
                         "all.bin": "8811d78bddc08bad", "swaps.json": "19971b006ded6ce3"},
    # Quartz's optimizer has no rz: only the form with swap gates.
    (2, "h,rz(pi/3),cx", 4): {"multi.bin": "561fbe4396fa2a23", "all.bin": "7e4914610a6c4fa3",
                              "swaps.json": "6efc245ca9f6eece"},
    (3, "h,t,swap", 3): {"multi.bin": "831b57b2a9b31f97", "opt.json": "996fa6b2b96b6c70",
                         "all.bin": "1912118168731257", "swaps.json": "cb66102001fa62da"},
}


def written(tmp_path, nqubits, gates, size, prefix):
    """SHA-256 prefixes of the files of two runs: records and the optimizer's
    Quartz form, then --all records and the Quartz form with swap gates."""
    common = ["generate", "-n", str(nqubits), "-g", gates, "-s", str(size), "--seed", "7"]
    outputs = [["-o", "multi.bin"] + (["-q", "opt.json"] if "rz" not in gates else []),
               ["--all", "-o", "all.bin", "--quartz-swaps", "-q", "swaps.json"]]
    digests = {}
    for flags in outputs:
        proc = run(*common, *flags, prefix=prefix, cwd=tmp_path)
        assert proc.returncode == 0, proc.stderr
        for name in flags:
            if "." in name:
                digests[name] = hashlib.sha256((tmp_path / name).read_bytes()).hexdigest()[:16]
    return digests


@pytest.mark.parametrize("nqubits,gates,size", list(EXPECTED))
def test_files_are_the_same_bytes_on_every_core_and_on_one(tmp_path, nqubits, gates, size):
    assert written(tmp_path, nqubits, gates, size, ()) == EXPECTED[nqubits, gates, size]
    if shutil.which("taskset") is None:
        pytest.skip("taskset is needed to run on one core")
    assert written(tmp_path, nqubits, gates, size, ("taskset", "-c", "0")) == EXPECTED[nqubits, gates, size]
