"""trevalon: finds and proves equalities between small quantum circuits."""

from .trevalon import (
    ECC as ECC,
    ECCs as ECCs,
    ECCIndex as ECCIndex,
    CheckpointError as CheckpointError,
    FileAccessError as FileAccessError,
    FileFormatError as FileFormatError,
    FileWriteError as FileWriteError,
    QasmError as QasmError,
    UnknownGateError as UnknownGateError,
    _check_writable as check_writable,
    _write_files as write_files,
    Argument as Argument,
    Circ as Circ,
    Evaluator as Evaluator,
    Gate as Gate,
    IdentityCirc as IdentityCirc,
    IdentityProver as IdentityProver,
    Instr as Instr,
    Instruction as Instruction,
    Program as Program,
    Proof as Proof,
    QasmDocument as QasmDocument,
    RawECCs as RawECCs,
    StateVec as StateVec,
)
from .optimizer import Optimized as Optimized, optimize as optimize
from .rewrite_check import (
    RewriteCheckError as RewriteCheckError,
    RewriteReport as RewriteReport,
    check_rewrite as check_rewrite,
    check_rewrite_report as check_rewrite_report,
)
from .symbolic_classes import rotation_families as rotation_families, symbolic_gate_set as symbolic_gate_set

__all__ = [
    "Argument",
    "Circ",
    "ECC",
    "ECCs",
    "ECCIndex",
    "Evaluator",
    "Gate",
    "IdentityCirc",
    "IdentityProver",
    "Instr",
    "Instruction",
    "Program",
    "Proof",
    "QasmDocument",
    "RawECCs",
    "StateVec",
    "CheckpointError",
    "FileAccessError",
    "FileFormatError",
    "FileWriteError",
    "QasmError",
    "UnknownGateError",
    "check_writable",
    "write_files",
    "Optimized",
    "optimize",
    "RewriteCheckError",
    "check_rewrite",
    "RewriteReport",
    "check_rewrite_report",
    "rotation_families",
    "symbolic_gate_set",
]

class NativeAbort(BaseException):
    """Raised when native code called from Python aborts."""
