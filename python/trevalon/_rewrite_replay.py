"""The circuit a rewrite certificate is replayed on, edited in place step by step.

A step replaces the instructions between two positions and renames wires in
everything after them. Rebuilding the instruction list for each step costs
the whole circuit per step; here the instructions live in chunks of about
sqrt(length), each with a lazy wire renaming (stored wire -> actual wire, only
where they differ), so a step costs the span it edits, the chunk count and
the chunk it splits. Invariants: no chunk is empty; `_starts[i]` is the
position of the first instruction of chunk i; the maps of a chunk are
inverse to each other.
"""
from __future__ import annotations

from bisect import bisect_right
from itertools import accumulate
from math import isqrt

from .trevalon import Gate

Instr = tuple[Gate, tuple[int, ...]]

MIN_CHUNK = 64


class ReplayCircuit:
    """A list of instructions with `span` reads and `splice` edits; not thread safe."""

    def __init__(self, instrs: list[Instr]) -> None:
        self._size = 0
        self._rebuild(instrs)

    def __len__(self) -> int:
        return self._size

    def _rebuild(self, instrs: list[Instr]) -> None:
        self._size = len(instrs)
        self._chunk = max(MIN_CHUNK, isqrt(len(instrs)))
        self._chunks = [instrs[i : i + self._chunk] for i in range(0, len(instrs), self._chunk)]
        self._maps: list[dict[int, int]] = [{} for _ in self._chunks]
        self._inverse: list[dict[int, int]] = [{} for _ in self._chunks]
        self._restart()

    def _restart(self) -> None:
        self._starts = list(accumulate((len(c) for c in self._chunks[:-1]), initial=0)) if self._chunks else []

    def _actual(self, i: int) -> list[Instr]:
        """The instructions of chunk i with their actual wires; the chunk keeps no renaming after."""
        wires = self._maps[i]
        if wires:
            self._chunks[i] = [(g, tuple(wires.get(q, q) for q in qs)) for g, qs in self._chunks[i]]
            self._maps[i], self._inverse[i] = {}, {}
        return self._chunks[i]

    def _split(self, position: int) -> int:
        """The index of the chunk that starts at `position` (len(chunks) at the end), splitting one."""
        if position >= self._size:
            return len(self._chunks)
        i = bisect_right(self._starts, position) - 1
        offset = position - self._starts[i]
        if offset == 0:
            return i
        chunk = self._actual(i)
        self._chunks[i : i + 1] = [chunk[:offset], chunk[offset:]]
        self._maps.insert(i + 1, {})
        self._inverse.insert(i + 1, {})
        self._starts.insert(i + 1, position)
        return i + 1

    def span(self, first: int, last: int) -> list[Instr]:
        """The instructions at positions first..last (0 <= first <= last < len)."""
        i = bisect_right(self._starts, first) - 1
        out: list[Instr] = []
        offset = first - self._starts[i]
        while len(out) < last - first + 1:
            out.extend(self._actual(i)[offset : offset + last - first + 1 - len(out)])
            i, offset = i + 1, 0
        return out

    def splice(self, first: int, last: int, middle: list[Instr], rename: dict[int, int]) -> None:
        """Puts `middle` in place of positions first..last and renames every wire w after them to
        rename[w]; `rename` must be a permutation of its keys. Invalidates nothing the caller holds:
        `span` returns fresh lists."""
        a = self._split(first)
        b = self._split(last + 1)
        # A long middle (a step that rewrites most of the circuit) goes in as chunks of the usual
        # size, so later splits inside it stay cheap.
        replaced = [middle[i : i + self._chunk] for i in range(0, len(middle), self._chunk)]
        self._chunks[a:b] = replaced
        self._maps[a:b] = [{} for _ in replaced]
        self._inverse[a:b] = [{} for _ in replaced]
        self._starts[a:b] = [first + i * self._chunk for i in range(len(replaced))]
        after = a + len(replaced)
        shift = len(middle) - (last + 1 - first)
        self._size += shift
        if shift:
            self._starts[after:] = [start + shift for start in self._starts[after:]]
        moving = {w: v for w, v in rename.items() if w != v}
        if moving:
            for j in range(after, len(self._chunks)):
                self._compose(j, moving)
        if len(self._chunks) > 2 * (self._size // self._chunk) + 16:
            self._rebuild(self.instructions())

    def _compose(self, j: int, rename: dict[int, int]) -> None:
        wires, inverse = self._maps[j], self._inverse[j]
        updates = [(inverse.get(w, w), v) for w, v in rename.items()]
        for w in rename:
            inverse.pop(w, None)
        for stored, actual in updates:
            if stored == actual:
                wires.pop(stored, None)
            else:
                wires[stored] = actual
                inverse[actual] = stored

    def instructions(self) -> list[Instr]:
        """Every instruction, in order, with its actual wires."""
        out: list[Instr] = []
        for i in range(len(self._chunks)):
            out.extend(self._actual(i))
        return out
