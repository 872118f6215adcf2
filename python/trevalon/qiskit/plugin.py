# Qiskit ships no type information: mypy takes its names as Any.
# mypy: ignore-missing-imports, allow-subclassing-any, disable-error-code="import-untyped"
"""The optimization stage plugin that `transpile(..., optimization_method="trevalon")` finds
through the `qiskit.transpiler.optimization` entry point: `TrevalonOptimization` with classes
of {h, t, cx, x} on 3 qubits up to 5 gates (generated once per process), then the target's
translation when the result left its basis."""
from __future__ import annotations

from qiskit.transpiler import PassManager, PassManagerConfig
from qiskit.transpiler.passes import GatesInBasis
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin, PassManagerStagePluginManager
from qiskit.passmanager.flow_controllers import ConditionalController

from .transpiler_pass import TrevalonOptimization

__all__ = ["TrevalonOptimizationPlugin", "PLUGIN_TIME_LIMITS"]

# Seconds for the whole pass at each optimisation level (transpile's default is 2).
PLUGIN_TIME_LIMITS = {0: 0.5, 1: 2.0, 2: 5.0, 3: 10.0}


class TrevalonOptimizationPlugin(PassManagerStagePlugin):
    """The optimization stage of trevalon: every unitary block optimised by classes of
    {h, t, cx, x} on 3 qubits up to 5 gates, seeded by `seed_transpiler` (0 when unset),
    within 0.5, 2, 5 or 10 seconds at optimization_level 0, 1, 2 (the default) or 3.
    Without a coupling map, blocks may come out relabelled, recorded in the output's
    layout; with one, the qubit order is kept and a block is replaced only if its two-qubit
    gates stay on coupled pairs. With a basis or target, gates outside it are translated
    afterwards."""

    def pass_manager(self, pass_manager_config: PassManagerConfig,
                     optimization_level: int | None = None) -> PassManager:
        """pass_manager(pass_manager_config, optimization_level=None) -> PassManager

        A new stage for the configuration's coupling map, basis, target and seed."""
        config = pass_manager_config
        level = 2 if optimization_level is None else optimization_level
        coupling = config.coupling_map
        if coupling is None and config.target is not None:
            coupling = config.target.build_coupling_map()
        optimise = TrevalonOptimization(
            time_limit=PLUGIN_TIME_LIMITS.get(level, PLUGIN_TIME_LIMITS[2]),
            seed=config.seed_transpiler or 0, relabel=coupling is None, coupling_map=coupling,
        )
        stage = PassManager([optimise])
        if config.basis_gates is not None or config.target is not None:
            translation = PassManagerStagePluginManager().get_passmanager_stage(
                "translation", config.translation_method or "default", config,
                optimization_level=optimization_level)
            stage.append(GatesInBasis(config.basis_gates, target=config.target))
            stage.append(ConditionalController(translation.to_flow_controller(),
                                               condition=lambda props: not props["all_gates_in_basis"]))
        return stage
