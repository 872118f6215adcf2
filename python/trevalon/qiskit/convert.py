# Qiskit ships no type information: mypy takes its names as Any.
# mypy: ignore-missing-imports, allow-subclassing-any, disable-error-code="import-untyped"
"""Qiskit circuits to trevalon programs and back, qubit by index.

Into trevalon, each gate is written as an OpenQASM 2.0 statement (angles as
their shortest exact decimal) and the text is read with `Program.from_qasm`,
so a Qiskit gate means here exactly what the same statement means in a file,
and rotations of any angle stay local gates of the program. Out of trevalon,
each distinct gate is built once as a Qiskit gate and checked against the
gate's own matrix; a gate without a Qiskit counterpart of that matrix becomes
a `UnitaryGate`. Nothing here changes its arguments.
"""
from __future__ import annotations

import ast
import math
import operator
from collections.abc import Iterable, Sequence
from typing import Any

import numpy as np
from qiskit.circuit import Gate as QiskitGate
from qiskit.circuit import Operation, ParameterExpression, QuantumCircuit
from qiskit.circuit import library as lib

from .. import Gate, Program

__all__ = ["from_qiskit", "to_qiskit", "program_from_operations", "qiskit_gate", "reads"]

# Qiskit's standard gates that the OpenQASM reader maps, by instruction name:
# the class an instruction of that name must be, and the statement's name.
_READ: dict[str, tuple[Any, str]] = {
    "id": (lib.IGate, "id"), "h": (lib.HGate, "h"), "x": (lib.XGate, "x"), "y": (lib.YGate, "y"),
    "z": (lib.ZGate, "z"), "s": (lib.SGate, "s"), "sdg": (lib.SdgGate, "sdg"), "t": (lib.TGate, "t"),
    "tdg": (lib.TdgGate, "tdg"), "sx": (lib.SXGate, "sx"), "sxdg": (lib.SXdgGate, "sxdg"),
    "cx": (lib.CXGate, "cx"), "cy": (lib.CYGate, "cy"), "cz": (lib.CZGate, "cz"), "ch": (lib.CHGate, "ch"),
    "swap": (lib.SwapGate, "swap"), "rz": (lib.RZGate, "rz"), "p": (lib.PhaseGate, "p"),
    "u1": (lib.U1Gate, "u1"), "rx": (lib.RXGate, "rx"), "ry": (lib.RYGate, "ry"), "u": (lib.UGate, "u"),
    "u3": (lib.U3Gate, "u3"), "u2": (lib.U2Gate, "u2"), "cp": (lib.CPhaseGate, "cp"),
    "cu1": (lib.CU1Gate, "cu1"), "cs": (lib.CSGate, "cp(pi/2)"), "csdg": (lib.CSdgGate, "cp(-pi/2)"),
    "csx": (lib.CSXGate, "csx"), "crx": (lib.CRXGate, "crx"), "cry": (lib.CRYGate, "cry"),
    "crz": (lib.CRZGate, "crz"), "cu3": (lib.CU3Gate, "cu3"), "cu": (lib.CUGate, "cu"),
    "rxx": (lib.RXXGate, "rxx"), "rzz": (lib.RZZGate, "rzz"),
}
SUPPORTED = tuple(_READ)

_HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'


class UnsupportedOperation(ValueError):
    """An instruction with no trevalon gate; `name` is the instruction's name."""

    def __init__(self, message: str, name: str) -> None:
        super().__init__(message)
        self.name = name


def _angle(value: Any, name: str, where: str) -> str:
    if isinstance(value, ParameterExpression):
        if value.parameters:
            free = ", ".join(sorted(str(p) for p in value.parameters))
            raise UnsupportedOperation(
                f"parametrised circuit with unbound parameters: {where} depends on {free}; "
                "bind them first (QuantumCircuit.assign_parameters)", name)
        try:
            value = float(value)
        except TypeError:
            raise UnsupportedOperation(f"{where} has a complex parameter: {value}", name) from None
    number = float(value)
    if not math.isfinite(number):
        raise UnsupportedOperation(f"{where} has an angle that is not finite: {number}", name)
    return repr(number)


