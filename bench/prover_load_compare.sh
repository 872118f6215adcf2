#!/usr/bin/env bash
# Prover loading before against after, side by side in one run: builds
# prover_load_bench from this work tree and from an earlier commit (the
# bench source of this tree is used for both, so both time the same thing),
# then runs the two builds in turn on the same prover file, on one core.
#
#   bash bench/prover_load_compare.sh [REV] [max_size] [repetitions]
#
# REV defaults to f6df8bb, the last commit before prover loading was tuned.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
rev="${1:-f6df8bb}"
size="${2:-6}"
reps="${3:-7}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/before-src"
git -C "$src" archive "$rev" | tar -x -C "$work/before-src"
cp "$src/bench/prover_load_bench.cc" "$work/before-src/bench/"
build() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREVALON_BUILD_BENCH=ON \
    -DTREVALON_BUILD_MODULE=OFF > /dev/null
  cmake --build "$2" --target prover_load_bench > /dev/null
}
build "$work/before-src" "$work/before"
build "$src" "$work/after"

file="${PROVER_FILE:-/tmp/prover_load_bench_$size.bin}"
# The first run makes the file when it is missing (minutes from size 6);
# both builds then load that one file.
for round in 1 2; do
  for side in before after; do
    echo "$side ($([ "$side" = before ] && echo "$rev" || echo "work tree")), round $round:"
    taskset -c 0 "$work/$side/prover_load_bench" "$size" "$reps" "$file" | sed 's/^/  /'
  done
done
