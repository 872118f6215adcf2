// Record encoders and decoders of the circuit types: the layouts that record
// files (see io/record_writer.h for the primitives) give each type.
//
//   Instr32      the gate's display form as text, then the two slot bytes
//                (255 for an unused slot);
//   Permut32     its raw 32-bit word as a varint;
//   CircPair     a list of Instr32, then a Permut32;
//   ECC          its list of CircPair (a transparent wrapper);
//   ECCs         a list of ECC, then nqubits as a 64-bit varint;
//   Circ         a list of Instr32 (`instrs`), then a Permut32 (`perm`);
//   IdentityCirc exactly its Circ;
//   list of T    a count, then the elements;
//   map K -> V   a count, then key and value for each entry (a set is a map
//                to nothing: a count, then the keys).
//
// Decoding resolves gate texts against the running registry; an unknown one
// throws RecordError kUnknownGate "Failed to deserialize Gate16 from {}",
// which the as-written file loads turn into the abort of that text. Classes
// (ECC, ECCs) are taken as they are by the as-written loads (their
// operations validate them) and checked by the strict ones.
// Circ and IdentityCirc are built through `from_record`, which aborts on
// content that breaks their invariants. Malformed bytes throw RecordError
// kDecode (record_reader.h).
//
// Thread safety: encoders only read their values; a GateNameCache belongs
// to one load, a GateTextCache to one encoding thread.
#ifndef TREVALON_IO_ECC_RECORDS_H_
#define TREVALON_IO_ECC_RECORDS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "circ/circuit.h"
#include "circ/instr.h"
#include "groups/permutation.h"
#include "identity/idcircuit.h"
#include "io/record_reader.h"
#include "io/record_writer.h"
#include "search/ecc.h"
#include "utils/execution.h"

namespace trevalon {

// What a class record file should hold, as errors name it.
inline constexpr const char* kClassRecordsKind = "class records";

// The registered gate whose display form is `text`. When none has it and
// removing one dagger (U+2020) from `text` names a registered gate whose
// adjoint has display form `text`, that adjoint is registered and returned:
// the writer's gate, made the same way. A symbolic gate's display form
// ("rz(θ0)", circ/symbolic_gate.h) registers that gate. Otherwise nothing. Every record
// reader resolves names here. May register a gate (takes the registry's
// write lock); thread-safe.
std::optional<Gate16> find_record_gate(std::string_view text);
// `find_record_gate`, aborting with "Failed to deserialize Gate16 from
// {text}" when there is none (dict records).
Gate16 gate_from_record_name(std::string_view text);
// Throws RecordError kUnknownGate for `text`.
[[noreturn]] void fail_unknown_gate(std::string_view text);

// Gate texts seen during one load, so that each distinct text scans the
// registry once, with the arity of each gate found. The registry only grows
// and the lowest id wins a display form, so a cached answer stays right for
// the whole load. A file names a handful of gates: a short list scanned in
// order beats hashing every text.
class GateNameCache {
 public:
  // A gate seen, with its arity.
  struct Entry {
    Gate16 gate;
    uint8_t nqargs;
  };

  // Most distinct symbolic gates (circ/symbolic_gate.h) one load may name:
  // each registers a gate for the rest of the process. A search with all
  // five families over eight symbols names 2,550 (each family at every sum of
  // distinct symbols and at its negation); a hostile file could name every
  // family at every signed sum, some 33,000, and fill the registry.
  static constexpr std::size_t kMaxSymbolicGates = 4096;

  // Throws RecordError kUnknownGate when no gate answers to `text`, and
  // kDecode when it names a symbolic gate past the kMaxSymbolicGates-th.
  Entry resolve(std::string_view text);
  // A text of at most 7 ASCII bytes as it is encoded, its length byte then
  // its bytes, little-endian in the low bytes of one word (`short_word`):
  // such texts compare by that word alone.
  static uint64_t short_word(std::string_view text);
  // `resolve` of a text given by its `short_word`; the text is read only
  // the first time its word is seen.
  Entry resolve_short(uint64_t word, std::string_view text) {
    for (const Short& s : short_) {
      if (s.word == word) return s.entry;
    }
    return add_short(word, text);
  }

