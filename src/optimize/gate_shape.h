// What a gate's matrix looks like to the whole-circuit passes: diagonal or
// not, and a phase angle as a count of quarter turns. Decided here once, so
// that every pass, the gate sets the output is written in and the counts
// agree on which gates are rotations and which angles are exact.
//
// Invariants: an off-diagonal entry counts as zero only far below any
// tolerance a dense comparison applies (so a rule that takes a gate as
// diagonal never claims more than its product shows); an angle is a
// multiple of pi/4 within kQuarterTolerance quarter turns, which only
// decides sums of angles computed in doubles.
//
// Thread safety: pure functions; any thread.
#ifndef TREVALON_OPTIMIZE_GATE_SHAPE_H_
#define TREVALON_OPTIMIZE_GATE_SHAPE_H_

#include "circ/complex_matrix.h"

namespace trevalon {

inline constexpr double kOffDiagonalTolerance = 1e-12;
inline constexpr double kQuarterTolerance = 1e-9;

// Whether every entry of the square matrix `m` off its diagonal is zero
// within kOffDiagonalTolerance.
bool is_diagonal(const ComplexMatrix& m);

// An angle as the nearest multiple k * pi/4, k in 0..7, and whether it is
// that multiple within kQuarterTolerance.
struct QuarterTurns {
  int k = 0;
  bool exact = false;
};
QuarterTurns quarter_turns(double theta);

// Whether theta is not a multiple of pi/2: a rotation the T count counts (t,
// tdg, or an angle no Clifford gate has).
bool is_t_like(double theta);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_GATE_SHAPE_H_
