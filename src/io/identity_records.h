// The dict record form of an identity, as `IdentityCirc.pythonize` writes it
// and `IdentityCirc.from_python` reads it:
//   {"instrs": [(gate_name, (slot0, slot1)), ...], "perm": {"raw": word}}
// Gates go by display name; slot 255 marks an unused slot. The binding layer
// walks the Python objects; this file owns the field names and turns fields
// into values and back.
//
// Thread safety: functions only read their arguments and the gate registry.
#ifndef TREVALON_IO_IDENTITY_RECORDS_H_
#define TREVALON_IO_IDENTITY_RECORDS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "circ/instr.h"
#include "identity/idcircuit.h"

namespace trevalon {

inline constexpr std::array<const char*, 2> kIdentityRecordFields = {"instrs", "perm"};
inline constexpr std::array<const char*, 1> kPermRecordFields = {"raw"};

// One instruction's fields: its gate's display name and both slot bytes.
// Names are resolved with `gate_from_record_name` (io/ecc_records.h).
struct InstrRecord {
  std::string gate;
  uint8_t slots[2];
};

// The identity of a record, validated structurally (`IdentityCirc::from_record`,
// which aborts on content that breaks the circuit invariant), not simulated.
IdentityCirc identity_from_record(std::vector<Instr32> instrs, uint32_t perm_raw);
// The fields of `identity`'s instructions, in order.
std::vector<InstrRecord> instr_records(const IdentityCirc& identity);

}  // namespace trevalon

#endif  // TREVALON_IO_IDENTITY_RECORDS_H_
