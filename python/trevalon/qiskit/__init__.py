# Qiskit ships no type information: mypy takes its names as Any.
# mypy: ignore-missing-imports, allow-subclassing-any, disable-error-code="import-untyped"
"""Qiskit in and out of trevalon: circuit conversion, a transpiler pass and its stage plugin.

Qiskit is an optional dependency: `import trevalon` never imports it, and importing this
module without it raises ImportError naming it.
"""
try:
    import qiskit as _qiskit  # noqa: F401
except ImportError as exc:
    raise ImportError(
        "trevalon.qiskit needs the optional dependency 'qiskit', which is not installed "
        "(pip install qiskit)", name="qiskit") from exc

from .convert import from_qiskit, qiskit_gate, to_qiskit  # noqa: E402
from .plugin import TrevalonOptimizationPlugin  # noqa: E402
from .transpiler_pass import TrevalonOptimization  # noqa: E402

__all__ = ["from_qiskit", "to_qiskit", "qiskit_gate", "TrevalonOptimization", "TrevalonOptimizationPlugin"]
