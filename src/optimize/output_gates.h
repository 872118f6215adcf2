// The gate set an optimised circuit is counted and written in, and the
// fewest gates of it that make a phase rotation.
//
// Clifford+T writes phase rotations with t and tdg only (as the classes of
// {h, t, cx, x} do); with s and z when the user allows them; the set
// {h, x, rz, cx} writes any rotation as one rz. An angle that is not a
// multiple of pi/4 has no Clifford+T form and is always one rz.
//
// Plain functions; any thread.
#ifndef TREVALON_OPTIMIZE_OUTPUT_GATES_H_
#define TREVALON_OPTIMIZE_OUTPUT_GATES_H_

#include <optional>
#include <string_view>
#include <vector>

#include "circ/local_gate.h"
#include "circ/program.h"
#include "search/class_index.h"

namespace trevalon {

enum class OutputGates { kCliffordT, kCliffordTSZ, kNam };

// "clifford_t", "clifford_t_sz" or "nam"; none for anything else.
std::optional<OutputGates> output_gates_from_name(std::string_view name);

// The gate set to write in when the user names none: {h, x, rz, cx} when
// the input has a phase rotation whose angle is not a multiple of pi/4;
// Clifford+T with s and z when the input or the classes' members use s,
// sdg or z; plain Clifford+T otherwise.
OutputGates default_output_gates(const Program& input, const ClassIndex& index);

// The angle theta (in (-pi, pi]) of a one-qubit gate whose matrix is
// diagonal, diag(a, b) with theta = arg(b / a): the phase rotation it is up
// to global phase. None for any other gate.
std::optional<double> phase_angle(const GateRef& gate);

// The fewest gates of `gates` whose product is diag(1, e^{i theta}) up to
// global phase, to be applied in order; empty when theta is a multiple of
// 2 pi (within the registry's quantised precision). Multiples of pi/4 give
// the built-in t, tdg, s, sdg, z; any other angle one local rz gate named by
// the angle's shortest round-trip text.
std::vector<GateRef> phase_gates(double theta, OutputGates gates);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_OUTPUT_GATES_H_