def _statement(op: Operation, qubits: Sequence[int], position: int) -> str:
    """The OpenQASM statement of `op` on `qubits`; UnsupportedOperation names anything else."""
    name = op.name
    where = f"'{name}' (instruction {position})"
    entry = _READ.get(name)
    if entry is None or not isinstance(op, entry[0]):
        kind = "a custom instruction, not Qiskit's standard gate" if entry else \
            "trevalon reads only the gates " + ", ".join(SUPPORTED)
        raise UnsupportedOperation(f"{where} is not supported: {kind}", name)
    spelled = entry[1]
    if op.params:
        spelled += "(" + ",".join(_angle(p, name, where) for p in op.params) + ")"
    return spelled + " " + ",".join(f"q[{q}]" for q in qubits) + ";"


def reads(op: Operation) -> bool:
    """reads(op) -> bool

    Whether `op` is a gate trevalon reads, with bound, finite parameters."""
    try:
        _statement(op, range(op.num_qubits), 0)
    except UnsupportedOperation:
        return False
    return True


def program_from_operations(nqubits: int, operations: Iterable[tuple[Operation, Sequence[int]]]) -> Program:
    """program_from_operations(nqubits, operations) -> Program

    The Program of `operations` ((operation, qubit indices) pairs, in order) on `nqubits`
    qubits. UnsupportedOperation (a ValueError) names the first operation that is no gate
    trevalon reads, or whose parameters are unbound or not finite."""
    lines = [_HEADER, f"qreg q[{nqubits}];"]
    lines.extend(_statement(op, qubits, position) for position, (op, qubits) in enumerate(operations))
    if nqubits == 0:
        return Program(0)
    return Program.from_qasm("\n".join(lines) + "\n")


def from_qiskit(circuit: QuantumCircuit) -> Program:
    """from_qiskit(circuit) -> Program

    The Program of a Qiskit circuit, qubit k of the circuit (`circuit.qubits[k]`, registers
    flattened in order) being qubit k of the program. Gates: id, h, x, y, z, s, sdg, t, tdg,
    sx, sxdg, cx, cy, cz, ch, swap, cs, csdg, rz, p, u1, rx, ry, u, u3, u2, cp, cu1, csx, crx,
    cry, crz, cu3, cu, rxx and rzz, each read as the OpenQASM reader reads it. `rz(θ)` is
    read as diag(1, e^{iθ}), which equals Qiskit's rz up to global phase (rzz and rxx
    likewise); the circuit's global phase is dropped too: every trevalon result holds up to
    global phase.

    Raises ValueError naming the first instruction of any other kind (measure, reset,
    barrier, if_else, a custom gate...), or a gate whose parameters are unbound
    ("parametrised circuit with unbound parameters ...") or not finite. The circuit is
    never changed. TypeError for anything but a QuantumCircuit."""
    if not isinstance(circuit, QuantumCircuit):
        raise TypeError(f"from_qiskit expects a QuantumCircuit, not {type(circuit).__name__}")
    index = {qubit: k for k, qubit in enumerate(circuit.qubits)}
    operations = ((item.operation, [index[q] for q in item.qubits]) for item in circuit.data)
    return program_from_operations(circuit.num_qubits, operations)


def _little_endian(matrix: np.ndarray) -> np.ndarray:
    # trevalon's first qubit is the most significant; Qiskit's is the least.
    if matrix.shape == (4, 4):
        return matrix.reshape(2, 2, 2, 2).transpose(1, 0, 3, 2).reshape(4, 4)
    return matrix


_FIXED = {
    "i": lib.IGate, "h": lib.HGate, "x": lib.XGate, "y": lib.YGate, "z": lib.ZGate, "s": lib.SGate,
    "sdg": lib.SdgGate, "t": lib.TGate, "tdg": lib.TdgGate, "sx": lib.SXGate, "sxdg": lib.SXdgGate,
    "cx": lib.CXGate, "cy": lib.CYGate, "cz": lib.CZGate, "ch": lib.CHGate, "swap": lib.SwapGate,
    "cs": lib.CSGate, "csdg": lib.CSdgGate,
}
_HALF_T = {"t1/2": math.pi / 8, "tdg1/2": -math.pi / 8}
_ROTATIONS = {"rx": (lib.RXGate, 1), "ry": (lib.RYGate, 1), "u3": (lib.U3Gate, 3), "u2": (lib.U2Gate, 2),
              "cp": (lib.CPhaseGate, 1), "rz": (lib.RZGate, 1)}