 private:
  struct Short {
    uint64_t word;
    Entry entry;
  };
  struct Long {
    std::string text;
    Entry entry;
  };
  Entry add_short(uint64_t word, std::string_view text);

  std::vector<Short> short_;
  std::vector<Long> long_;
  std::size_t symbolic_ = 0;  // symbolic gates among long_
};

// The display form of each gate met while encoding, so that each gate takes
// the registry's lock and builds its text once per encoding, not once per
// instruction. The registry only grows and never changes a gate's text.
class GateTextCache {
 public:
  const std::string& text(Gate16 gate);

 private:
  std::vector<std::optional<std::string>> texts_;  // by gate id
};

struct RecordEncodeOptions {
  // On the pool, classes are encoded into per-chunk buffers side by side and
  // written in order; the calling thread writes them one after another.
  // Both give the same bytes.
  Execution execution = Execution::kParallel;
};

void write_instr(RecordWriter& w, const Instr32& instr);
void write_cached_instr(RecordWriter& w, const Instr32& instr, GateTextCache& texts);
void write_perm(RecordWriter& w, Permut32 perm);
void write_circ_pair(RecordWriter& w, const CircPair& pair);
void write_ecc(RecordWriter& w, const ECC& ecc);
void write_eccs(RecordWriter& w, const ECCs& eccs);
// `write_eccs` with the classes encoded as `options` says. The pool form
// holds at most a window of a few thousand classes' bytes at a time.
void write_eccs(RecordWriter& w, const ECCs& eccs, const RecordEncodeOptions& options);
void write_circ(RecordWriter& w, const Circ& circ);
void write_identity_circ(RecordWriter& w, const IdentityCirc& identity);

// A list (or, with `write_item` writing key then value, a map): the count,
// then each item.
template <class Range, class F>
void write_list(RecordWriter& w, const Range& items, F&& write_item) {
  w.varint(static_cast<uint64_t>(std::size(items)));
  for (const auto& item : items) write_item(w, item);
}

Instr32 read_instr(RecordReader& r, GateNameCache& gates);
Permut32 read_perm(RecordReader& r);
CircPair read_circ_pair(RecordReader& r, GateNameCache& gates);
ECC read_ecc(RecordReader& r, GateNameCache& gates);
ECCs read_eccs(RecordReader& r, GateNameCache& gates);
Circ read_circ(RecordReader& r, GateNameCache& gates);
IdentityCirc read_identity_circ(RecordReader& r, GateNameCache& gates);

// A list of whatever `read_item()` returns. The vector grows as items
// arrive, never by the count read, so a lying count costs nothing.
template <class F>
auto read_list(RecordReader& r, F&& read_item) -> std::vector<decltype(read_item())> {
  const uint32_t n = r.count();
  std::vector<decltype(read_item())> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(read_item());
  return out;
}

// The entries of a map: calls `read_entry()` once per entry, in file order
// (a later duplicate key should win).
template <class F>
void read_map_entries(RecordReader& r, F&& read_entry) {
  const uint32_t n = r.count();
  for (uint32_t i = 0; i < n; ++i) read_entry();
}

// The record of `eccs` as bytes, and back (record_reader.h says what each
// check refuses; record_checks.h what the strict one sees in the classes).
std::string eccs_to_bytes(const ECCs& eccs, const RecordEncodeOptions& options = {});
ECCs eccs_from_bytes(std::span<const uint8_t> bytes, const RecordLoadOptions& options = {});

// File forms (record_writer.h / record_reader.h say what they throw).
void save_eccs(const ECCs& eccs, const std::string& path, const RecordEncodeOptions& options = {},
               const WriteOptions& write_options = {});
ECCs load_eccs(const std::string& path, const RecordLoadOptions& options = {});

}  // namespace trevalon

#endif  // TREVALON_IO_ECC_RECORDS_H_
