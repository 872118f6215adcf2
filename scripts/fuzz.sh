#!/usr/bin/env bash
# Builds one libFuzzer harness (clang, ASan+UBSan) and fuzzes it for a while.
#   bash scripts/fuzz.sh record|expression|identity_record|qasm|json_checkers SECONDS [libFuzzer args...]
# Seeds come from tests/fuzz/corpus/<target>/ (read only); new inputs go to
# a scratch corpus in BUILD_DIR. A crash leaves crash-* in the current directory.
# FUZZ_SEED fixes libFuzzer's seed (the test suite uses it for short runs).
# json_checkers fuzzes the Python checkers' JSON readers with a Python harness
# instead (no build; the package must be importable, e.g. through PYTHONPATH).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: fuzz.sh record|expression|identity_record|qasm|json_checkers SECONDS"
target="${1:?$usage}"
seconds="${2:?$usage}"
shift 2

if [ "$target" = json_checkers ]; then
  exec "${PYTHON:-python3}" "$src/tests/fuzz/json_checkers_fuzz.py" "$seconds" --seed "${FUZZ_SEED:-0}" "$@"
fi
build="${BUILD_DIR:-$src/build/fuzz}"  # inside the tree: never another tree's cache

if ! command -v clang++ > /dev/null; then
  apt-get update -qq && apt-get install -y -qq clang > /dev/null
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVALON_BUILD_MODULE=OFF -DTREVALON_BUILD_FUZZ=ON > /dev/null
cmake --build "$build" --target "${target}_fuzz"

# The OpenQASM reader expands short texts into up to 2^24 instructions by
# design: its inputs stay short and its slowest (bounded) inputs get time.
limits=(-max_len=65536)
if [ "$target" = qasm ]; then limits=(-max_len=8192 -timeout=60 -rss_limit_mb=3072); fi

scratch="$build/corpus-$target"
mkdir -p "$scratch"
"$build/${target}_fuzz" "$scratch" "$src/tests/fuzz/corpus/$target" \
  -max_total_time="$seconds" "${limits[@]}" -seed="${FUZZ_SEED:-0}" -print_final_stats=1 "$@"
