// Pieces of a program at real angles, for the classes with symbols: the
// piece as `ClassIndex::classify_at_angles` takes it, and a member written
// at the piece's angles as replacement instructions of the program.
//
// A replacement may need gates the program does not hold yet (a rotation at
// a sum of its angles); those are listed as pending, to be adopted into the
// program's table (`Program::adopt`) only when the rewrite is taken, so
// that looking at candidates never changes the program.
//
// Thread safety: read their arguments only; any number of calls at once.
#ifndef TREVALON_OPTIMIZE_PIECES_AT_ANGLES_H_
#define TREVALON_OPTIMIZE_PIECES_AT_ANGLES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "circ/program.h"
#include "optimize/cost.h"
#include "optimize/output_gates.h"
#include "search/angle_binding.h"
#include "search/class_index.h"

namespace trevalon {

struct PieceAtAngles {
  std::vector<PieceInstr> instrs;   // on local qubits, numbered in order of first use
  std::vector<uint32_t> qubit_map;  // local qubit k is program qubit qubit_map[k]
};

// The instructions at `positions` (increasing, below the program's size),
// each a rotation of the families of mask `families` or else its registered
// gate; none when one is a local gate but no such rotation, or none is a
// rotation.
std::optional<PieceAtAngles> piece_at_angles(const Program& program, std::span<const std::size_t> positions,
                                             uint8_t families);

struct ReplacementAtAngles {
  std::vector<ProgramInstr> instrs;
  // (position in `instrs`, gate) for the gates the program does not hold
  // yet; their entries of `instrs` name a placeholder until adopted.
  std::vector<std::pair<std::size_t, GateRef>> pending;
  Cost cost;  // of the gates written, under the run's measure
};

// `member` (placed on program qubits as `placed`, one instruction per
// instruction of member.circ) written with its gates at the match's angles,
// each phase rotation of the rz family in the fewest gates of `gates` (none
// at angle 0, t or s where the angle is theirs).
ReplacementAtAngles replacement_at_angles(const Program& program, const InstantiatedMember& member,
                                          std::span<const ProgramInstr> placed, OutputGates gates, CostModel model);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_PIECES_AT_ANGLES_H_
