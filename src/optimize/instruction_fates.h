// What a whole-circuit step does to each instruction of a program: keeps
// it, deletes it, or puts entry k of the step's list (a merged group, a
// cancelled pair's replacement, a shortened run) in its place. The steps
// check their positions while marking fates, then build the new program in
// one copy.
//
// Invariant: each position has one fate; marking a position that already
// has one is refused by the caller (`is_kept` tells).
//
// Thread safety: a plain value; one thread at a time.
#ifndef TREVALON_OPTIMIZE_INSTRUCTION_FATES_H_
#define TREVALON_OPTIMIZE_INSTRUCTION_FATES_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "circ/program.h"

namespace trevalon {

class InstructionFates {
 public:
  // Every instruction of a program of `size` instructions kept.
  explicit InstructionFates(std::size_t size) : fate_(size, kKept) {}

  bool is_kept(std::size_t position) const { return fate_[position] == kKept; }
  void remove(std::size_t position) { fate_[position] = kRemoved; }
  void replace(std::size_t position, uint32_t entry) { fate_[position] = entry; }

  // `program` (of the size given) with the fates applied, in order: a kept
  // instruction is copied, a removed one left out, and for a replaced one
  // `emit(entry, instruction, out)` appends the entry's gates to `out`.
  template <class Emit>
  Program apply(const Program& program, Emit&& emit) const {
    Program out = program.empty_copy();
    const auto& instrs = program.instrs();
    for (std::size_t j = 0; j < instrs.size(); ++j) {
      if (fate_[j] == kKept) {
        out.append(instrs[j].gate, instrs[j].used());
      } else if (fate_[j] != kRemoved) {
        emit(fate_[j], instrs[j], out);
      }
    }
    return out;
  }

 private:
  static constexpr uint32_t kKept = std::numeric_limits<uint32_t>::max();
  static constexpr uint32_t kRemoved = kKept - 1;
  std::vector<uint32_t> fate_;
};

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_INSTRUCTION_FATES_H_
