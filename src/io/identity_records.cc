/*
 * Turns record fields into an identity (instructions plus a raw permutation word), and an
 * identity's instructions back into gate-name-and-slots records.
 */
#include "io/identity_records.h"

#include <utility>

namespace trevalon {

IdentityCirc identity_from_record(std::vector<Instr32> instrs, uint32_t perm_raw) {
  return IdentityCirc::from_record(std::move(instrs), Permut32::from_raw(perm_raw));
}

std::vector<InstrRecord> instr_records(const IdentityCirc& identity) {
  std::vector<InstrRecord> out;
  out.reserve(identity.len());
  for (const Instr32& in : identity.circ().instrs()) {
    // Both slot bytes are copied for every gate, whatever its arity.
    out.push_back(InstrRecord{in.gate().display_name(), {in.qargs().slot(0), in.qargs().slot(1)}});
  }
  return out;
}

}  // namespace trevalon
