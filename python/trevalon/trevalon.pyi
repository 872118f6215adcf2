"""Python extension module entrypoint.

Registers the native classes that the package file `python/trevalon/__init__.py` re-exports and wraps.
"""

from typing import Any, Callable, ClassVar, Optional, Protocol, Sequence, TypedDict, Union, final, overload

import numpy
import numpy.typing

# The dict form of an identity (`IdentityCirc.pythonize` / `from_python`):
# each instruction is (gate display name, (slot0, slot1)), 255 marking an
# unused slot; the trailing permutation is its packed 32-bit word.
class _PermRecord(TypedDict):
    raw: int

class _IdentityRecord(TypedDict):
    instrs: list[tuple[str, tuple[int, int]]]
    perm: _PermRecord

# A proof entry: an identity, then None (assumed) or the indices of the two
# entries it is derived from.
_ProofEntry = tuple[IdentityCirc, Optional[tuple[int, int]]]

class _ProofStep(TypedDict):
    cut: tuple[int, ...]
    piece: Circ
    replacement: Circ
    rule: int
    rewritten: int

@final
class Argument:
    """A named register argument (e.g., `q[0]`, `c[2]`) used by high-level instructions."""

    def __new__(cls, regid: str, index: int) -> Argument: ...
    @property
    def regid(self) -> str:
        """Register name."""
    @regid.setter
    def regid(self, value: str) -> None: ...
    @property
    def index(self) -> int:
        """Index within the register."""
    @index.setter
    def index(self, value: int) -> None: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Instruction:
    """A high-level instruction with gate + explicit quantum/classical register arguments."""

    def __new__(
        cls,
        gate: Gate,
        qargs: Sequence[Union[Argument, tuple[str, int]]],
        cargs: Optional[Sequence[Union[Argument, tuple[str, int]]]] = ...,
    ) -> Instruction: ...
    @property
    def gate(self) -> Gate:
        """The gate applied."""
    @gate.setter
    def gate(self, value: Gate) -> None: ...
    @property
    def qargs(self) -> list[Argument]:
        """Quantum register arguments (a new list of copies)."""
    @qargs.setter
    def qargs(self, value: Sequence[Argument]) -> None: ...
    @property
    def cargs(self) -> list[Argument]:
        """Classical register arguments (a new list of copies)."""
    @cargs.setter
    def cargs(self, value: Sequence[Argument]) -> None: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Gate:
    """Parameterized quantum gate definition used by both search and Python APIs."""

    def __new__(cls, name: str, params: Sequence[str], matrix: numpy.typing.NDArray[numpy.complex128]) -> Gate: ...
    @staticmethod
    def from_name(name: str) -> Optional[Gate]:
        """Looks up a built-in gate by display name."""
    @staticmethod
    def from_family(family: str, angle: str) -> Gate:
        """The gate of a family (rz, p, u1, rx, ry, cp, cu1, crz) at an angle over symbols,
        such as "θ0", "-θ1" or "θ0+θ1"; registered at the generic angles on first use."""
    @staticmethod
    def family_gates(family: str, nsymbols: int) -> list[Gate]:
        """The family's gates at every angle a search uses with `nsymbols` symbols: each
        sum of distinct symbols, then each symbol negated."""
    def matrix_at(self, angles: Sequence[float]) -> numpy.typing.NDArray[numpy.complex128]:
        """The matrix of a symbolic gate with symbol θk bound to `angles[k]`."""
    @property
    def symbolic(self) -> Optional[tuple[str, str]]:
        """(family, angle) of a symbolic gate, such as ('rz', 'θ0'); None for other gates."""
    def adjoint(self) -> Gate:
        """Returns the adjoint (inverse) gate."""
    @overload
    def __call__(self, *args: int) -> Instr:
        """Binds arguments and returns either compact `Instr` (integer qargs)
        or high-level `Instruction` (register-style args)."""
    @overload
    def __call__(self, *args: Argument) -> Instruction: ...
    @property
    def name(self) -> str:
        """Gate name."""
    @property
    def params(self) -> list[str]:
        """Symbolic parameter list."""
    @property
    def params_f(self) -> list[float]:
        """Numeric parameters evaluated with support for `pi` expressions."""
    @property
    def matrix(self) -> numpy.typing.NDArray[numpy.complex128]:
        """Dense unitary matrix."""
    @staticmethod
    def builtins() -> list[Gate]:
        """The built-in gates, in id order (the order of their handles)."""
    @property
    def quartz_name(self) -> Optional[str]:
        """The name Quartz's optimizer knows this gate by, or None when it has none for it."""
    @property
    def nqargs(self) -> int:
        """Number of qubit arguments required by this gate."""
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Instr:
    """A compact, index-only quantum instruction used internally by the search/prover."""

    def __new__(cls, gate: Gate, qargs: Sequence[int]) -> Instr: ...
    def apply_permutation(self, perm: Sequence[int]) -> Instr:
        """Applies a qubit permutation."""
    def permut(self, perm: Sequence[int]) -> Instr:
        """Alias of `apply_permutation`."""
    def arg_mask(self) -> int:
        """Bitmask of qubits touched by this instruction."""
    def pass_mask(self, mask: int) -> Optional[int]:
        """Updates a frontier mask for left-to-right scheduling checks."""
    def largest_qubit(self) -> int:
        """Largest qubit index touched by this instruction."""
    def disjoint(self, other: Instr) -> bool:
        """Returns `true` when this and `other` touch disjoint qubits."""
    def adjoint(self) -> Instr:
        """Returns the adjoint instruction."""
    def position_of_qubit(self, qubit: int) -> Optional[int]:
        """Returns position of `qubit` in argument list, if present."""
    @property
    def gate(self) -> Gate:
        """Underlying gate."""
    @property
    def qargs(self) -> bytes:
        """Qubit arguments as dense integer indices."""
    def __hash__(self) -> int: ...

