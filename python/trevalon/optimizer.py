"""`optimize`: a program made cheaper with the classes of an `ECCIndex`, with the
certificate of every rewrite (see `ECCIndex.optimize`, which does the work)."""
from __future__ import annotations

from typing import NamedTuple

from .trevalon import ECCIndex, Program

__all__ = ["Optimized", "optimize"]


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
    time_limit: float = 0.0,
    seed: int = 0,
    relabel: bool = True,
    search_steps: int = 0,
    walks: int = 0,
) -> Optimized:
    """optimize(program, index, cost='gates', time_limit=0.0, seed=0, relabel=True, search_steps=0, walks=0)

    `index.optimize(...)` as an `Optimized`: never costlier than `program`, equal to it up to
    global phase once its wires are relabelled, deterministic for a seed and `walks` when the
    search ends by `search_steps` or a zero time limit."""
    optimized, relabelling, certificate = index.optimize(
        program, cost=cost, time_limit=time_limit, seed=seed, relabel=relabel, search_steps=search_steps,
        walks=walks,
    )
    return Optimized(optimized, relabelling, certificate)
