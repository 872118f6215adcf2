// The prover's record form: what `IdentityProver.dump_postcard` writes and
// `from_postcard` reads, in the field layouts of io/ecc_records.h.
//
// Thread safety: encoding only reads the prover; decoding builds a new one.
#ifndef TREVALON_IO_PROVER_RECORDS_H_
#define TREVALON_IO_PROVER_RECORDS_H_

#include <cstdint>
#include <span>
#include <string>

#include "identity/eccprove.h"
#include "io/file_replace.h"
#include "io/record_reader.h"

namespace trevalon {

// The prover record: `assume` (list of identities), `proved` (a set: count,
// then the identities), `circ_map` (count, then each key circuit and its
// list of circuits). Set and map entries are written in ascending circuit
// order, so equal provers save to equal bytes in any process; loading
// accepts any order and keeps the last of repeated keys.
// Decoding as written throws RecordError kDecode for malformed bytes and
// aborts for an unknown gate or a circuit that breaks its invariants;
// nothing else about the content is checked. A strict decode throws kDecode
// or kUnknownGate for those, and kDecode for bytes left over, set entries or
// map keys out of order or repeated (compared among built-in gates), and an
// assumption missing from the proved identities.
inline constexpr const char* kProverRecordsKind = "prover records";

std::string prover_to_bytes(const IdentityProver& prover);
IdentityProver prover_from_bytes(std::span<const uint8_t> bytes, const RecordLoadOptions& options = {});
// File forms; see io/record_writer.h and io/record_reader.h for what
// they throw. Saving replaces the file only once it is completely written.
void save_prover(const IdentityProver& prover, const std::string& path, const WriteOptions& options = {});
IdentityProver load_prover(const std::string& path, const RecordLoadOptions& options = {});

}  // namespace trevalon

#endif  // TREVALON_IO_PROVER_RECORDS_H_
