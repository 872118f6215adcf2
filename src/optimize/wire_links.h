// The next instruction along each wire of a program: for instruction i and
// its k-th qubit, the position of the next instruction touching that qubit,
// or `kNone`. Built in one pass (time linear in length plus width), so walks
// along wires never scan the qubits or the instructions between.
//
// A plain value computed from a program; it does not follow later edits.
#ifndef TREVALON_OPTIMIZE_WIRE_LINKS_H_
#define TREVALON_OPTIMIZE_WIRE_LINKS_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "circ/program.h"

namespace trevalon {

class WireLinks {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  explicit WireLinks(const Program& program) : next_(2 * program.size(), kNone) {
    std::vector<std::size_t> later(program.nqubits(), kNone);
    const auto& instrs = program.instrs();
    for (std::size_t i = instrs.size(); i-- > 0;) {
      for (uint8_t k = 0; k < instrs[i].nqubits; ++k) {
        next_[2 * i + k] = later[instrs[i].qubits[k]];
        later[instrs[i].qubits[k]] = i;
      }
    }
  }

  // The next instruction after `position` on its `slot`-th qubit.
  std::size_t next(std::size_t position, uint8_t slot) const { return next_[2 * position + slot]; }

  // The next instruction after `position` on `qubit`, one of its qubits.
  std::size_t next_on(const ProgramInstr& instr, std::size_t position, uint32_t qubit) const {
    return next(position, instr.nqubits == 2 && instr.qubits[1] == qubit ? 1 : 0);
  }

 private:
  std::vector<std::size_t> next_;
};

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_WIRE_LINKS_H_
