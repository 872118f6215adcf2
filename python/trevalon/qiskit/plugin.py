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

__all__ = ["TrevalonOptimizationPlugin", "PLUGIN_EFFORT"]

# The search effort at each optimisation level (transpile's default is 2): rewrites per walk,
# and seconds for the blocks of a circuit. A run that ends by its steps repeats for its seed.
PLUGIN_EFFORT = {0: (200, 2.0), 1: (2000, 5.0), 2: (20000, 5.0), 3: (20000, 20.0)}


class TrevalonOptimizationPlugin(PassManagerStagePlugin):
    """The optimization stage of trevalon: every unitary block optimised by classes of
    {h, t, cx, x} on 3 qubits up to 5 gates, seeded by `seed_transpiler` (0 when unset),
    with walks of 200, 2000, 20000 or 20000 rewrites within 2, 5, 5 or 20 seconds at
    optimization_level 0, 1, 2 (the default) or 3.
    Without a coupling map, blocks may come out relabelled, recorded in the output's
    layout; with one, the qubit order is kept and a block is replaced only if its two-qubit
    gates stay on coupled pairs. With a basis or target, gates outside it are translated
    afterwards."""

    def pass_manager(self, pass_manager_config: PassManagerConfig,
                     optimization_level: int | None = None) -> PassManager:
        """pass_manager(pass_manager_config, optimization_level=None) -> PassManager

        A new stage for the configuration's coupling map, basis, target and seed."""
        config = pass_manager_config
        steps, seconds = PLUGIN_EFFORT.get(2 if optimization_level is None else optimization_level, PLUGIN_EFFORT[2])
        coupling = config.coupling_map
        if coupling is None and config.target is not None:
            coupling = config.target.build_coupling_map()
        optimise = TrevalonOptimization(
            search_steps=steps, time_limit=seconds,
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
