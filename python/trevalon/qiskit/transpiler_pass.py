# Qiskit ships no type information: mypy takes its names as Any.
# mypy: ignore-missing-imports, allow-subclassing-any, disable-error-code="import-untyped"
"""`TrevalonOptimization`: a Qiskit transformation pass that optimises each maximal
unitary block of a circuit with trevalon's classes.

A block is the set of gates trevalon reads whose every predecessor is an earlier
block, an already placed instruction or a gate of the block; everything else
(measure, reset, barrier, control flow, delays, gates trevalon does not read,
gates with unbound parameters) stays where it is and fences the blocks on its
wires. The output lists the blocks and the kept instructions in an order the
input allows. A block's qubits are numbered locally, so a wide circuit costs
only the width of its blocks. When a block's wires come out relabelled, every
later instruction is renamed instead of adding swaps, and the permutation is
recorded in the property set's `final_layout`, as routing records its own.
"""
from __future__ import annotations

import functools
import itertools
import math
import os
import time
from collections.abc import Sequence
from typing import Any

from qiskit.dagcircuit import DAGCircuit, DAGOpNode
from qiskit.transpiler import CouplingMap, Layout
from qiskit.transpiler.basepasses import TransformationPass

from .. import ECCIndex, ECCs, Gate, Program, check_rewrite, optimize
from ..optimizer import DEFAULT_SEARCH_STEPS, DEFAULT_TIME_LIMIT
from .convert import program_from_operations, qiskit_gate, reads

__all__ = ["TrevalonOptimization", "DEFAULT_GATES", "DEFAULT_QUBITS", "DEFAULT_SIZE"]

DEFAULT_GATES = ("h", "t", "cx", "x")
DEFAULT_QUBITS = 3
DEFAULT_SIZE = 5
_COSTS = ("gates", "t", "cx")


@functools.lru_cache(maxsize=8)
def generated_index(gates: tuple[str, ...], nqubits: int, size: int, seed: int) -> ECCIndex:
    """generated_index(gates, nqubits, size, seed) -> ECCIndex

    The index of the classes over `gates` on `nqubits` qubits up to `size` gates, generated
    once per process for each set of arguments (as `trevalon optimize -g` generates them)."""
    from ..cli.generation import ClassRequest, generate_classes

    known = [Gate.from_name(g) for g in gates]
    request = ClassRequest(nqubits, [g for g in known if g is not None], size, seed=seed, keep_single=True)
    return generate_classes(request, display=None).eccs.index(seed)


@functools.lru_cache(maxsize=4)
def _loaded_index(path: str, stamp: tuple[int, int], seed: int) -> ECCIndex:
    # `stamp` (modification time, size) makes a rewritten file load again.
    eccs = ECCs.load(path)
    if eccs.nqubits == 0:
        raise ValueError(f"{path}: holds classes of no qubits")
    return eccs.index(seed)


def _gate_names(gates: str | Sequence[str], nqubits: int) -> tuple[str, ...]:
    names = tuple(n.strip() for n in (gates.split(",") if isinstance(gates, str) else gates))
    if not names:
        raise ValueError("the gate set is empty")
    for name in names:
        gate = Gate.from_name(name)
        if gate is None:
            raise ValueError(f"unknown gate {name!r}")
        if gate.nqargs > nqubits:
            raise ValueError(f"gate {name} acts on {gate.nqargs} qubits, more than the {nqubits} of the classes")
    return names


def _cost(program: Program, cost: str) -> tuple[int, int]:
    # Ties go to fewer gates, as the optimiser breaks them.
    counts = program.counts()
    return counts[cost], counts["gates"]


