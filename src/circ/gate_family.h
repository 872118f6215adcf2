// Gate families: gates with one angle parameter, as a matrix function of
// that angle.
//
//   rz   diag(1, e^{iθ})                 (the registry's rz: a z-rotation up
//                                         to global phase; p and u1 name it)
//   rx   [[cos θ/2, -i sin θ/2], [-i sin θ/2, cos θ/2]]
//   ry   [[cos θ/2, -sin θ/2], [sin θ/2, cos θ/2]]
//   cp   diag(1, 1, 1, e^{iθ})           (cu1 names it)
//   crz  diag(1, 1, e^{-iθ/2}, e^{iθ/2})  (the controlled z-rotation)
//
// These are the matrices the OpenQASM reader gives the same names, so a
// family at a real angle is the gate a circuit file means by it. Every
// family satisfies U(θ)† = U(-θ). The first qubit argument is the most
// significant matrix index bit (for cp and crz, the control).
//
// Pure functions; any thread.
#ifndef TREVALON_CIRC_GATE_FAMILY_H_
#define TREVALON_CIRC_GATE_FAMILY_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "circ/complex_matrix.h"

namespace trevalon {

enum class GateFamily : uint8_t { kRz, kRx, kRy, kCp, kCrz };

// The family a name means, aliases included (p and u1 are rz, cu1 is cp);
// none for any other name.
std::optional<GateFamily> gate_family_from_name(std::string_view name);
// The family's own name: "rz", "rx", "ry", "cp" or "crz".
std::string_view gate_family_name(GateFamily family);
// 1 or 2.
uint8_t gate_family_nqargs(GateFamily family);
// The family's matrix at `angle` (radians).
ComplexMatrix gate_family_matrix(GateFamily family, double angle);

}  // namespace trevalon

#endif  // TREVALON_CIRC_GATE_FAMILY_H_