_FUNCTIONS = {"sin": math.sin, "cos": math.cos, "tan": math.tan, "exp": math.exp, "ln": math.log,
              "sqrt": math.sqrt}
_BINARY = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.Div: operator.truediv,
           ast.Pow: operator.pow}


def _evaluate(node: ast.AST) -> float:
    if isinstance(node, ast.Constant) and isinstance(node.value, (int, float)):
        return float(node.value)
    if isinstance(node, ast.Name) and node.id == "pi":
        return math.pi
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.UAdd)):
        value = _evaluate(node.operand)
        return -value if isinstance(node.op, ast.USub) else value
    if isinstance(node, ast.BinOp) and type(node.op) in _BINARY:
        return float(_BINARY[type(node.op)](_evaluate(node.left), _evaluate(node.right)))
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id in _FUNCTIONS \
            and len(node.args) == 1 and not node.keywords:
        return float(_FUNCTIONS[node.func.id](_evaluate(node.args[0])))
    raise ValueError("not an angle expression")


def _parameters(gate: Gate) -> list[float]:
    # A gate keeps its parameters as the text it was read from; Python reads
    # those texts itself (OpenQASM's `^` is `**`), exponents included.
    try:
        return [_evaluate(ast.parse(text.replace("^", "**"), mode="eval").body) for text in gate.params]
    except (SyntaxError, ValueError, ArithmeticError):
        return gate.params_f


def _named_gate(gate: Gate) -> tuple[QiskitGate, float] | None:
    """The Qiskit gate of `gate`'s name and parameters, and the global phase that makes it
    equal (a trevalon rz is a phase gate: p(θ) = e^{iθ/2} rz(θ))."""
    name = gate.name
    if name in _FIXED and not gate.params:
        return _FIXED[name](), 0.0
    if name in _HALF_T:
        return lib.PhaseGate(_HALF_T[name]), 0.0
    if name not in _ROTATIONS or len(gate.params) != _ROTATIONS[name][1]:
        return None
    params = _parameters(gate)
    return _ROTATIONS[name][0](*params), params[0] / 2 if name == "rz" else 0.0


def qiskit_gate(gate: Gate) -> tuple[QiskitGate, float]:
    """qiskit_gate(gate) -> (qiskit_gate, phase)

    The Qiskit gate equal to `gate` once multiplied by e^{i phase}, with the same qubit
    order: Qiskit's standard gate of the same name and parameters when its matrix is
    `gate.matrix`, else a `UnitaryGate` of that matrix (phase 0)."""
    want = _little_endian(np.asarray(gate.matrix))
    named = _named_gate(gate)
    if named is not None:
        op, phase = named
        if np.allclose(np.exp(1j * phase) * op.to_matrix(), want, atol=1e-9):
            return op, phase
    return lib.UnitaryGate(want, label=str(gate)), 0.0


def to_qiskit(program: Program) -> QuantumCircuit:
    """to_qiskit(program) -> QuantumCircuit

    A new circuit of `program.nqubits` qubits (one register "q"), qubit k being qubit k of the
    program, with each gate as Qiskit's standard gate of its name (a trevalon rz(θ), which is
    diag(1, e^{iθ}), as Qiskit's rz with the circuit's global phase raised by θ/2), or as a
    `UnitaryGate` of its matrix when Qiskit has none: `Operator(to_qiskit(program))` is the
    program's unitary, global phase included. TypeError for anything but a Program."""
    if not isinstance(program, Program):
        raise TypeError(f"to_qiskit expects a trevalon.Program, not {type(program).__name__}")
    circuit = QuantumCircuit(program.nqubits, name="trevalon")
    made: dict[Gate, tuple[QiskitGate, float]] = {}
    phase = 0.0
    for gate, qubits in program.instrs():
        if gate not in made:
            made[gate] = qiskit_gate(gate)
        op, gate_phase = made[gate]
        circuit.append(op, [circuit.qubits[q] for q in qubits], copy=False)
        phase += gate_phase
    circuit.global_phase = phase
    return circuit
