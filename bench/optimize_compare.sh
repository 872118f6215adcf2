#!/usr/bin/env bash
# The optimiser before against after, side by side in one run, on 2 cores
# and on core 0 alone: builds REV and this work tree, then runs
# bench/optimize_side_by_side.py over both builds.
#
#   bash bench/optimize_compare.sh [REV] [-- side-by-side options]
#
# REV defaults to b3ccee9, the last commit before the whole-circuit passes
# and the in-place greedy pass. Builds go to a temporary directory (the
# compiler cache, if any, makes the second run quick).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
rev="${1:-b3ccee9}"
shift || true
[ "${1:-}" = "--" ] && shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/before-src"
git -C "$src" archive "$rev" | tar -x -C "$work/before-src"
bash "$work/before-src/scripts/dev_build.sh" "$work/before" -DTREVALON_BUILD_TESTS=OFF > /dev/null
bash "$src/scripts/dev_build.sh" "$work/after" -DTREVALON_BUILD_TESTS=OFF > /dev/null
python3 "$src/bench/optimize_side_by_side.py" --before "$work/before/pkg" --after "$work/after/pkg" "$@"
