// Single-qubit runs resynthesised: the one-qubit gates that follow each
// other on a wire, with no other gate on that wire between them, rewritten
// as the fewest gates of the output set that make their product.
//
// A step's meaning, which the rewrite certificate states and its checker
// replays: each run's positions are one-qubit instructions on one qubit,
// consecutive on that wire (gates on other wires may lie between), and its
// replacement equals their product up to global phase. Applying the step
// puts each run's replacement in the place of its first position and
// deletes the others.
//
// How a run is rewritten: any product is at most five gates of
// {h, x, rz(any angle)} (rz h rz h rz, fewer when the product is diagonal,
// anti-diagonal or balanced), counted in the output set by `phase_gates`;
// for the Clifford+T sets, windows of at most a fixed number of gates whose
// product is exact Clifford+T are also looked up in the table of shortest
// words (optimize/clifford_t_words.h) and the cheapest cover of the run by
// such windows is taken. A run is emitted only when its replacement has
// fewer gates, or as many and fewer T gates.
//
// Time linear in the program's length (the window is a constant); memory
// linear in length plus width. Plain functions on values; any thread (the
// first Clifford+T call builds the table).
#ifndef TREVALON_OPTIMIZE_SINGLE_QUBIT_RUNS_H_
#define TREVALON_OPTIMIZE_SINGLE_QUBIT_RUNS_H_

#include <cstddef>
#include <vector>

#include "circ/local_gate.h"
#include "circ/program.h"
#include "optimize/output_gates.h"

namespace trevalon {

struct QubitRun {
  std::vector<std::size_t> positions;  // increasing, consecutive on one wire
  std::vector<GateRef> replacement;    // one-qubit gates on that wire, in order
  uint32_t qubit = 0;                  // the wire, which the certificate names
};

// Disjoint runs (no position in two of them), applied at once.
struct RunsStep {
  std::vector<QubitRun> runs;
};

// Every maximal run of `program` whose product has a shorter form in
// `gates`, in order of first position. Deterministic.
RunsStep find_shorter_runs(const Program& program, OutputGates gates);

// `program` after `step`, sharing its table of local gates (a replacement's
// new local gates join it). Throws ProgramError, with `program` untouched,
// for an empty run, a position out of range or not increasing, an
// instruction of two qubits or on another qubit than the run's first, an
// instruction touching the run's qubit between two of its positions, a
// position in two runs, or a replacement gate that is not of one qubit. The
// equality of products is the caller's to guarantee.
Program apply_runs(const Program& program, const RunsStep& step);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_SINGLE_QUBIT_RUNS_H_