@final
class StateVec:
    """Complex state vector used for randomized circuit evaluation."""

    def __new__(cls, re: Sequence[float], im: Sequence[float]) -> StateVec: ...
    def hash_value(self) -> int:
        """Hashes the current normalized state."""
    @staticmethod
    def random(num_qubits: int) -> StateVec:
        """Creates a random normalized state."""
    @staticmethod
    def random_symmetric(num_qubits: int) -> StateVec:
        """Creates a random state tailored for symmetry-aware evaluator use."""
    def nqubits(self) -> int:
        """Returns qubit count."""
    def len(self) -> int:
        """Returns vector length (`2^nqubits`)."""
    def normalize(self) -> None:
        """Normalizes the state vector in place.

        Normalization ensures two conditions:
        1. Amplitude Normalization: The sum of the squares of the absolute values of
           the complex amplitudes is 1 (i.e., `sum(|psi_i|^2) = 1`).
        2. Phase Normalization: The first non-zero element of the state vector
           is made real and positive.

        If the vector is effectively all zeros initially (all amplitudes are very close to zero),
        it is normalized to the |0...0> state (i.e., the first element becomes 1.0 + 0.0i,
        and all other elements become 0.0 + 0.0i).
        If the vector has zero length, this function does nothing.
        """
    def normalize_arg(self) -> None:
        """Canonicalizes global phase for stable equality/hash comparison."""
    def clone(self) -> StateVec:
        """Returns a deep copy."""
    def check(self) -> bool:
        """Checks unit-norm invariant."""
    def __getitem__(self, index: int) -> complex:
        """Returns one amplitude as Python `complex`."""
    def __setitem__(self, index: int, value: complex) -> None:
        """Sets one amplitude from Python `complex`."""
    def __imul__(self, other: Instr) -> StateVec:
        """In-place application of one instruction."""
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class ECC:
    """One equivalence class of circuits."""

    def circuits(self) -> list[list[Instr]]:
        """Returns all circuits in this class with swap instructions materialized."""
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class ECCs:
    """Collection of equivalence classes for a fixed number of qubits."""

    def without_symbol_renamings(self, evaluator: Evaluator) -> ECCs:
        """The classes without those that are an earlier class with its symbols renamed.

        A class is such a renaming when its representative, symbols renamed, has the
        earlier class's fingerprint under `evaluator` (of the classes' qubit count)."""
    def check(self, seed: int | None = None) -> list[ECC]:
        """Returns classes that fail randomized equivalence checks."""
    def to_list(self) -> list[ECC]:
        """Returns all classes as a Python list."""
    def circuit_count(self) -> int:
        """The number of circuits in all classes together."""
    def filter_single(self) -> ECCs:
        """Removes classes with only one circuit."""
    def to_identity_circuits(self) -> list[tuple[IdentityCirc, Circ, Circ]]:
        """Converts classes into canonical identities plus witness circuit pairs."""
    def dump_quartz(self, filepath: str) -> None:
        """Exports ECCs to Quartz JSON format."""
    def dump_quartz_for_optimizer(self, filepath: str) -> None:
        """Exports ECCs to Quartz JSON in the form Quartz's optimizer accepts.

        Each member keeps only the circuits that share its qubit permutation (no swap
        gates), all declared at the member's largest width; members of fewer than two
        circuits are dropped. Every gate must be one Quartz knows by name (h, x, y, z,
        s, sdg, t, tdg, sx, cx, cz, ch, swap) with Quartz's matrix, or rz at an angle
        over symbols, or ValueError names it before any file is touched. Classes with
        symbols are written in Quartz's symbolic form: parameters P0, P1, ... (the
        symbols θ0, θ1, ... first), `add` and `neg` parameter gates defining the others,
        and each circuit headed [qubits, input parameters, parameters, gates, [class
        index in hex], [re, im of its amplitude <0...0|C|+...+>]].
        """
    def dump_postcard(self, filepath: str) -> None:
        """Saves ECCs as postcard."""
    def joined(self, other: ECCs) -> ECCs:
        """These classes followed by those of `other` (of the same qubit count, else ValueError):
        for one index of fixed classes and classes with symbols."""
    def index(self, seed: Optional[int] = None) -> ECCIndex:
        """An `ECCIndex` of these classes under a fresh evaluator (drawn from `seed` when given)."""
    @staticmethod
    def from_postcard(filepath: str) -> ECCs:
        """Loads ECCs from a postcard file."""
    @staticmethod
    def load(path: str) -> ECCs:
        """Loads ECCs from a class record file, refusing a damaged one.

        Unlike `from_postcard`, bytes after the record, a gate this process does not
        know and classes that no search writes (out of order, circuits on more qubits
        than the file declares, a first circuit off the lowest qubits) raise
        FileFormatError (UnknownGateError for the gate) naming the file, what it
        should hold and the byte offset.
        """
    def export_quartz(self, path: str, swaps: bool = False) -> tuple[int, int]:
        """Writes the classes as Quartz JSON and returns (members, circuits) written.

        The form of `dump_quartz_for_optimizer`, or with `swaps` that of `dump_quartz`.
        The document is streamed to a temporary beside `path` and renamed over it, so a
        failure or Ctrl-C leaves the old file; a gate Quartz cannot name raises
        ValueError before any file is touched. Classes with symbols take Quartz's
        symbolic form in both forms (parameters and `add`/`neg` gates, see
        `dump_quartz_for_optimizer`); in the swap form each member is declared at its
        largest width.
        """
    @property
    def nqubits(self) -> int:
        """Number of qubits of every class."""
    def __len__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class _ExtensionFingerprinter(Protocol):
    """What `RawECCs.generate_levels(fingerprint=...)` calls."""

    def send(self, circuits: numpy.typing.NDArray[numpy.uint16], /) -> object: ...
    def receive(self) -> tuple[numpy.typing.NDArray[numpy.uint64], numpy.typing.NDArray[numpy.uint32], numpy.typing.NDArray[numpy.uint32]]: ...