class TrevalonOptimization(TransformationPass):
    """TrevalonOptimization(*, classes=None, gates=None, qubits=3, size=None, cost='gates', time_limit=30.0, seed=0, relabel=True, search_steps=20000, walks=0, passes=True, output_gates=None, coupling_map=None, check=True)

    Optimises each maximal unitary block of the circuit with `trevalon.optimize`, with the
    options of `trevalon optimize`: the classes of the record file `classes`, or generated
    over `gates` (names, or one comma-separated string; default h, t, cx, x) on `qubits`
    qubits up to `size` gates (default 5), once per process; `cost` ('gates', 't' or 'cx'),
    `time_limit` (seconds for the blocks of a circuit, shared among them by their gate counts;
    0: the greedy pass alone; inf: no limit), `seed`, `search_steps`, `walks`, `passes` and
    `output_gates` as `optimize` takes them. A block is replaced only when trevalon's result
    is cheaper, and then each rewrite is replayed by `check_rewrite` unless `check` is false.

    Measurements, resets, barriers, classically controlled operations and every other
    instruction trevalon does not read stay in place, and no gate moves across them.

    Without `relabel`, the output equals the input qubit for qubit (up to global phase).
    With it, a block whose wires come out permuted renames every later instruction
    (measurements included) instead of adding swaps, and the pass records the permutation
    in the property set's `final_layout` (composed with one already there), so that
    `Operator.from_circuit` and the output's `layout` see the input's unitary.

    With `coupling_map`, a block keeps its input unless every two-qubit gate of trevalon's
    result lies on a coupled pair; relabelling then is refused (ValueError), since renamed
    later gates could leave the coupling map. ValueError also for an unknown cost or gate,
    `classes` given with `gates` or `size`, or a negative or NaN time limit."""

    def __init__(
        self,
        *,
        classes: str | os.PathLike[str] | None = None,
        gates: str | Sequence[str] | None = None,
        qubits: int = DEFAULT_QUBITS,
        size: int | None = None,
        cost: str = "gates",
        time_limit: float = DEFAULT_TIME_LIMIT,
        seed: int = 0,
        relabel: bool = True,
        search_steps: int = DEFAULT_SEARCH_STEPS,
        walks: int = 0,
        passes: bool = True,
        output_gates: str | None = None,
        coupling_map: CouplingMap | None = None,
        check: bool = True,
    ) -> None:
        super().__init__()
        if classes is not None and (gates is not None or size is not None):
            raise ValueError("classes= cannot be combined with gates= or size=")
        if cost not in _COSTS:
            raise ValueError(f"unknown cost {cost!r} (gates, t or cx)")
        if math.isnan(time_limit) or time_limit < 0:
            raise ValueError(f"time_limit must be 0 or more seconds, got {time_limit}")
        if relabel and coupling_map is not None:
            raise ValueError("relabel=True renames later gates, which could leave the coupling map; "
                             "give relabel=False with a coupling map")
        self.classes = None if classes is None else os.fspath(classes)
        self.gates = None if self.classes is not None else _gate_names(gates or DEFAULT_GATES, qubits)
        self.qubits = qubits
        self.size = DEFAULT_SIZE if size is None else size
        self.cost = cost
        self.time_limit = float(time_limit)
        self.seed = seed
        self.relabel = relabel
        self.search_steps = search_steps
        self.walks = walks
        self.passes = passes
        self.output_gates = output_gates
        self.coupling_map = coupling_map
        self.check = check

    def index(self) -> ECCIndex:
        """index() -> ECCIndex

        The classes' index: loaded or generated on first use, then kept for the process (not
        thread-safe while the first call runs). OSError or FileFormatError for a bad file."""
        if self.classes is not None:
            info = os.stat(self.classes)
            return _loaded_index(os.path.realpath(self.classes), (info.st_mtime_ns, info.st_size), self.seed)
        return generated_index(self.gates or DEFAULT_GATES, self.qubits, self.size, self.seed)

    def run(self, dag: DAGCircuit) -> DAGCircuit:
        # The classes are built once per process, so the time limit is the blocks' alone:
        # every circuit a pass instance sees gets the same time.
        index = self.index()
        deadline = time.monotonic() + self.time_limit
        items = _blocks_and_fences(dag)
        positions = {qubit: k for k, qubit in enumerate(dag.qubits)}
        out = dag.copy_empty_like()
        # carried[w]: the input qubit whose state wire w holds at this point of the output.
        carried = list(range(dag.num_qubits()))
        wire_of = list(carried)
        gates_left = sum(len(item) for item in items if isinstance(item, list))
        for item in items:
            if isinstance(item, DAGOpNode):
                out.apply_operation_back(item.op, [out.qubits[wire_of[positions[q]]] for q in item.qargs],
                                         item.cargs, check=False)
                continue
            wires = sorted({wire_of[positions[q]] for node in item for q in node.qargs})
            local = {w: k for k, w in enumerate(wires)}
            operations = [(node.op, [local[wire_of[positions[q]]] for q in node.qargs]) for node in item]
            share = self._share(deadline, len(item), gates_left)
            gates_left -= len(item)
            replacement = self._optimise(index, len(wires), operations, wires, share)
            if replacement is None:
                for op, qubits in operations:
                    out.apply_operation_back(op, [out.qubits[wires[q]] for q in qubits], (), check=False)
                continue
            program, relabelling = replacement
            for gate, qubits in program.instrs():
                op, phase = qiskit_gate(gate)
                out.apply_operation_back(op, [out.qubits[wires[q]] for q in qubits], (), check=False)
                out.global_phase += phase
            before = [carried[w] for w in wires]
            for k, w in enumerate(wires):
                carried[w] = before[relabelling[k]]
            for w, qubit in enumerate(carried):
                wire_of[qubit] = w
        if carried != sorted(carried):
            moved = Layout({dag.qubits[qubit]: w for w, qubit in enumerate(carried)})
            earlier = self.property_set["final_layout"]
            self.property_set["final_layout"] = moved if earlier is None else earlier.compose(moved, dag.qubits)
        return out

    def _share(self, deadline: float, gates: int, gates_left: int) -> float:
        # A block's part of what is left of the time limit, by its gates.
        if self.time_limit == 0 or math.isinf(self.time_limit):
            return self.time_limit
        return max((deadline - time.monotonic()) * gates / max(gates_left, 1), 1e-3)

    def _optimise(self, index: ECCIndex, nqubits: int, operations: list[tuple[Any, list[int]]],
                  wires: list[int], time_limit: float) -> tuple[Program, list[int]] | None:
        """trevalon's cheaper program for a block on local qubits and its relabelling, or None
        to keep the block."""
        if len(operations) < 2:
            return None
        program = program_from_operations(nqubits, operations)
        result = optimize(program, index, cost=self.cost, time_limit=time_limit, seed=self.seed,
                          relabel=self.relabel, search_steps=self.search_steps, walks=self.walks,
                          passes=self.passes, output_gates=self.output_gates)
        if self.coupling_map is not None and not self._coupled(result.program, wires) and self.passes:
            # A class member may join wires the coupling map does not; the whole-circuit passes
            # keep every two-qubit gate on its pair, so their result alone is taken instead
            # (with one-qubit classes, which cannot join wires either).
            result = optimize(program, generated_index(("x",), 1, 1, self.seed), cost=self.cost, time_limit=0.0,
                              relabel=False, passes=True, output_gates=self.output_gates)
        if _cost(result.program, self.cost) >= _cost(program, self.cost):
            return None
        if self.coupling_map is not None and not self._coupled(result.program, wires):
            return None
        if self.check:
            check_rewrite(program, result.program, result.certificate)
        return result.program, result.relabelling

    def _coupled(self, program: Program, wires: list[int]) -> bool:
        edges = {tuple(sorted(e)) for e in self.coupling_map.get_edges()} if self.coupling_map else set()
        return all(tuple(sorted(wires[q] for q in qubits)) in edges
                   for _, qubits in program.instrs() if len(qubits) == 2)


def _blocks_and_fences(dag: DAGCircuit) -> list[list[DAGOpNode] | DAGOpNode]:
    """The blocks (lists of gates in order) and the kept instructions, in an order the DAG
    allows. Each node's level is the least level at least that of every predecessor, even
    for gates trevalon reads and odd for kept instructions: block k holds the gates of
    level 2k, and the kept instructions of level 2k + 1 follow it."""
    level: dict[DAGOpNode, int] = {}
    order = list(dag.topological_op_nodes())
    for node in order:
        above = max((level[p] for p in dag.op_predecessors(node)), default=0)
        gate = not node.cargs and reads(node.op)
        level[node] = above if (above % 2 == 0) == gate else above + 1
    items: list[list[DAGOpNode] | DAGOpNode] = []
    # sorted() is stable, so each level keeps the topological order.
    for value, nodes in itertools.groupby(sorted(order, key=level.__getitem__), key=level.__getitem__):
        if value % 2 == 0:
            items.append(list(nodes))
        else:
            items.extend(nodes)
    return items
