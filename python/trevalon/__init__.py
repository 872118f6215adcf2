"""trevalon: finds and proves equalities between small quantum circuits."""

from .trevalon import *  # noqa: F401,F403
from . import trevalon as _native

# The native module's public names are its classes; its file-writing
# functions are exported here under their own names.
write_files = _native._write_files
check_writable = _native._check_writable

from .optimizer import Optimized, optimize  # noqa: E402
from .rewrite_check import RewriteCheckError, RewriteReport, check_rewrite, check_rewrite_report  # noqa: E402
from .symbolic_classes import rotation_families, symbolic_gate_set  # noqa: E402

__all__ = [name for name in dir(_native) if not name.startswith("_")] + [
    "write_files",
    "check_writable",
    "Optimized",
    "optimize",
    "RewriteCheckError",
    "check_rewrite",
    "RewriteReport",
    "check_rewrite_report",
    "rotation_families",
    "symbolic_gate_set",
]


def _native_abort_type():
    # The native layer raises NativeAbort without exporting it; one
    # deliberate abort (a repeated qubit) hands the type to Python callers.
    try:
        _native.Instr(_native.Gate.from_name("cx"), [0, 0])
    except BaseException as exc:  # noqa: BLE001 - this is the point
        return type(exc)
    raise ImportError("trevalon: expected the native layer to abort")


NativeAbort = _native_abort_type()