@final
class RawECCs:
    """Mutable ECC map keyed by evaluator hash.

    This is the direct output of the search algorithm before final simplification.
    """

    def __new__(cls, evaluator: Evaluator) -> RawECCs: ...
    @staticmethod
    def search(evaluator: Evaluator, instrs: Sequence[Instr], max_size: int) -> tuple[RawECCs, list[int]]:
        """Optimized search using permutation-equivalent placements per circuit."""
    @staticmethod
    def generate(evaluator: Evaluator, gates: Sequence[Gate], max_size: int) -> tuple[RawECCs, list[int]]:
        """Generates ECCs from a gate set using the optimized search.

        Adjoint gates are added automatically if missing.
        """
    @staticmethod
    def search_naive(evaluator: Evaluator, instrs: Sequence[Instr], max_size: int) -> tuple[RawECCs, list[int]]:
        """Exhaustive baseline search without permutation-based multiplicity reduction."""
    @staticmethod
    def generate_naive(evaluator: Evaluator, gates: Sequence[Gate], max_size: int) -> tuple[RawECCs, list[int]]:
        """Generates ECCs from a gate set using the naive search."""
    def simplify(self) -> ECCs:
        """Converts raw buckets into sorted, normalized ECCs."""
    def simplify_filtered(self, min_circuits: int) -> ECCs:
        """Converts the raw buckets of at least `min_circuits` circuits into sorted, normalized ECCs.

        Equals `simplify()` with the smaller classes left out; those are never built, so
        `simplify_filtered(2)` is `simplify().filter_single()` at a fraction of the memory.
        """
    @staticmethod
    def generate_levels(
        evaluator: Evaluator,
        gates: Sequence[Gate],
        max_size: int,
        watch: Callable[[dict[str, int]], object],
        naive: bool = False,
        checkpoint: Optional[str] = None,
        seed: Optional[int] = None,
        resume: bool = False,
        symbol_uses: Optional[int] = None,
        fingerprint: Optional[_ExtensionFingerprinter] = None,
    ) -> tuple[RawECCs, list[int], Optional[int]]:
        """Generates like `generate` (or `generate_naive`), level by level, under a watcher.

        With `symbol_uses`, circuits that use a symbol of their symbolic gates more often
        are neither evaluated nor recorded; a checkpoint records the bound.

        `watch(status)` gets a dict (size, level_explored, level_queued, classes,
        circuits, explored, evaluated, offered) when a level of circuits of `size`
        instructions starts and after each batch of work; a false answer when a level
        starts stops the search there, with every circuit of up to `size` - 1
        instructions recorded (the root alone for size 1). Prints no progress lines.
        Returns (map, [explored, evaluated, offered], the size where it stopped or None).

        With `checkpoint` (a directory, created when missing), the state of the search is
        saved there after each complete level; `seed` must be the seed `evaluator` was made
        with. A new run refuses a directory that holds a checkpoint. `resume=True` continues
        the run saved there from its last complete level, with the same result as a run that
        never stopped; the arguments must be those of that run (`seed` may be left out).
        Raises CheckpointError when the checkpoint is missing, damaged or of another run.

        With `fingerprint`, other processes do the evaluating: `fingerprint.send(circuits)`
        gets each batch of queued circuits as a 2-D uint16 array (one row of instruction
        indices per circuit), and `fingerprint.receive()` then answers what
        `fingerprint_extensions` gives for it; the next batch is sent before the answer is
        recorded. The result is the same.
        """
    @staticmethod
    def fingerprint_extensions(
        evaluator: Evaluator, gates: Sequence[Gate], circuits: numpy.typing.ArrayLike, naive: bool = False
    ) -> tuple[numpy.typing.NDArray[numpy.uint64], numpy.typing.NDArray[numpy.uint32], numpy.typing.NDArray[numpy.uint32]]:
        """The fingerprints of every extension of the queued `circuits` of a search over `gates`.

        `circuits` is a 2-D uint16 array, one row of indices into the search's instructions per
        circuit. Returns (keys, npairs, perms): per tried circuit (row r extended by
        instruction j is entry r * len(instructions) + j) its key (uint64) and number of
        permutation pairs (uint32), and the pairs' raw permutations in order, front then
        back (uint32).
        """
    @staticmethod
    def checkpoint_info(directory: str) -> dict[str, Any]:
        """What the search checkpoint in `directory` holds, as a dict: its run (qubits, gates,
        max_size, seed, naive, symbol_uses: None without a bound) and how far it got (size: the levels complete, classes,
        circuits, explored, evaluated, offered). Raises CheckpointError when it is missing
        or damaged."""
    def find_equivalents(self, evaluator: Evaluator, instrs: Sequence[Instr]) -> Optional[ECC]:
        """Python wrapper returning equivalent circuits for a candidate program."""
    def compute_next_key(self, evaluator: Evaluator, current_key: int, instr: Instr) -> Optional[int]:
        """Computes the next reachable ECC hash after appending one instruction.

        Returns `None` when the resulting state was not discovered in this map.
        """
    def switch_evaluator(self, new_evaluator: Evaluator) -> RawECCs:
        """Re-evaluates all stored circuits under a new evaluator.

        Useful for cross-checking evaluator-independence of discovered classes.
        """
    def check_identity_subset(self, ecc1: RawECCs, evaluator: Evaluator) -> None:
        """Checks that every identity in `self` is representable in `ecc1`."""

