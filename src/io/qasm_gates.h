// The gates of OpenQASM 2.0's standard library (qelib1.inc, plus the
// language's own U and CX) that map onto registered gates, shared by the
// reader and the writer so that whatever the writer emits reads back to the
// same gate.
//
// Fixed gates (h, x, cx, ...) resolve to the registry's gate with their
// matrix, registering it when absent (sx, sxdg, ch, csx). Phase rotations
// rz(θ), u1(θ), p(θ) all become diag(1, e^{iθ}) (rz equals it up to a global
// phase, which every result of this system ignores), cu1(θ) and cp(θ)
// diag(1, 1, 1, e^{iθ}); u3/U, u2, rx, ry their usual matrices; the
// two-qubit crx, cry, crz, cu3, cu, rxx, rzz the matrices their qelib1
// bodies multiply to (crz keeps the relative phase its control exposes). A rotation
// whose matrix is already registered (rz(pi/4) is t) gives that gate;
// otherwise a local gate (circ/local_gate.h) named by the family and the
// given parameter texts, so the angles of the circuits read never fill the
// registry. The first qubit argument is the matrix's most
// significant bit, as everywhere in the registry, so cx's first argument is
// the control.
//
// Thread safety: may register the few fixed gates the registry lacks (sx,
// sxdg, ch, csx) under its lock; any thread.
#ifndef TREVALON_IO_QASM_GATES_H_
#define TREVALON_IO_QASM_GATES_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "circ/gate.h"
#include "circ/local_gate.h"

namespace trevalon {

// What a standard-library name is: its parameter and qubit counts, or
// nothing for a name outside the library (or one this reader refuses).
struct QasmGateShape {
  int nparams;
  int nqubits;
};
std::optional<QasmGateShape> qelib1_shape(std::string_view name);

// The width of a standard-library gate of three or more qubits that is
// neither a gate here nor expanded (rccx, c3x, ...): the reader names it
// in its error. None for any other name.
std::optional<int> qelib1_unsupported(std::string_view name);

// The gate of standard-library gate `name` with parameter values `values`
// (their texts `texts` name a local gate). `name` must
// have a shape and `values` its parameter count. Throws QasmError (without
// a position) when the values give no unitary matrix (overflowing angles).
GateRef resolve_qelib1(std::string_view name, std::span<const double> values,
                      const std::vector<std::string>& texts);

// The OpenQASM spelling of `gate` ("h", "rz(pi/3)", "p(0.39269908169872414)",
// "sxdg"), checked to resolve back to a gate equal to `gate`; none when it
// has none.
std::optional<std::string> qasm_spelling(const GateRef& gate);

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_GATES_H_
