// Symbolic gates: a gate family at an angle over symbols (rz(θ0),
// cp(θ0+θ1)), kept in the ordinary gate registry.
//
// A symbolic gate is registered as the gate of its family's matrix at a
// generic point Θ*, the same in every process (2π times the fractional part
// of the square roots of the first primes), so searches, classes and record
// files treat it as any other gate, and a file that names it by display
// form ("rz(θ0)": name the family, one parameter the sum's text) resolves in
// any process to the same matrix. An identity of circuits found at Θ* holds
// for all angles but with probability zero; `check` re-simulates classes at
// fresh points to confirm it. A side table keeps, for each such handle, its
// family and sum, so its matrix can be taken at any other point.
//
// Registering a symbolic gate registers the one at the negated sum too: it
// is the adjoint, so searches that add adjoints never name a gate outside
// the families.
//
// Thread safety: every function may be called from any thread; the side
// table has its own lock, taken after (never while holding) the registry's.
#ifndef TREVALON_CIRC_SYMBOLIC_GATE_H_
#define TREVALON_CIRC_SYMBOLIC_GATE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "circ/gate.h"
#include "circ/gate_family.h"
#include "circ/instr.h"
#include "circ/param/angle_sum.h"

namespace trevalon {

struct SymbolicGate {
  GateFamily family = GateFamily::kRz;
  AngleSum angle;

  // "rz(θ0)", "cp(θ0+θ1)".
  std::string display_name() const;
  // The family's matrix with θs bound to angles[s]; aborts when `angles`
  // covers too few symbols.
  ComplexMatrix matrix_at(std::span<const double> angles) const;

  friend bool operator==(const SymbolicGate&, const SymbolicGate&) = default;
};

// Θ*: the value every symbol takes in registered matrices.
std::span<const double, AngleSum::kMaxSymbols> generic_angles();

// The registered gate of `gate` (and of its negation), registering both on
// first use. Aborts for the empty sum, and when the registry already holds
// the matrix under another display form (not expected at a generic point).
Gate16 register_symbolic_gate(const SymbolicGate& gate);
// The family and angle of a handle registered by `register_symbolic_gate`;
// none for every other gate.
std::optional<SymbolicGate> symbolic_gate_of(Gate16 gate);
// The symbolic gate whose display form is exactly `text` ("rz(θ0)"; the
// family by its own name, the sum in its canonical text), registered; none
// for any other text.
std::optional<Gate16> symbolic_gate_from_display(std::string_view text);
// True when some instruction's gate is symbolic.
bool has_symbolic_gates(std::span<const Instr32> instrs);

}  // namespace trevalon

#endif  // TREVALON_CIRC_SYMBOLIC_GATE_H_
