// Convex pieces: every set of instructions of a program that starts at a
// given position, is convex (no path of shared wires leaves it and comes
// back), is connected through shared wires in program order, and stays
// within a size and a qubit count. These are the pieces the optimiser
// classifies.
//
// The walk goes forward from the start, jumping to the next instruction on
// a wire of the piece or on a wire that carries a gate depending on it
// ("tainted"). Such an instruction is either taken (when it touches no
// tainted wire and the qubits still fit) or left out, which taints its
// wires; instructions on other wires are never looked at. Once the piece
// has all the qubits it may have, the taint matters only on its own wires,
// which their own next instructions settle, so the walk then jumps between
// those alone: the work per piece does not grow with the program's width.
//
// The walker borrows the program, which must outlive it and change only
// through an edit that `update` then follows. Between updates it is read
// only, and any number of threads may walk at once.
#ifndef TREVALON_OPTIMIZE_CONVEX_PIECES_H_
#define TREVALON_OPTIMIZE_CONVEX_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "circ/program.h"

namespace trevalon {

struct PieceLimits {
  std::size_t max_size = 1;
  uint32_t max_qubits = 1;
};

class ConvexPieces {
 public:
  explicit ConvexPieces(const Program& program);

  // Calls visit(positions) for each piece starting at `start` (positions
  // increasing, positions[0] == start), the one-instruction piece first.
  // The span is only valid during the call.
  void for_each(std::size_t start, const PieceLimits& limits,
                const std::function<void(const std::vector<std::size_t>&)>& visit) const;

  // Appends `position` and the `depth` instructions before it on each of
  // its wires: the starts of the pieces of at most depth + 1 instructions
  // that can hold it. `position` must be below the program's size.
  void starts_reaching(std::size_t position, std::size_t depth, std::vector<std::size_t>& out) const;

  // Follows an edit of the program in place: its instructions at [first,
  // old_end) became those at [first, new_end), the later ones moved by the
  // difference, and from new_end on qubit `from` of each pair of `renames`
  // was renamed `to` (a permutation). The work is a shift of the later
  // positions, not a walk over the program's instructions; not thread safe.
  void update(std::size_t first, std::size_t old_end, std::size_t new_end,
              std::span<const std::pair<uint32_t, uint32_t>> renames);

  // The first instruction at or after `from` on `wire`, if any.
  std::optional<std::size_t> next_on_wire(uint32_t wire, std::size_t from) const;

 private:
  struct Walk;
  std::size_t next_on(uint32_t wire, std::size_t from) const;
  void extend(Walk& walk, std::size_t from) const;

  const Program& program_;
  std::vector<std::vector<std::size_t>> on_wire_;  // positions of each wire's instructions
};

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_CONVEX_PIECES_H_
