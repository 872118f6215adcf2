"""trevalon: finds and proves equalities between small quantum circuits."""

from .trevalon import (
    ECC as ECC,
    ECCs as ECCs,
    ECCIndex as ECCIndex,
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
    RawECCs as RawECCs,
    StateVec as StateVec,
)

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
    "RawECCs",
    "StateVec",
]

class NativeAbort(BaseException):
    """Raised when native code called from Python aborts."""
