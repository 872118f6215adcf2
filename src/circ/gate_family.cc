/*
 * Maps gate names to the five one-angle families and back, gives each family's qubit count, and
 * builds its matrix at an angle. The matrix builder computes the half-angle cosine and sine and
 * the full-angle phase once, and the families pick from them.
 */
#include "circ/gate_family.h"

#include <cmath>
#include <complex>

namespace trevalon {

std::optional<GateFamily> gate_family_from_name(std::string_view name) {
  if (name == "rz" || name == "p" || name == "u1") return GateFamily::kRz;
  if (name == "rx") return GateFamily::kRx;
  if (name == "ry") return GateFamily::kRy;
  if (name == "cp" || name == "cu1") return GateFamily::kCp;
  if (name == "crz") return GateFamily::kCrz;
  return std::nullopt;
}

std::string_view gate_family_name(GateFamily family) {
  switch (family) {
    case GateFamily::kRz: return "rz";
    case GateFamily::kRx: return "rx";
    case GateFamily::kRy: return "ry";
    case GateFamily::kCp: return "cp";
    case GateFamily::kCrz: return "crz";
  }
  // Reached only for a value outside the enumerators, since every enumerator returns inside the
  // switch.
  return "rz";
}

uint8_t gate_family_nqargs(GateFamily family) {
  return family == GateFamily::kCp || family == GateFamily::kCrz ? 2 : 1;
}

ComplexMatrix gate_family_matrix(GateFamily family, double angle) {
  // rx, ry and crz use the half-angle values, while rz and cp use the full-angle phase e^{iθ}.
  const double c = std::cos(angle / 2), s = std::sin(angle / 2);
  const Complex phase = std::polar(1.0, angle);
  switch (family) {
    case GateFamily::kRz: return ComplexMatrix(2, 2, {1, 0, 0, phase});
    case GateFamily::kRx: return ComplexMatrix(2, 2, {c, Complex(0, -s), Complex(0, -s), c});
    case GateFamily::kRy: return ComplexMatrix(2, 2, {c, -s, s, c});
    case GateFamily::kCp:
    case GateFamily::kCrz: {
      ComplexMatrix m(4, 4);
      m(0, 0) = m(1, 1) = 1;
      if (family == GateFamily::kCp) {
        m(2, 2) = 1;
        m(3, 3) = phase;
      } else {
        // At angle π, c is 0 and s is 1, so m(2,2) is -i and m(3,3) is i.
        m(2, 2) = Complex(c, -s);
        m(3, 3) = Complex(c, s);
      }
      return m;
    }
  }
  // Like the fallback in gate_family_name, this is reached only for a value outside the
  // enumerators; it gives the 2x2 identity.
  return ComplexMatrix(2, 2, {1, 0, 0, 1});
}

}  // namespace trevalon
