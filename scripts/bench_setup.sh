#!/usr/bin/env bash
# Installs the optimisers that bench/compare_optimizers.py runs beside
# trevalon: for that benchmark only, never dependencies of the package.
# Versions are pinned so that figures compare across runs; they are a set
# known to install and run together on Python 3.11. Safe to run again: it
# skips the install when every pin is already there.
set -euo pipefail

pins=("qiskit==2.6.1" "pytket==2.18.5" "pyzx==0.10.7")

installed() {
  python3 - "$@" <<'PY'
import sys
from importlib import metadata
for pin in sys.argv[1:]:
    name, wanted = pin.split("==")
    try:
        if metadata.version(name) != wanted:
            sys.exit(1)
    except metadata.PackageNotFoundError:
        sys.exit(1)
PY
}

if ! installed "${pins[@]}"; then
  python3 -m pip install -q --disable-pip-version-check "${pins[@]}"
fi
