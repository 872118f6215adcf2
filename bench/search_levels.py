"""Per level of one search: circuits queued, classes and circuits recorded before it, circuits
tried (evaluated) in it, and the seconds at which it started; the figures the cluster plan
(docs/cluster_plan.md) extrapolates from.

    PYTHONPATH=BUILD/pkg python3 bench/search_levels.py -n 4 -s 8 [-g h,t,cx] [--seed 1]
"""
import argparse
import time

from trevalon import Evaluator, Gate, RawECCs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--qubits", type=int, required=True)
    parser.add_argument("-s", "--size", type=int, required=True)
    parser.add_argument("-g", "--gates", default="h,t,cx")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    gates = [Gate.from_name(g) for g in args.gates.split(",")]
    starts = []
    begin = time.perf_counter()

    def watch(status):
        if status["level_explored"] == 0:
            starts.append((status, time.perf_counter() - begin))
        return True

    _, (_, evaluated, _), _ = RawECCs.generate_levels(Evaluator(args.qubits, args.seed), gates, args.size, watch)
    end = time.perf_counter() - begin
    print(f"{args.qubits} qubits, {{{args.gates}}} up to {args.size} gates, seed {args.seed}\n")
    print("| size | queued | classes before | circuits before | tried in the level | level seconds |")
    print("|---|---|---|---|---|---|")
    for k, (status, at) in enumerate(starts):
        after, until = (starts[k + 1][0]["evaluated"], starts[k + 1][1]) if k + 1 < len(starts) else (evaluated, end)
        print(f"| {status['size']} | {status['level_queued']:,} | {status['classes']:,} | {status['circuits']:,} "
              f"| {after - status['evaluated']:,} | {until - at:.2f} |")


if __name__ == "__main__":
    main()