@final
class Evaluator:
    """Randomized evaluator used to hash circuits and recover permutation metadata."""

    def __new__(cls, nqubits: int, seed: int | None = None) -> Evaluator: ...
    def nqubits(self) -> int:
        """Returns evaluator qubit count."""
    def evaluate(self, instrs: Sequence[Instr]) -> tuple[StateVec, tuple[int, ...], tuple[int, ...], StateVec]:
        """Python wrapper for circuit evaluation.

        Returns (canonical back state, front permutation, back permutation, forward state).
        """
    def initial_key(self) -> int:
        """Hash key for the empty circuit under this evaluator."""
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Circ:
    """Circuit with an explicit trailing qubit permutation."""

    def __new__(cls, instrs: Sequence[Instr], perm: Optional[Sequence[int]] = None) -> Circ: ...
    @staticmethod
    def parse(text: str) -> Circ:
        """Reads a circuit from its text form, "Circuit { cx(0, 1) t(0) (1 0) }", or the bare
        form "cx(0, 1) t(0) (1 0)"; without a trailing permutation the identity over the
        qubits used is taken. Raises ValueError naming the position of a malformed text."""
    def nqubits(self) -> int:
        """Number of qubits tracked by the permutation."""
    def rotate_representative(self) -> IdentityCirc:
        """Returns canonical identity representative across rotations/permutations."""
    def representative(self) -> Circ:
        """Returns canonical circuit representative."""
    def representative_with_perm(self) -> tuple[Circ, tuple[int, ...]]:
        """Returns `(representative, applied_perm)` used in canonicalization."""
    def permut(self, perm: Sequence[int]) -> Circ:
        """Applies a qubit permutation to this circuit."""
    def remove_swaps(self) -> Circ:
        """Removes explicit swap gates into the stored trailing permutation."""
    def inverse(self) -> Circ:
        """Returns inverse circuit."""
    def rotate(self, n: int) -> Circ:
        """Circularly rotates instruction order by `n`."""
    def len(self) -> int:
        """Number of instructions."""
    def is_empty(self) -> bool:
        """Returns whether the circuit is empty."""
    def instrs_with_swaps(self) -> list[Instr]:
        """Returns instructions plus swaps needed for stored permutation."""
    @property
    def instrs(self) -> list[Instr]:
        """The instructions in application order."""
    @property
    def perm(self) -> tuple[int, ...]:
        """The trailing qubit permutation."""
    def __add__(self, other: Circ, /) -> Circ: ...
    def __radd__(self, other: Circ, /) -> Circ: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: int, /) -> Instr:
        """The instruction at `key`, taken cyclically."""
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class IdentityCirc:
    """Canonical identity circuit (a circuit proven equivalent to identity)."""

    def __new__(cls, circuit: Circ) -> IdentityCirc: ...
    @staticmethod
    def from_python(obj: _IdentityRecord) -> IdentityCirc:
        """Parses a Python-serialized identity object."""
    def nqubits(self) -> int:
        """Returns number of qubits."""
    def qargs_forward(self, gate_id: int) -> list[int]:
        """For each argument of gate `gate_id`, returns next gate index using that qubit."""
    def qargs_backward(self, gate_id: int) -> list[int]:
        """For each argument of gate `gate_id`, returns previous gate index using that qubit."""
    def check(self, seed: int | None = None) -> bool:
        """Randomized semantic check that this circuit is identity."""
    def hash_value(self) -> int:
        """Stable hash of the canonical identity representation."""
    def pythonize(self) -> _IdentityRecord:
        """Converts this identity to a Python-serializable form."""
    @property
    def inner(self) -> Circ:
        """Underlying circuit representation."""
    def __len__(self) -> int: ...
    def __getitem__(self, key: int, /) -> Instr:
        """The instruction at `key`, taken cyclically."""
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __lt__(self, other: IdentityCirc, /) -> bool: ...
    def __le__(self, other: IdentityCirc, /) -> bool: ...
    def __gt__(self, other: IdentityCirc, /) -> bool: ...
    def __ge__(self, other: IdentityCirc, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class IdentityProver:
    """Rule-based prover for circuit identities.

    The prover is built from ECCs, extracts assumed rules, and can then:
    - check whether a target identity is derivable,
    - produce visited states for diagnostics,
    - export explicit proof traces.
    """

    MAX_IDENTITY_LEN: ClassVar[int]
    @staticmethod
    def build_from_eccs(
        eccs: ECCs, seed: int | None = None, watch: Callable[[dict[str, Any]], object] | None = None
    ) -> IdentityProver:
        """Python entrypoint: builds a prover from generated ECCs.

        With `watch`, prints nothing and calls `watch(status)` instead, with a dict
        (phase: 'rules' while reading the classes, then 'inserting' while inserting
        their identities; done and total, counting classes or identities; assumed)
        when each phase starts and ends, and at least every quarter second between.
        An exception from `watch` propagates. A false answer stops the build and
        returns the prover as it stands: the rules of the classes read so far and
        the identities inserted so far (proved or assumed), without the one being
        inserted; it answers queries as any prover does."""
    def par_apply_rules(self, identity: IdentityCirc, additional_size: int) -> list[IdentityCirc]:
        """Applies one round of parallel rule rewriting bounded by `additional_size`."""
    def add_identity(self, identity: IdentityCirc, additional_size: int, count_limit: int) -> bool:
        """Inserts one identity into the prover, deriving it when possible.

        Returns `true` when this identity must be kept as an assumption.
        """
    def add_identity_search(
        self, identity: IdentityCirc, additional_size: int, count_limit: int
    ) -> tuple[set[IdentityCirc], bool]:
        """Internal bounded search used by [`Self::add_identity`].

        Returns `(visited, assumed)` where `assumed=true` means the identity
        could not be derived within `count_limit`.
        """
    def prove_identity(self, identity: IdentityCirc, additional_size: int, count_limit: int) -> Optional[IdentityCirc]:
        """Attempts to prove one identity.

        Returns `None` if proved, or `Some(identity)` if the search exceeded limits.
        """
    def prove_identity_with_visited(
        self, identity: IdentityCirc, additional_size: int, count_limit: int
    ) -> tuple[Optional[IdentityCirc], set[IdentityCirc]]:
        """Same as [`Self::prove_identity`] but also returns visited identities."""
    def export_proof(self, identity: IdentityCirc, additional_size: int, count_limit: int) -> Optional[Proof]:
        """Exports a proof DAG when `identity` is derivable under the given limits."""
    def get_assumed(self) -> list[IdentityCirc]:
        """Returns current assumptions as a cloned list (Python helper)."""
    @staticmethod
    def from_postcard(filepath: str) -> IdentityProver:
        """Loads a prover from postcard serialization."""
    def dump_postcard(self, filepath: str) -> None:
        """Stores a prover as postcard serialization."""
    @staticmethod
    def load(path: str) -> IdentityProver:
        """Loads a prover from a prover record file, refusing a damaged one.

        Unlike `from_postcard`, bytes after the record, a gate this process does not
        know and contents no prover saves (entries out of order or repeated, an
        assumption that is not among the proved identities, circuits that break their
        invariants) raise FileFormatError (UnknownGateError for the gate) naming the
        file, what it should hold and the byte offset.
        """

@final
class Proof:
    """Exported proof DAG.

    Each entry stores:
    - an identity circuit,
    - either `None` (assumption) or `(lhs_idx, rhs_idx)` showing how it is derived.
    """

    def __new__(cls, data: Sequence[_ProofEntry]) -> Proof: ...
    @property
    def raw(self) -> list[_ProofEntry]:
        """Returns raw proof entries."""
    @property
    def steps(self) -> list[Optional[_ProofStep]]:
        """Returns each entry's step: `None` for an assumption (or an unknown step), else a dict with `cut` (indices of the entry's instructions replaced), `piece` and `replacement` (circuits in the entry's qubit labels), `rule` and `rewritten` (indices of the two premises)."""
    def dump_json(self, path: str) -> None:
        """Writes the proof as a JSON document that `check_proof_file` verifies without a prover.

        The file is replaced atomically; the README gives the schema.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __lt__(self, other: Proof, /) -> bool: ...
    def __le__(self, other: Proof, /) -> bool: ...
    def __gt__(self, other: Proof, /) -> bool: ...
    def __ge__(self, other: Proof, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Program:
    """A whole circuit of any width: gates of one or two qubits on qubits 0..nqubits-1,
    read from and written to OpenQASM 2.0. `instrs` is a sequence of (Gate, qubits) pairs.
    Raises ValueError for a qubit out of range, a repeated qubit or a wrong qubit count."""

    def __new__(cls, nqubits: int, instrs: Sequence[tuple[Gate, Sequence[int]]] = ()) -> Program: ...
    @staticmethod
    def from_qasm(text: str) -> Program:
        """Reads an OpenQASM 2.0 program. Raises ValueError naming the line, the column and
        the statement of anything it cannot read (measure, reset, if, opaque, unknown gates)."""
    @staticmethod
    def from_qasm_file(filepath: str) -> Program:
        """Reads an OpenQASM 2.0 file; OSError when it cannot be opened."""
    @classmethod
    def read_qasm(cls, text: str) -> tuple[Program, list[int] | None]:
        """Reads an OpenQASM 2.0 program as `from_qasm` does, with the relabelling its
        '// trevalon relabelling' comment states: (program, relabelling or None).
        Raises ValueError naming the line of a malformed relabelling."""
    @classmethod
    def read_qasm_file(cls, filepath: str) -> tuple[Program, list[int] | None]:
        """Reads an OpenQASM 2.0 file as `from_qasm_file` does, with the relabelling its
        '// trevalon relabelling' comment states: (program, relabelling or None).
        Raises ValueError naming the line of a malformed relabelling."""
    @staticmethod
    def from_circ(circ: Circ) -> Program:
        """The circuit's instructions, its trailing permutation written out as swaps."""
    def to_qasm(self) -> str:
        """The program as OpenQASM 2.0 text, which `from_qasm` reads back to an equal program.
        Raises ValueError for a gate without an OpenQASM spelling."""
    def to_qasm_file(self, filepath: str) -> None:
        """Writes `to_qasm()` to a file, replacing it atomically."""
    def to_circ(self) -> Circ:
        """The program as a `Circ` (identity permutation); ValueError beyond 8 qubits."""
    def instrs(self) -> list[tuple[Gate, list[int]]]:
        """The instructions as (Gate, qubits) pairs, in order."""
    def counts(self) -> dict[str, int]:
        """Gate counts as a dict: 'gates' (all), 't' (t and tdg), 'two_qubit' (every gate of
        two qubits) and 'cx' (cx gates only)."""
    def slice(self, positions: Sequence[int]) -> tuple[Circ, list[int]]:
        """The instructions at the increasing `positions` as `(circ, qubit_map)`: a `Circ` on
        local qubits numbered by first use, and the program qubit of each local qubit."""
    @property
    def nqubits(self) -> int: ...
    def __len__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class QasmDocument:
    """An OpenQASM 2.0 program as other tools write it: its registers, its unitary blocks
    (each a `Program` over the whole qubit range) and, between them, the measure, reset,
    barrier and if operations, in order. Made by `from_qasm` or `from_qasm_file`."""

    @staticmethod
    def from_qasm(text: str) -> QasmDocument:
        """Reads an OpenQASM 2.0 program, keeping measure, reset, barrier and if in place.
        Raises QasmError (a ValueError) naming the line, the column and the statement
        of anything it cannot read."""
    @staticmethod
    def from_qasm_file(filepath: str) -> QasmDocument:
        """Reads an OpenQASM 2.0 file as `from_qasm` does; OSError when it cannot be opened."""
    def to_qasm(self) -> str:
        """The document as OpenQASM 2.0 text, with its own register names; `from_qasm` reads
        it back to an equal document. The relabelling comment is not written. Raises
        ValueError for a gate without an OpenQASM spelling."""
    def ops(self) -> list[tuple[str, list[int], list[int], tuple[str, int] | None, Gate | None]]:
        """The kept operations in order, each (kind, qubits, clbits, condition, gate): kind
        'measure', 'reset', 'barrier' or 'if'; clbits the measured bit; condition
        (register name, value) and gate (a Gate on `qubits`) for 'if', else None.
        Operation k comes after blocks[k]."""
    def with_blocks(self, blocks: Sequence[Program], relabellings: Sequence[Sequence[int]]) -> QasmDocument:
        """The document with each block replaced by its rewrite: blocks[b] on the input's
        own qubit order, ending with wire k carrying qubit relabellings[b][k] (as
        `optimize` returns them). Later blocks and operations are renamed onto the wires
        that carry their qubits; `relabelling` becomes the composed one (None when the
        identity). Raises ValueError for counts, widths or relabellings that do not fit."""
    def unplaced_blocks(self, relabellings: Sequence[Sequence[int]]) -> list[Program]:
        """The inverse of `with_blocks`: this document's blocks on the qubit order they
        were rewritten in, given the blocks' relabellings."""
    @property
    def blocks(self) -> list[Program]:
        """The unitary blocks: one more than the operations."""
    @property
    def registers(self) -> list[tuple[str, str, int]]:
        """The declarations in order, each ('qreg' or 'creg', name, size)."""
    @property
    def relabelling(self) -> list[int] | None:
        """What a '// trevalon relabelling' comment states, or None."""
    @property
    def nqubits(self) -> int: ...
    @property
    def nclbits(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class ECCIndex:
    """Classifies circuits against a collection of classes: fingerprints each class's
    representative once with `evaluator` (of the collection's qubit count)."""

    def __new__(cls, eccs: ECCs, evaluator: Evaluator) -> ECCIndex: ...
    def classify(self, circ: Circ) -> Optional[tuple[int, tuple[int, ...], tuple[int, ...]]]:
        """`(class_index, front, back)` of the class holding `circ`, or None: `circ` equals, up to
        global phase, relabelling the inputs by `front`, running any circuit of
        `ecc(class_index).circuits()`, then relabelling the outputs by `back`. ValueError when
        `circ` has more qubits than the collection."""
    def classify_at_angles(self, circ: Circ) -> Optional[tuple[int, tuple[int, ...], tuple[int, ...], list[float]]]:
        """`(class_index, front, back, angles)` of the class with symbols holding `circ` with its
        rotations' angles bound to symbols, or None: equal angles take one symbol, opposite ones
        its negation, sums of bound ones their sum (within 1e-9; modulo 2*pi, 4*pi for crz).
        `circ` equals the class's circuits at `angles` (the value of each symbol), placed by
        `front` and `back` as for `classify`. None too without a rotation of the classes'
        families or beyond their symbols. ValueError when `circ` is wider than the collection or
        ends in another permutation than the identity."""
    def ecc(self, class_index: int) -> ECC:
        """The class at `class_index` of the collection."""
    def member_in_frame(
        self, class_index: int, front: Sequence[int], back: Sequence[int], member: int,
        angles: Sequence[float] | None = None,
    ) -> Circ:
        """Circuit `member` of the class placed like the classified circuit: a `Circ` equal to it
        up to global phase, for `(class_index, front, back)` from `classify`. With `angles`
        (from `classify_at_angles`) each gate with symbols becomes its family's gate at the real
        angle (registered), so the circuit equals the one classified at angles."""
    def optimize(
        self,
        program: Program,
        cost: str = "gates",
        time_limit: float = 0.0,
        seed: int = 0,
        relabel: bool | str = True,
        search_steps: int = 0,
        walks: int = 0,
        watch: Callable[[dict[str, Any]], object] | None = None,
        passes: bool = True,
        output_gates: str | None = None,
    ) -> tuple[Program, list[int], str]:
        """`(optimized, relabelling, certificate)`: `program` with convex pieces replaced by
        cheaper members of their classes (cost 'gates', 't' or 'cx'; ties broken by gate
        count), by a greedy pass and then a search seeded by `seed` through cost-neutral
        rewrites: `walks` walks (0: one per worker thread) on the worker pool, each of at
        most `search_steps` rewrites unless 0; a run whose walks end by their steps depends
        only on the seed and `walks`. `time_limit` bounds the whole run in seconds, the
        greedy pass included (0: the greedy pass alone, to its end; inf: no limit).
        Never costlier than `program`.
        With `relabel` (True or 'wires'), rewrites that move wires rename the later gates
        instead of adding swaps: wire k of `optimized` then carries qubit relabelling[k] of
        `program`. With 'swaps' as well, each candidate is weighed with the swaps that undo its
        relabelling and `optimized` ends with them (`swap` when `program` holds one, else three
        cx each), its relabelling then the identity, the certificate's last step a "swaps" step.
        False or 'none' takes no move.
        `certificate` is the JSON text of every rewrite, which `trevalon.check_rewrite`
        replays.

        With `watch`, `watch(status)` is called about every 50 ms with a dict (phase:
        'greedy' or 'search'; cost and gates of the best program so far; seconds since
        the start); a false answer stops the run, which returns the best program found so
        far as its result, and an exception from it propagates once the run has stopped.
        Without one, Ctrl-C raises KeyboardInterrupt within a second.

        With `passes`, rotations on one parity are merged, inverse pairs cancelled
        across gates they commute with and single-qubit runs shortened, before and
        between rounds of the class search, writing in `output_gates`: 'clifford_t'
        (h, x, t, tdg, cx), 'clifford_t_sz' (with s, sdg, z) or 'nam' (h, x, rz, cx);
        None chooses from the program and the classes.
        ValueError for an unknown cost, relabel or output gates, or a negative or NaN time
        limit; TypeError for a relabel neither bool nor str."""
    def eccs(self) -> ECCs:
        """A copy of the indexed collection."""
    @property
    def nqubits(self) -> int: ...
    def __len__(self) -> int: ...

class FileFormatError(ValueError):
    """A file whose bytes do not decode into what it should hold.

    Attributes: path (the file, or None), kind (what it should have been, such as
    'class records'), position (the byte offset where decoding stopped, or None),
    reason (the decoder's own words).
    """

    path: Optional[str]
    kind: Optional[str]
    position: Optional[int]
    reason: Optional[str]

class UnknownGateError(FileFormatError):
    """A file names a gate that is not registered in this process.

    Attribute gate: the name read.
    """

    gate: Optional[str]

class QasmError(ValueError):
    """An OpenQASM text that cannot be read, or a program that cannot be written as one.

    Attributes: path (the file, or None), line and column (from 1, or None when the
    error has no position).
    """

    path: Optional[str]
    line: Optional[int]
    column: Optional[int]

class FileAccessError(OSError):
    """A file that cannot be opened, created or written.

    An OSError with errno, strerror and filename set; str() is the message as the
    operation words it.
    """

class FileWriteError(FileAccessError, ValueError):
    """A write that failed part-way (a full disk, a failing device).

    Both a FileAccessError and the ValueError the record and JSON writers raise.
    """

class CheckpointError(ValueError):
    """A search checkpoint that is missing, damaged, of another run, or cannot be written.

    Attribute path: the file or directory concerned.
    """

    path: Optional[str]

def _write_files(items: Sequence[tuple[str, Union[str, bytes]]]) -> None:
    """Writes each (path, contents) of `items` (contents str, written as UTF-8, or
    bytes) as one set: every file goes to a synced temporary beside its target
    first, and only when all are written are they renamed over their targets.
    A failure (an OSError naming the file) or Ctrl-C leaves every target as it
    was and no temporary behind. Links are written through, devices and pipes
    are written in place, a replaced file keeps its mode and a new one gets
    0o666 less the umask."""

def _check_writable(path: str) -> None:
    """Raises the OSError (errno, strerror, filename set) that writing a file at
    `path` would meet: a directory, a missing folder, a folder or file this
    process may not write. Leaves nothing behind."""

# The cluster search's functions (trevalon.sharded_search): arrays in, arrays out.
_RoutedPart = tuple[
    numpy.typing.NDArray[numpy.uint32],
    numpy.typing.NDArray[numpy.uint64],
    numpy.typing.NDArray[numpy.uint32],
    numpy.typing.NDArray[numpy.uint32],
    numpy.typing.NDArray[numpy.uint16],
]

def _route_extensions(
    evaluator: Evaluator,
    gates: Sequence[Gate],
    circuits: numpy.typing.ArrayLike,
    first_row: int,
    owner_of_shard: numpy.typing.ArrayLike,
    owners: int,
    naive: bool = False,
) -> list[_RoutedPart]:
    """Fingerprints every extension of `circuits` (uint16 rows of instruction indices, rows
    `first_row`, ... of their batch) with its surface gates, cut into one part per owner
    (`owner_of_shard`: uint8 array, the owner of each of the 16 shards). Each part is
    (tried, keys, npairs, perms, surfaces) arrays in batch order."""

def _record_routed(
    map: RawECCs, gates: Sequence[Gate], parts: Sequence[_RoutedPart], extends: numpy.typing.ArrayLike, size: int
) -> tuple[numpy.typing.NDArray[numpy.uint32], numpy.typing.NDArray[numpy.uint32], numpy.typing.NDArray[numpy.uint8], int]:
    """Records the routed `parts` of a batch (in batch order) into the shards of `map` that
    own them; `extends` holds the cell of each queued circuit of the batch. Returns
    (created, cells, shards, cells_added): the tried circuits that created buckets, their
    cells and shards, and the cells the batch added. The map's order is left to the caller."""

def _write_shard_files(
    map: RawECCs, gates: Sequence[Gate], directory: str, size: int, shards: Sequence[int]
) -> list[tuple[int, int, int, int]]:
    """Writes `shards` of `map` as level `size` of the checkpoint in `directory`, durably;
    returns (length, checksum, buckets, cells) per shard."""

def _commit_level(
    directory: str,
    evaluator: Evaluator,
    gates: Sequence[Gate],
    max_size: int,
    naive: bool,
    seed: int,
    size: int,
    counters: Sequence[int],
    shards: Sequence[Sequence[int]],
    order: numpy.typing.ArrayLike,
    queue: numpy.typing.ArrayLike,
) -> None:
    """Commits level `size` whose shard files the owners wrote (`shards`: their seals and
    counts), with the order of the buckets (uint8) and the queue's cells (uint32)."""

def _begin_checkpoint(
    directory: str, evaluator: Evaluator, gates: Sequence[Gate], max_size: int, naive: bool, seed: int
) -> None:
    """Checks that a new checkpoint can be started in `directory` (created when missing)."""

def _load_shards(
    directory: str,
    evaluator: Evaluator,
    gates: Sequence[Gate],
    max_size: int,
    naive: bool,
    seed: Optional[int],
    shards: Sequence[int],
) -> RawECCs:
    """A map holding only `shards` of the checkpoint's last complete level."""

def _load_queue(
    directory: str, evaluator: Evaluator, gates: Sequence[Gate], max_size: int, naive: bool, seed: Optional[int]
) -> tuple[
    int,
    list[int],
    numpy.typing.NDArray[numpy.uint8],
    numpy.typing.NDArray[numpy.uint32],
    numpy.typing.NDArray[numpy.uint16],
    int,
]:
    """What the driver of a resumed run needs: (size, counters, order, queue cells, queue rows,
    cells) of the checkpoint's last complete level."""

def _export_cells(
    map: RawECCs, gates: Sequence[Gate], shards: Sequence[int]
) -> list[tuple[int, numpy.typing.NDArray[numpy.uint16], numpy.typing.NDArray[numpy.uint32]]]:
    """The cells of `shards` of `map`'s arena: per shard (shard, heads, tails), the uint16
    instruction index and uint32 tail handle of each cell in the order they were made."""

def _import_cells(
    map: RawECCs, gates: Sequence[Gate], cells: Sequence[tuple[int, numpy.typing.ArrayLike, numpy.typing.ArrayLike]]
) -> None:
    """Adds the `cells` of other owners (what `export_cells` gives) to `map`'s arena under
    their handles, so that its buckets' circuits can be read; parts held already are
    left alone. ValueError for cells that do not fit."""

def _class_part(map: RawECCs, shards: Sequence[int], min_circuits: int) -> bytes:
    """The sorted classes of at least `min_circuits` circuits of the buckets in `shards` of
    `map`, as class record bytes: an owner's part of the final classes."""

def _merge_class_parts(parts: Sequence[bytes], nqubits: int) -> ECCs:
    """The classes of the owners' `parts` (class record bytes of `class_part`) merged into one
    sorted ECCs on `nqubits` qubits; ValueError for a part that is not sorted or has
    another qubit count."""
