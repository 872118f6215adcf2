"""Reading OpenQASM files: wall time and peak memory, before and after.

Writes the inputs into a temporary folder, then reads each in a fresh
process (`Program.from_qasm_file`) under `/usr/bin/time -v`, and prints the
wall clock and the peak resident set of each read, for one package or two
side by side. The peak includes the interpreter (about 30 MB).

    bash scripts/dev_build.sh /tmp/build
    python3 bench/qasm_read_bench.py --pkg /tmp/build/pkg [--before /tmp/old/pkg] [--timeout 120]

Inputs: a ~100 MB program of random gates on 64 qubits (a tenth of them
rotations by 32 angles), a 1 MB program on one line, 8,000 distinct
rotation angles, one rotation by a sum of 200,000 terms, a gate of 40,000
qubits, and 1.6 KB of 20 levels of gates with empty bodies (refused by the
expansion bound). A
read that takes longer than the timeout is shown as such.
"""
import argparse
import os
import random
import re
import subprocess
import tempfile

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'


def write_random(path, megabytes, seed=1):
    rng = random.Random(seed)
    lines = [HEADER, "qreg q[64];\n"]
    size = sum(map(len, lines))
    while size < megabytes * 1_000_000:
        chunk = []
        for _ in range(10_000):
            r = rng.random()
            a, b = rng.sample(range(64), 2)
            if r < 0.4:
                chunk.append(f"cx q[{a}],q[{b}];\n")
            elif r < 0.9:
                chunk.append(f"{rng.choice(('h', 't', 'tdg', 's', 'x'))} q[{a}];\n")
            else:
                chunk.append(f"rz({rng.randrange(1, 33)}*pi/16) q[{a}];\n")
        text = "".join(chunk)
        lines.append(text)
        size += len(text)
    with open(path, "w") as out:
        out.writelines(lines)


def write_inputs(folder):
    paths = {}
    paths["100 MB, random gates"] = os.path.join(folder, "big.qasm")
    write_random(paths["100 MB, random gates"], 100)
    one_line = HEADER + "qreg q[2];\n" + "h q[0]; cx q[0],q[1]; " * (1_000_000 // 22) + "\n"
    texts = {
        "1 MB on one line": one_line,
        "8,000 angles": HEADER + "qreg q[1];\n" + "".join(f"rz({k}/10007) q[0];\n" for k in range(8000)),
        "sum of 200,000 terms": HEADER + "qreg q[1];\nrz(" + "+".join(["1"] * 200_000) + ") q[0];\n",
        "gate of 40,000 qubits": HEADER + "qreg q[40000];\ngate w " + ",".join(f"a{k}" for k in range(40000))
        + " { barrier " + ",".join(f"a{k}" for k in range(40000)) + "; }\nw "
        + ",".join(f"q[{k}]" for k in range(40000)) + ";\n",
        "20 empty levels": HEADER + "qreg q[1];\ngate g0 a { }\n"
        + "".join(f"gate g{k} a {{ {' '.join([f'g{k - 1} a;'] * 10)} }}\n" for k in range(1, 20)) + "g19 q[0];\n",
    }
    for name, text in texts.items():
        paths[name] = os.path.join(folder, re.sub(r"\W+", "_", name) + ".qasm")
        with open(paths[name], "w") as out:
            out.write(text)
    return paths


def timed_read(pkg, path, timeout):
    """(wall seconds, peak MB, outcome) of reading `path` with the package at `pkg`."""
    script = ("import trevalon\ntry:\n    p = trevalon.Program.from_qasm_file(%r)\n    print(len(p), 'instructions')\n"
              "except ValueError as e:\n    print('refused:', str(e)[:60])\n" % path)
    env = dict(os.environ, PYTHONPATH=pkg)
    try:
        proc = subprocess.run(["/usr/bin/time", "-v", "python3", "-c", script], env=env, capture_output=True,
                              text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, f"over {timeout:.0f} s"
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", proc.stderr)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr)
    seconds = 0.0
    for part in wall[1].split(":"):
        seconds = seconds * 60 + float(part)
    outcome = proc.stdout.strip() or proc.stderr.strip().splitlines()[0]
    return seconds, int(rss[1]) / 1024, outcome


def cell(result):
    seconds, mb, outcome = result
    if seconds is None:
        return f"{outcome:>22}"
    return f"{seconds:8.2f} s {mb:8.0f} MB"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pkg", required=True, help="package folder to measure (a dev build's pkg)")
    parser.add_argument("--before", help="a second package folder, shown first for comparison")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds allowed per read")
    args = parser.parse_args()
    packages = ([("before", args.before)] if args.before else []) + [("after" if args.before else "read", args.pkg)]
    with tempfile.TemporaryDirectory() as folder:
        paths = write_inputs(folder)
        print(f"{'input':24} {'bytes':>12}  " + "  ".join(f"{label:>22}" for label, _ in packages) + "  outcome")
        for name, path in paths.items():
            results = [timed_read(pkg, path, args.timeout) for _, pkg in packages]
            print(f"{name:24} {os.path.getsize(path):12,}  " + "  ".join(cell(r) for r in results)
                  + "  " + results[-1][2], flush=True)


if __name__ == "__main__":
    main()
