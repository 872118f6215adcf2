// File layouts (record encoding, io/record_writer.h):
//
//   shard file   text "trevalon checkpoint shard", shard index;
//                cell count, then per cell (arena part order): the index of
//                its instruction, its tail handle + 1 (0 for none);
//                bucket count, then per bucket (creation order): its key as
//                8 bytes (low byte first), size, the number of front gates,
//                the gate count and each gate's index, the triple count and
//                per triple: front permutation, cell handle + 1, back
//                permutation.
//   order file   text "trevalon checkpoint order";
//                bucket count, then one byte per bucket: its shard;
//                queue length, then each queued cell's handle.
#include "io/checkpoint_state.h"

#include <limits>

#include "io/record_error.h"
#include "io/record_reader.h"
#include "search/circuit_ecc.h"

namespace trevalon {
namespace {

// Each file opens with its magic text, which decoding compares first, so a file of the other kind
// is refused before its body is read.
constexpr const char* kShardMagic = "trevalon checkpoint shard";
constexpr const char* kOrderMagic = "trevalon checkpoint order";
// Slots are qubits 0..7 or unused: nine codes each.
constexpr std::size_t kSlotCodes = 9;

// Qubit slots keep their own value and kUnused becomes 8, so every slot code lies in 0..8, one
// digit in base kSlotCodes.
std::size_t slot_code(uint8_t slot) { return slot == QArgs16::kUnused ? 8 : slot; }

// Encodes a cell handle, none as 0.
uint64_t handle_code(AliasList list) { return list.is_nil() ? 0 : uint64_t{list.index()} + 1; }

[[noreturn]] void damaged(const std::string& path, const std::string& what) {
  throw CheckpointError(path + " is damaged: " + what, path);
}

// Decodes with the record reader's failures reported as damage of `path`.
template <class F>
void decoding(std::span<const uint8_t> bytes, const std::string& path, const char* magic, F&& decode) {
  // damaged throws a CheckpointError, which the catch below does not intercept; only the reader's
  // RecordErrors are rewritten, using their reason, or their whole message when the reason is
  // empty.
  RecordReader r(bytes);
  try {
    if (r.text() != magic) damaged(path, "it is not the file the checkpoint names");
    decode(r);
    if (!r.at_end()) damaged(path, "bytes are left after its contents");
  } catch (const RecordError& e) {
    damaged(path, e.reason().empty() ? e.message() : e.reason());
  }
}

// The cell handle a file names, checked against the cells the manifest
// counts; none when `allow_nil` and the code is 0.
AliasList read_handle(RecordReader& r, const std::string& path, const StateCounts& counts, bool allow_nil) {
  // Codes are handles plus one, 0 meaning none. A handle keeps its part in the low kPartBits and
  // the cell's index within that part above them, as encode_shard builds it: cell 5 of part 3 is 5
  // << kPartBits | 3, its code one more. That local index must be below the manifest's cell count
  // for its part.
  const uint64_t code = r.varint64();
  if (code == 0) {
    if (!allow_nil) damaged(path, "a cell is missing");
    return AliasList();
  }
  const uint64_t index = code - 1;
  const uint64_t part = index & (CellArena::kParts - 1);
  if (index >= AliasList::kNilIndex || (index >> CellArena::kPartBits) >= counts.cells[part]) {
    damaged(path, "a cell handle is out of range");
  }
  return AliasList(static_cast<uint32_t>(index));
}

const Instr32& read_table_instr(RecordReader& r, const std::string& path, const InstrTable& table) {
  const uint64_t index = r.varint64();
  if (index >= table.size()) damaged(path, "an instruction index is out of range");
  return table.at(static_cast<uint32_t>(index));
}

Permut32 read_checked_perm(RecordReader& r, const std::string& path) {
  const Permut32 p = Permut32::from_raw(r.varint32());
  if (!p.is_valid()) damaged(path, "a permutation is invalid");
  return p;
}

}  // namespace

// Maps each instruction's code to its first index, later duplicates keeping that first one;
// unfilled codes hold -1. When a code falls past the end the vector grows to 81 past it: a gate
// id's codes run from id*81 to id*81+80, so every code of that id then fits.
InstrTable::InstrTable(std::span<const Instr32> instrs) : instrs_(instrs.begin(), instrs.end()) {
  for (uint32_t i = 0; i < instrs_.size(); ++i) {
    const std::size_t c = code(instrs_[i]);
    if (c >= index_.size()) index_.resize(c + kSlotCodes * kSlotCodes, -1);
    if (index_[c] < 0) index_[c] = static_cast<int32_t>(i);
  }
}

// Combines the gate id and both slot codes in base kSlotCodes: gate 2 on qubit 3 with the second
// slot unused gives (2*9+3)*9+8 = 197.
std::size_t InstrTable::code(const Instr32& instr) {
  return (std::size_t{instr.gate().id()} * kSlotCodes + slot_code(instr.qargs().slot(0))) * kSlotCodes +
         slot_code(instr.qargs().slot(1));
}

// An instruction with no entry in the table cannot be written, so this throws with an empty path.
uint32_t InstrTable::index_of(const Instr32& instr) const {
  const std::size_t c = code(instr);
  if (c >= index_.size() || index_[c] < 0) {
    throw CheckpointError("the search made the instruction " + instr.to_text() +
                              ", which its checkpoint has no index for",
                          "");
  }
  return static_cast<uint32_t>(index_[c]);
}

// Writes part s of the cell arena by local index, rebuilding each handle as local << kPartBits |
// s, then the shard's buckets by position. Offering pass_on at local 0, 1024, 2048 and so on lets
// the buffer reach the file about a chunk at a time.
void encode_shard(SealedOutput& out, const RawECCs& map, uint32_t s, const InstrTable& table) {
  RecordWriter& w = out.writer();
  w.text(kShardMagic);
  w.varint(s);
  const CellArena& arena = map.arena();
  const uint32_t ncells = arena.part_size(s);
  w.varint(ncells);
  for (uint32_t local = 0; local < ncells; ++local) {
    const AliasCons& cell = arena.cell(AliasList(local << CellArena::kPartBits | s));
    w.varint(table.index_of(cell.head));
    w.varint(handle_code(cell.tail));
    if ((local & 1023) == 0) out.pass_on();
  }
  const MapShard& shard = map.shard(s);
  w.varint(shard.size());
  for (uint32_t b = 0; b < shard.size(); ++b) {
    const MapShard::Bucket& bucket = shard.bucket(b);
    for (int byte = 0; byte < 8; ++byte) w.u8(static_cast<uint8_t>(bucket.key >> (8 * byte)));
    const CircuitECC& ecc = bucket.ecc;
    w.varint(ecc.size());
    w.varint(ecc.front_gates().size());
    // The front count comes before the total, then front and back gates together; decode_shard
    // reads them as one list and splits it at the front count.
    w.varint(ecc.front_gates().size() + ecc.back_gates().size());
    for (const Instr32& g : ecc.front_gates()) w.varint(table.index_of(g));
    for (const Instr32& g : ecc.back_gates()) w.varint(table.index_of(g));
    w.varint(ecc.circuits().size());
    for (const CircTriple& t : ecc.circuits()) {
      w.varint(t.front_perm.raw());
      w.varint(handle_code(t.circ));
      w.varint(t.back_perm.raw());
    }
    if ((b & 1023) == 0) out.pass_on();
  }
}

// One counter runs over both loops, so pass_on is offered every 65,536 items whichever list they
// come from.
void encode_order(SealedOutput& out, const RawECCs& map, const std::deque<AliasList>& queue) {
  RecordWriter& w = out.writer();
  w.text(kOrderMagic);
  w.varint(map.size());
  std::size_t i = 0;
  for (const uint8_t s : map.order()) {
    w.u8(s);
    if ((++i & 65535) == 0) out.pass_on();
  }
  w.varint(queue.size());
  for (const AliasList cell : queue) {
    w.varint(handle_code(cell));
    if ((++i & 65535) == 0) out.pass_on();
  }
}

void decode_shard(std::span<const uint8_t> bytes, const std::string& path, RawECCs& map, uint32_t s,
                  const InstrTable& table, const StateCounts& counts) {
  // Plain variables, not a structured binding: clang before 16 lets no
  // lambda capture one.
  const auto recording = map.shard_for_recording(s);
  auto* const shard = recording.first;
  auto* const arena = recording.second;
  decoding(bytes, path, kShardMagic, [&](RecordReader& r) {
    if (r.varint64() != s) damaged(path, "it holds another shard");
    const uint64_t ncells = r.varint64();
    if (ncells != counts.cells[s]) damaged(path, "its cell count differs from the manifest's");
    for (uint64_t i = 0; i < ncells; ++i) {
      const Instr32& head = read_table_instr(r, path, table);
      // Cells are consed in file order; a tail may be none, and any other tail is checked only
      // against the manifest's cell counts.
      arena->cons(head, read_handle(r, path, counts, /*allow_nil=*/true), s);
    }
    const uint64_t nbuckets = r.varint64();
    if (nbuckets != counts.buckets[s]) damaged(path, "its bucket count differs from the manifest's");
    std::vector<Instr32> gates;
    std::vector<CircTriple> triples;
    for (uint64_t b = 0; b < nbuckets; ++b) {
      uint64_t key = 0;
      for (int byte = 0; byte < 8; ++byte) key |= uint64_t{r.u8()} << (8 * byte);
      if (shard_of(key) != s) damaged(path, "a bucket lies in another shard");
      const uint32_t size = r.varint32();
      const uint64_t nfront = r.varint64();
      const uint64_t ngates = r.varint64();
      // With nfront at most ngates, all.first(nfront) below stays in range.
      if (nfront > ngates) damaged(path, "a bucket has more front gates than gates");
      gates.clear();
      for (uint64_t g = 0; g < ngates; ++g) gates.push_back(read_table_instr(r, path, table));
      const uint64_t ntriples = r.varint64();
      if (ntriples == 0) damaged(path, "a bucket has no circuit");
      triples.clear();
      for (uint64_t t = 0; t < ntriples; ++t) {
        const Permut32 front = read_checked_perm(r, path);
        // A triple may lack a cell only in a bucket of size 0.
        const AliasList cell = read_handle(r, path, counts, /*allow_nil=*/size == 0);
        // Braced initializers evaluate left to right, so the back permutation is read after the
        // handle, as the layout places it.
        triples.push_back({front, cell, read_checked_perm(r, path)});
      }
      const std::span<const Instr32> all(gates);
      CircuitECC ecc = CircuitECC::restore(size, all.first(nfront), all.subspan(nfront), triples);
      // A true result from put means the key already had a bucket.
      if (shard->put(key, std::move(ecc))) damaged(path, "a key has two buckets");
    }
  });
}

// Produces the order file's layout from plain arrays of shard bytes and raw handles, so
// decode_order reads it like encode_order's output.
void encode_order_parts(SealedOutput& out, std::span<const uint8_t> order, std::span<const uint32_t> queue) {
  RecordWriter& w = out.writer();
  w.text(kOrderMagic);
  w.varint(order.size());
  std::size_t i = 0;
  for (const uint8_t s : order) {
    w.u8(s);
    if ((++i & 65535) == 0) out.pass_on();
  }
  w.varint(queue.size());
  for (const uint32_t cell : queue) {
    w.varint(handle_code(AliasList(cell)));
    if ((++i & 65535) == 0) out.pass_on();
  }
}

std::deque<AliasList> decode_order(std::span<const uint8_t> bytes, const std::string& path, RawECCs& map,
                                   const StateCounts& counts) {
  std::deque<AliasList> queue;
  decoding(bytes, path, kOrderMagic, [&](RecordReader& r) {
    const uint64_t nbuckets = r.varint64();
    std::array<uint64_t, kMapShards> seen{};
    for (uint64_t i = 0; i < nbuckets; ++i) {
      const uint8_t s = r.u8();
      // Each byte must name a shard and not push that shard past the manifest's bucket count; the
      // exact comparison after the loop catches shards left short. With counts 2 and 1 for shards
      // 0 and 1, the bytes 0, 1, 0 pass while 0, 0, 0 fails at the third.
      if (s >= kMapShards || ++seen[s] > counts.buckets[s]) damaged(path, "the order of the buckets is wrong");
      map.note_created(s);
    }
    if (seen != counts.buckets) damaged(path, "the order of the buckets is wrong");
    const uint64_t nqueued = r.varint64();
    if (nqueued != counts.queued) damaged(path, "its queue length differs from the manifest's");
    // Queued handles may be none and are range-checked like cell tails.
    for (uint64_t i = 0; i < nqueued; ++i) queue.push_back(read_handle(r, path, counts, /*allow_nil=*/true));
  });
  return queue;
}

}  // namespace trevalon
