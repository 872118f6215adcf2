"""`optimize`: a program made cheaper with the classes of an `ECCIndex`, with the
certificate of every rewrite (see `ECCIndex.optimize`, which does the work)."""
from __future__ import annotations

from typing import Any, Callable, NamedTuple

from .trevalon import ECCIndex, Program

__all__ = ["Optimized", "optimize", "DEFAULT_TIME_LIMIT", "DEFAULT_SEARCH_STEPS"]

# The defaults of a run: a greedy pass alone rarely finds anything on real
# circuits, so a call without options searches as the command line does.
DEFAULT_TIME_LIMIT = 30.0
DEFAULT_SEARCH_STEPS = 20_000


class Optimized(NamedTuple):
    """The optimised program; `relabelling[k]` is the input qubit that wire k of it carries
    at the end (the identity unless rewrites moved wires); `certificate` is JSON text for
    `check_rewrite`."""

    program: Program
    relabelling: list[int]
    certificate: str


def optimize(
    program: Program,
    index: ECCIndex,
    cost: str = "gates",
    time_limit: float = DEFAULT_TIME_LIMIT,
    seed: int = 0,
    relabel: bool | str = True,
    search_steps: int = DEFAULT_SEARCH_STEPS,
    walks: int = 0,
    watch: Callable[[dict[str, Any]], object] | None = None,
    passes: bool = True,
    output_gates: str | None = None,
) -> Optimized:
    """optimize(program, index, cost='gates', time_limit=30.0, seed=0, relabel=True, search_steps=20000, walks=0, watch=None, passes=True, output_gates=None)

    `index.optimize(...)` as an `Optimized`: never costlier than `program`, equal to it up to
    global phase once its wires are relabelled.

    `relabel`: True or 'wires' takes rewrites that move wires by renaming the later gates (the
    result's `relabelling` says where each input qubit ends); 'swaps' takes them too, weighs
    each candidate with the swaps that would undo its relabelling, and ends the result with
    those swaps (`swap` when the program holds one, else three cx each; the fewest, n minus
    the cycles of the relabelling), so that it equals `program` qubit for qubit and its
    `relabelling` is the identity; the certificate's last step then lists them (kind
    "swaps"). False or 'none' takes no move. ValueError for another string.

    The defaults are the command line's: a greedy pass, then a seeded search of `walks`
    walks (0: one per worker thread) of at most `search_steps` rewrites each, the whole run
    within `time_limit` seconds (0: the greedy pass alone; inf: no limit). The result is
    deterministic for a seed and `walks` when the walks end by `search_steps` (or with a
    zero time limit). `watch(status)`, when given, is called about every 50 ms (see
    `ECCIndex.optimize`); a false answer ends the run with the best program found so far.
    Without it, Ctrl-C raises KeyboardInterrupt within a second.

    With `passes`, the passes that see the whole circuit (rotations on one parity merged,
    inverse pairs cancelled across gates they commute with, single-qubit runs shortened) run
    before and between rounds of the class search, writing in `output_gates` ('clifford_t',
    'clifford_t_sz' or 'nam'; None chooses from the program and the classes)."""
    optimized, relabelling, certificate = index.optimize(
        program, cost=cost, time_limit=time_limit, seed=seed, relabel=relabel, search_steps=search_steps,
        walks=walks, watch=watch, passes=passes, output_gates=output_gates,
    )
    return Optimized(optimized, relabelling, certificate)
