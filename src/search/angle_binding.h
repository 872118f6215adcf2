// Angle binding: a piece of a circuit whose rotations stand at real angles,
// written over symbols so that classes with symbolic gates
// (circ/symbolic_gate.h) can hold it.
//
// Rotations are read from matrices, never from names: a gate is a rotation
// of a family when its matrix is exactly that family's at some angle (so t
// and s are rz at π/4 and π/2, cz is cp at π). Angles are bound in order of
// first use: an angle equal to a bound symbol's value, or to its negation,
// or to a signed sum of bound symbols, is written so; any other takes the
// next symbol. "Equal" is within kAngleTolerance, modulo 2π for the
// families whose matrices repeat after 2π (rz, cp) or change only by the
// global phase -1 (rx, ry), and modulo 4π for crz, whose 2π shift is a cz.
// So the symbolic piece at the bound values equals the piece up to global
// phase, gate by gate, and any identity of symbolic circuits instantiated at
// those values is an identity of real ones.
//
// A binding that needs more symbols, more uses of one symbol or longer sums
// than a collection has (its `SymbolBudget`) is refused: no class of that
// collection could hold the piece.
//
// Thread safety: pure functions over their arguments; may register symbolic
// gates (under the registry's lock), so any thread may call them.
#ifndef TREVALON_SEARCH_ANGLE_BINDING_H_
#define TREVALON_SEARCH_ANGLE_BINDING_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "circ/gate_family.h"
#include "circ/instr.h"
#include "circ/local_gate.h"
#include "search/ecc.h"

namespace trevalon {

inline constexpr double kAngleTolerance = 1e-9;

struct FamilyRotation {
  GateFamily family = GateFamily::kRz;
  double angle = 0;  // radians, as read from the matrix
};

// What a collection's symbolic gates allow.
struct SymbolBudget {
  uint32_t symbols = 0;    // θ0 … θ(symbols - 1); 0 for a collection without symbols
  uint32_t uses = 0;       // most uses of one symbol in one circuit
  uint32_t sum_terms = 0;  // most symbols in one gate's angle
  uint8_t families = 0;    // bit f: some gate of GateFamily f
};

// The budget of the symbolic gates of `eccs` (all zero when there is none).
SymbolBudget symbol_budget(const ECCs& eccs);

// The family and angle of `gate` when its matrix is exactly (within
// kAngleTolerance per entry) the matrix of a family in the mask `families`
// (bit f: GateFamily f) at some angle; none otherwise, and for symbolic
// gates. The angle is in (-π, π] for rz and cp, (-2π, 2π] for rx, ry, crz.
std::optional<FamilyRotation> rotation_of(const GateRef& gate, uint8_t families);

// One instruction of a piece on local qubits: a rotation, or else `gate`.
struct PieceInstr {
  Gate16 gate;
  std::optional<FamilyRotation> rotation;
  QArgs16 qargs;
};

struct BoundPiece {
  std::vector<Instr32> instrs;  // the piece, each rotation a symbolic gate
  std::vector<double> values;   // θs is bound to values[s]
};

// The piece written over symbols, or none when it holds no rotation or
// `budget` cannot take it.
std::optional<BoundPiece> bind_angles(std::span<const PieceInstr> piece, const SymbolBudget& budget);

}  // namespace trevalon

#endif  // TREVALON_SEARCH_ANGLE_BINDING_H_
